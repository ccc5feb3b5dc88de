// The column of batch task widgets: keeps them in order above a stretch,
// selects them with plain, Shift and Ctrl clicks and accepts files and
// folders dropped from the desktop.
#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;
class QMimeData;

class listContainer : public QWidget {
    Q_OBJECT
public:
    explicit listContainer(bool multiSelection, QWidget* parent = nullptr);

    void addItem(QWidget* item);
    void insertItem(int index, QWidget* item);
    // Forgets the item; it is neither deleted nor disconnected.
    void takeItem(QWidget* item);
    QList<QWidget*> selectedItems() const;
    QList<QWidget*> items() const { return itemList; }

    // The click on an item with explicit modifiers (the slot reads them from
    // the application).
    void selectItem(int id, Qt::KeyboardModifiers modifiers);

    // The local paths of dropped URLs; empty when one has no local path.
    static QStringList localPaths(const QMimeData* data);
    // Whether a drag of these URLs is accepted: one folder, or files only.
    static bool acceptsPaths(const QStringList& paths);

    QVBoxLayout* itemsLayout = nullptr;
    QList<QWidget*> itemList;
    bool multiSelection = false;

    // Anchor of a Shift range (list index), shared by every list.
    static int lastClickedIndex;

signals:
    void selectionChanged();
    void dropped(QStringList paths);

public slots:
    void selectItem(int id);
    void selectAll(int startId);
    void selectAll();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int indexOfId(int id) const;
    void markItem(QWidget* item, bool selected, bool rebuildLook);
};
