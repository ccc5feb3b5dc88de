// One preset of the library in the "Presets" tab: its thumbnail (which also
// carries the preset's context menu), its name as a clickable caption, an
// editor for renaming (made at the first rename) and, for the user's own
// presets, a small user icon. The item keeps a copy of the preset's settings and of its last
// rendered thumbnail and turns clicks, keys and menu choices into signals
// the main window handles.
#pragma once

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>

#include "core/tonemap/tmsettings.h"

class QAction;
class QLineEdit;
class QMenu;
class presetItem;

// The thumbnail of an item and its context menu.
class presetThumbnailItem : public QLabel {
    Q_OBJECT
public:
    // mainWin: a widget of the window whose group chooser
    // ("presetGroupCombo") the group menu lists.
    presetThumbnailItem(QWidget* parent, QWidget* mainWin, int id, bool readOnly);

    // Makes the menu and its actions at the first need (a full library
    // would otherwise make and polish two menus per item at start) and
    // returns this label; the members below are null until then.
    presetThumbnailItem* withMenu();

    QMenu* menu = nullptr;
    int id = 0;
    QWidget* mainWin = nullptr;
    presetItem* owner = nullptr;
    QAction* renameAction = nullptr;
    QAction* replaceAction = nullptr;
    QAction* removeAction = nullptr;
    QAction* groupAction = nullptr;
    QAction* defaultAction = nullptr;
    bool readOnly = false;
    QMenu* groupMenu = nullptr;

signals:
    void itemSelected(int id);
    void removeItem(int id);
    void requestRename();
    void requestReplace();
    void defaultRegenerateNeeded(int id);
    // A group menu choice: "<id>\u00CD<group>" (empty group: not grouped).
    void moveToGroupRequested(QString request);

public slots:
    void removeSlot();
    void showPresetGroups();
    void resetDefaultSlot();
    void setDefaultSlot();
};

// A preset's name under its thumbnail, drawn as a label (a name too long
// for the width ends in "…"). A read-only text editor per item, as the
// rename editor looks, cost a full library's start more than the rest of
// the item; the editor is made only when a rename asks for it. The looks
// come from the grid's sheet, like the editor's from the program's.
class presetNameLabel : public QWidget {
    Q_OBJECT
public:
    // clickable: a user preset's name, lit under the mouse; a click renames.
    presetNameLabel(const QString& text, QWidget* parent, bool clickable);

    QString text() const { return name; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString name;
};

// The user icon at the left of a user preset's caption.
class userIcon : public QLabel {
public:
    // size: the side in pixels; 0 leaves it empty until setSide.
    explicit userIcon(int size);
    void setSide(int size);

    QPixmap normalPixmap;
    QPixmap disabledPixmap;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class presetItem : public QFrame {
    Q_OBJECT
public:
    presetItem(QWidget* parent, int id, bool readOnly, QString path, QString name, bool selectionBandOnRight);
    ~presetItem() override;

    // Shown inside a grid out of view, the item is only marked shown: its
    // polish and layout come when the grid is shown (a full library would
    // otherwise pay them all at start, with the library not in sight).
    void setVisible(bool visible) override;

    // Shows a copy of image; without one a placeholder of the given size.
    void setThumbnail(QImage* image, int width, int height);
    // Fits the thumbnail label and the caption to the item's width.
    void updateThumbnailSize();
    // Renames the item (path, caption, editor) without touching files.
    void setName(QString name);
    // The user preset's group, shown as the thumbnail's tooltip.
    void setGroup(const QString& groupName);

    bool hasThumbnail = false;
    tmSettings_t settings;
    QImage renderedImage;
    double uiScale = 1.0;
    QString group;
    int id = 0;
    bool selectionBandOnRight = true;
    bool readOnly = false;
    bool isDefault = false;
    QString path;
    presetThumbnailItem* thumbnailLabel = nullptr;
    QImage* thumbnail = nullptr;
    int thumbnailWidth = 0;
    int thumbnailHeight = 0;
    presetNameLabel* caption = nullptr;
    // Null until the first rename: a full library would otherwise make and
    // measure one editor per item at start.
    QLineEdit* nameEditor = nullptr;
    userIcon* icon = nullptr;
    bool pixmapDirty = false;
    // The editor is shown and its text not handed on yet.
    bool renaming = false;

signals:
    void itemSelected(int id);
    void itemStateChanged(int id, int state);
    void removeItem(int id);
    void itemRenamed(int id, QString name);
    void itemReplaced(int id);
    void defaultRegenerateNeeded(int id);
    // The thumbnail's group menu: "<id>\u00CD<group>", for the window's
    // moveToUserGroup.
    void moveToUserGroup(QString request);

public slots:
    void enterRenameMode();
    void itemSelectedSlot();
    void itemStateChangedSlot(int state);
    void renameItem();
    void replaceItem();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Makes the rename editor at its first need, below the caption.
    void makeNameEditor();
    // Sizes and places the user icon for the caption's font, known once
    // the caption is polished.
    void placeIcon();

    // Gives the selected item the band's style sheet for its width and takes
    // it from an item no longer selected.
    void updateBand();

    // The width the band's sheet was made for; -1 while the item has none.
    int bandWidth = -1;
    // The caption's fixed width, which an editor made later takes too.
    int captionWidth = 0;
};

// Items of a grid kept hidden until the grid has been drawn once, then shown
// a few per turn of the event loop in the order given: a full library shown
// at start polishes and lays out only the rows in view before the window's
// first view, not all of its hundreds of items.
class presetItemsInWaiting : public QObject {
    Q_OBJECT
public:
    // Watches grid (the items' parent) for its first paint; a child of it.
    explicit presetItemsInWaiting(QWidget* grid);

    // Items shown at most per turn of the event loop.
    static constexpr int perTurn = 24;

    // The items, hidden by the caller, wait from now on (any others waiting
    // before are forgotten and stay as they are).
    void wait(const QList<presetItem*>& items);
    // Shows every item still waiting, at once.
    void showAll();
    // Forgets the waiting items.
    void clear();
    bool isEmpty() const { return waiting.isEmpty(); }
    QSet<const presetItem*> waitingItems() const;
    // The grid has been drawn: waiting items are being shown.
    bool drawn() const { return gridDrawn; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();
    void showSome();

    QWidget* grid = nullptr;
    QList<QPointer<presetItem>> waiting;
    bool gridDrawn = false;
    bool scheduled = false;
};
