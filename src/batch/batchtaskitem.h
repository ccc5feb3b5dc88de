// One task of the batch list: holds the task's photos, settings and
// calibration frames, shows its name, thumbnails and file names, and offers
// the task commands in a context menu. The dialog carries the commands out.
#pragma once

#include <QFrame>
#include <QList>
#include <QString>

#include "batch/batchrecords.h"

class batch;
class clickableLabel;
class QAction;
class QHBoxLayout;
class QImage;
class QLabel;
class QLineEdit;
class QMenu;

class batchTaskItem : public QFrame {
    Q_OBJECT
public:
    // owner may be null (the item then has no parent and no multi-rename).
    batchTaskItem(batch* owner, int id, QList<batchTaskItemCore_t> photos, QString namePrefix, QString name,
                  int stripeSide, int thumbnailHeight);
    ~batchTaskItem() override;

    // The task name from a file-name template and the photos.
    QString makeTaskName(QString pattern) const;
    void setThumbnail(int labelIndex, int photoIndex, QImage* image, int renderHeight, int displayHeight);
    void setThumbnailHeight(int height);
    void setDarkFrame(QString path);
    void setFlatFrame(QString path);
    // The task's name (the label's text); setName puts it into the label and
    // the editor.
    QString name() const;
    void setName(const QString& name);

    // Public so that the list can rebuild the selected look (called with no
    // event).
    void resizeEvent(QResizeEvent* event) override;

    int thumbnailWidth = 0;
    int thumbnailHeight = 0;
    bool thumbnailsGenerated = false;
    QList<batchTaskItemCore_t> photos;
    batchTaskItemSettings_t settings;
    QString darkFramePath;
    QString flatFramePath;
    batch* owner = nullptr;
    bool acceptsDarkFrame = false;
    bool acceptsFlatFrame = false;
    int id = 0;
    int stripeSide = 0;
    QHBoxLayout* thumbnailsLayout = nullptr;
    clickableLabel* nameLabel = nullptr;
    QLineEdit* nameEdit = nullptr;
    QList<QLabel*> thumbnailLabels;
    QLabel* fileNamesLabel = nullptr;
    QLabel* darkFrameLabel = nullptr;
    QLabel* flatFrameLabel = nullptr;
    QMenu* contextMenu = nullptr;
    QAction* duplicateAction = nullptr;
    QAction* renameAction = nullptr;
    QAction* renameMultipleAction = nullptr;
    QAction* removeAction = nullptr;
    QAction* removeSelectedAction = nullptr;
    QAction* splitAction = nullptr;
    QAction* combineSelectedAction = nullptr;
    QAction* moveTopAction = nullptr;
    QAction* moveBottomAction = nullptr;
    QAction* moveUpAction = nullptr;
    QAction* moveDownAction = nullptr;
    QAction* darkFrameAction = nullptr;
    QAction* flatFrameAction = nullptr;

signals:
    void itemSelected(int id);
    void removeItem(int id);
    void duplicateItem(int id);
    void splitItem(int id);
    void removeSelectedRequested();
    void combineSelectedRequested();
    // Modes: 1 to the top, 2 to the bottom, 3 one up, 4 one down.
    void moveRequest(int id, int mode);
    void assignDarkFrameRequested();
    void assignFlatFrameRequested();

public slots:
    void enterRenameMode();
    void renameItem();
    void duplicateSlot();
    void removeItemSlot();
    void splitItemSlot();
    void moveItem();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;

private:
    QLabel* makeThumbnailLabel(int height, bool shown);
    void setFrame(QLabel* label, QString* stored, const QString& path, const QString& title);
};
