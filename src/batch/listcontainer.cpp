/*
 * Keeps the task widgets of one list in a column in insertion order, tracks which are selected
 * through the dynamic property imageItemSelected, and turns dropped desktop URLs into local paths.
 * Each added widget's itemSelected(int) signal is wired to selectItem, which applies plain, Shift
 * or Ctrl click rules using the shared anchor lastClickedIndex and then emits selectionChanged.
 * Widgets are matched by id: a batchTaskItem's id field, or the taskId property for any other
 * widget. Drags are checked on enter with localPaths and acceptsPaths, and a drop emits dropped
 * with the paths.
 */
#include "batch/listcontainer.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "app/log.h"
#include "app/paths.h"
#include "batch/batchtaskitem.h"

// Starts at the first row; being static, a click in one list moves the anchor that Shift clicks
// use in every other list.
int listContainer::lastClickedIndex = 0;

namespace {

// A widget with no taskId property reads as id 0, since an invalid QVariant converts to 0.
int itemId(QWidget* item)
{
    if (auto* task = qobject_cast<batchTaskItem*>(item))
        return task->id;
    return item->property("taskId").toInt();
}

} // namespace

listContainer::listContainer(bool multiSelection, QWidget* parent)
    : QWidget(parent), multiSelection(multiSelection)
{
    // The items column sits to the left of a fixed 3-pixel gap at the right edge.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    itemsLayout = new QVBoxLayout();
    itemsLayout->setContentsMargins(0, 0, 0, 0);
    itemsLayout->setSpacing(3);
    // The stretch stays below every item, so items pack at the top and a layout index equals the
    // same index in itemList.
    itemsLayout->addStretch();
    row->addLayout(itemsLayout);
    row->addSpacing(3);
    setAcceptDrops(true);
}

void listContainer::addItem(QWidget* item)
{
    insertItem(itemList.size(), item);
}

void listContainer::insertItem(int index, QWidget* item)
{
    // Clamping lets callers pass any index: -1 inserts first and a large value appends, always
    // before the stretch.
    index = qBound(0, index, itemList.size());
    itemsLayout->insertWidget(index, item);
    itemList.insert(index, item);
    // The connection is by signal name, so a widget needs an itemSelected(int) signal for its
    // clicks to reach selectItem.
    connect(item, SIGNAL(itemSelected(int)), this, SLOT(selectItem(int)));
}

void listContainer::takeItem(QWidget* item)
{
    itemsLayout->removeWidget(item);
    itemList.removeAll(item);
}

QList<QWidget*> listContainer::selectedItems() const
{
    QList<QWidget*> selected;
    for (QWidget* item : itemList)
        if (item->property("imageItemSelected").toBool())
            selected.append(item);
    return selected;
}

int listContainer::indexOfId(int id) const
{
    for (int i = 0; i < itemList.size(); i++)
        if (itemId(itemList[i]) == id)
            return i;
    return -1;
}

void listContainer::markItem(QWidget* item, bool selected, bool rebuildLook)
{
    item->setProperty("imageItemSelected", selected);
    // Only newly selected task items get resizeEvent(nullptr), which rebuilds their selected look;
    // deselected ones are just restyled.
    if (selected && rebuildLook)
        if (auto* task = qobject_cast<batchTaskItem*>(item))
            task->resizeEvent(nullptr);
    // Unpolishing and polishing again makes the style re-read style sheet rules that test
    // imageItemSelected, which do not follow a dynamic property change on their own.
    style()->unpolish(item);
    style()->polish(item);
    item->update();
}

void listContainer::selectItem(int id)
{
    // Reads the modifiers held right now, because itemSelected carries only the id.
    selectItem(id, QGuiApplication::keyboardModifiers());
}

void listContainer::selectItem(int id, Qt::KeyboardModifiers modifiers)
{
    // Masking drops other flags such as the keypad modifier, so Shift or Ctrl must be held alone;
    // Shift+Ctrl or any other mix falls through to a plain click, as does every click when
    // multiSelection is false.
    modifiers &= Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const bool range = multiSelection && modifiers == Qt::ShiftModifier;
    const bool toggle = multiSelection && modifiers == Qt::ControlModifier;
    const int index = indexOfId(id);

    // A Shift range only adds to the selection and leaves lastClickedIndex as it is, so further
    // Shift clicks extend from the same anchor. Example: anchor 2 and a click on index 5 mark 2,
    // 3, 4 and 5; an unknown id counts as index 0.
    if (range) {
        if (!itemList.isEmpty()) {
            // The anchor may lie past the end after tasks were removed.
            const int anchor = qBound(0, lastClickedIndex, itemList.size() - 1);
            const int end = qMax(index, 0);
            for (int i = qMin(anchor, end); i <= qMax(anchor, end); i++)
                markItem(itemList[i], true, true);
        }
    } else if (toggle) {
        if (index >= 0) {
            QWidget* item = itemList[index];
            // Ctrl flips the clicked item; deselecting it resets the anchor to the first row.
            const bool selected = !item->property("imageItemSelected").toBool();
            markItem(item, selected, true);
            lastClickedIndex = selected ? index : 0;
        }
    } else {
        // A plain click clears every other item without rebuilding their look, then selects the
        // clicked one and makes it the anchor; an unknown id only clears all items.
        for (int i = 0; i < itemList.size(); i++)
            if (i != index)
                markItem(itemList[i], false, false);
        if (index >= 0) {
            markItem(itemList[index], true, true);
            lastClickedIndex = index;
        }
    }
    emit selectionChanged();
}

void listContainer::selectAll(int startId)
{
    // Selects items whose id is at least startId and clears the rest, calling resizeEvent(nullptr)
    // on every task item whether selected or not; selectAll() passes 0.
    for (QWidget* item : itemList) {
        const bool selected = itemId(item) >= startId;
        item->setProperty("imageItemSelected", selected);
        if (auto* task = qobject_cast<batchTaskItem*>(item))
            task->resizeEvent(nullptr);
        style()->unpolish(item);
        style()->polish(item);
        item->update();
    }
    emit selectionChanged();
}

void listContainer::selectAll() { selectAll(0); }

QStringList listContainer::localPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    // The loop variable is a copy so it can be rewritten: a URL with no host whose path begins
    // with /.file/id= goes through fileUrlToPathUrl before conversion.
    for (QUrl url : data->urls()) {
        if (url.host().isEmpty() && url.path().startsWith(QLatin1String("/.file/id=")))
            url = fileUrlToPathUrl(url);
        const QString path = url.toLocalFile();
        // One URL without a local path, such as a web link, rejects the whole drop by returning an
        // empty list.
        if (path.isEmpty())
            return QStringList();
        paths.append(path);
    }
    return paths;
}

bool listContainer::acceptsPaths(const QStringList& paths)
{
    if (paths.isEmpty())
        return false;
    // A single folder is accepted; a folder among several paths, or a path that does not exist,
    // fails isFile and rejects the drag.
    if (paths.size() == 1 && QFileInfo(paths.first()).isDir())
        return true;
    for (const QString& path : paths)
        if (!QFileInfo(path).isFile())
            return false;
    return true;
}

void listContainer::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsPaths(localPaths(event->mimeData())))
        event->acceptProposedAction();
}

// Only the enter event filters; once a drag has entered, moves are always accepted.
void listContainer::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void listContainer::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void listContainer::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls())
        return;
    // acceptsPaths is not applied again here; a non-empty list is enough.
    const QStringList paths = localPaths(data);
    if (paths.isEmpty())
        return;
    // The logged path numbers start at 1.
    for (int i = 0; i < paths.size(); i++)
        logMessage("Drag&drop: path_%d=%s\n", i + 1, paths[i].toLocal8Bit().constData());
    emit dropped(paths);
    event->acceptProposedAction();
}
