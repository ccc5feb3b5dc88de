/*
 * Builds the LUT browser strip and keeps it in step with a background thumbnail worker. The
 * constructor lays out an options row over a horizontally scrolling strip, plus a one-line bar for
 * the folded state. refresh rescans the library folder, deletes the old items and calls makeItems,
 * which creates one hidden lutItem per file after a no-LUT item at index 0 and starts a
 * lutThumbWorker on a new QThread. The worker reports each finished item to itemDone and its end
 * to allItemsDone, and the items enter the strip only once placeItems runs. Worker and thread
 * pointers sit either in the window's slots reached through link or in ownWorker/ownThread, and
 * setWorkerSlots keeps these and activeWorker/thread in step.
 */
#include "panels/lutbrowser.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/listings.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/workerwait.h"
#include "core/project.h"
#include "core/threadcount.h"
#include "panels/lutimport.h"
#include "panels/panelcommon.h"
#include "panels/toolbox.h"
#include "widgets/smallwidgets.h"
#include "widgets/uimetrics.h"

// Only builds widgets and connections; the strip stays empty until refresh runs, and the folded
// bar starts hidden so the full body shows first.
lutSelectTool::lutSelectTool(processingProject* p, mainWindow* w)
    : QWidget(nullptr), uiScale(::uiScale()), project(p), window(w)
{
    const double s = uiScale;
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(int(s));
    fold = new foldButton(false);
    fold->setToolTip(tr("Minimize/maximize the 3d LUT selector"));
    layout->addWidget(fold);
    body = new QWidget(this);
    body->setObjectName(QStringLiteral("lutBrowserBody"));
    layout->addWidget(body);
    foldedBar = new QWidget(this);
    foldedBar->setObjectName(QStringLiteral("lutFoldedBar"));
    layout->addWidget(foldedBar);
    // toggleFold later swaps the visibility of body and foldedBar, so exactly one of them shows at
    // a time.
    foldedBar->hide();

    // The one-line bar of the folded strip.
    auto* bar = new QHBoxLayout(foldedBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(int(3 * s));
    auto* caption = new QLabel(QStringLiteral("3d LUT: "), foldedBar);
    caption->setEnabled(false);
    lutLabel = new QLabel(foldedBar);
    lutLabel->setObjectName(QStringLiteral("lutLabel"));
    lutLabel->setTextFormat(Qt::RichText);
    lutLabel->setEnabled(false);
    foldedClearButton = new QPushButton(tr("Clear"), foldedBar);
    foldedClearButton->setObjectName(QStringLiteral("foldedClearButton"));
    foldedHideButton = new QPushButton(tr("Hide"), foldedBar);
    foldedHideButton->setObjectName(QStringLiteral("foldedHideButton"));
    bar->addWidget(caption);
    bar->addWidget(lutLabel);
    bar->addStretch();
    bar->addWidget(foldedClearButton);
    bar->addWidget(foldedHideButton);

    // Options row and strip.
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    bodyLayout->addLayout(row);
    importButton = new QPushButton(tr("Import"), body);
    importButton->setObjectName(QStringLiteral("importButton"));
    refreshButton = new QPushButton(tr("Refresh"), body);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    auto* filterLabel = new QLabel(tr("Filter") + QStringLiteral(":"), body);
    filterCombo = new QComboBox(body);
    filterCombo->setObjectName(QStringLiteral("filterCombo"));
    filterCombo->setEditable(true);
    // With a cap of 20, the combo drops extra entries, so addLastSearch's rebuilt list keeps at
    // most the 20 newest searches.
    filterCombo->setMaxCount(20);
    filterCombo->setMaxVisibleItems(20);
    filterCombo->setMinimumWidth(int(150 * s));
    // Typed searches are stored by addLastSearch, not by the combo itself.
    filterCombo->setInsertPolicy(QComboBox::NoInsert);
    // Without global options the combo starts with no remembered searches.
    if (globalOptions)
        filterCombo->addItems(globalOptions->misc.lutSearches);
    subfolderCombo = new QComboBox(body);
    subfolderCombo->setObjectName(QStringLiteral("subfolderCombo"));
    clearFilterButton = new QPushButton(tr("Clear filter"), body);
    clearFilterButton->setObjectName(QStringLiteral("clearFilterButton"));
    clearButton = new QPushButton(tr("Clear"), body);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    hideButton = new QPushButton(tr("Hide"), body);
    hideButton->setObjectName(QStringLiteral("hideButton"));
    row->addWidget(importButton);
    row->addWidget(refreshButton);
    row->addSpacing(int(20 * s));
    row->addWidget(filterLabel);
    row->addWidget(filterCombo);
    row->addWidget(subfolderCombo);
    row->addWidget(clearFilterButton);
    row->addSpacing(int(20 * s));
    row->addStretch();
    row->addWidget(clearButton);
    row->addWidget(hideButton);

    scrollArea = new myScrollArea(body);
    scrollArea->setObjectName(QStringLiteral("lutStrip"));
    scrollArea->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    scrollArea->setFixedHeight(int(120 * s));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidgetResizable(true);
    // Created without a parent; setWidget below hands it to the scroll area.
    stripWidget = new QWidget();
    stripWidget->setObjectName(QStringLiteral("lutStripContents"));
    stripWidget->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    itemsLayout = new QHBoxLayout(stripWidget);
    itemsLayout->setSpacing(3);
    itemsLayout->setContentsMargins(0, 0, 0, 3);
    // The stretch is added first, and placeItems always inserts at index 0, so the stretch stays
    // last and packs the thumbnails to the left.
    itemsLayout->addStretch();
    scrollArea->setWidget(stripWidget);
    bodyLayout->addWidget(scrollArea);

    connect(fold, &foldButton::clicked, this, &lutSelectTool::toggleFold);
    connect(importButton, &QPushButton::clicked, this, &lutSelectTool::import);
    // qOverload<> picks the overload that also resets the subfolder choice to its first entry.
    connect(refreshButton, &QPushButton::clicked, this, qOverload<>(&lutSelectTool::refresh));
    connect(clearFilterButton, &QPushButton::clicked, this, &lutSelectTool::clearFilter);
    connect(clearButton, &QPushButton::clicked, this, &lutSelectTool::clearLut);
    connect(foldedClearButton, &QPushButton::clicked, this, &lutSelectTool::clearLut);
    connect(hideButton, &QPushButton::clicked, this, &lutSelectTool::toggleOpenLutSelector);
    connect(foldedHideButton, &QPushButton::clicked, this, &lutSelectTool::toggleOpenLutSelector);
    // Fires on every typed change, so the strip refilters as the user types.
    connect(filterCombo, &QComboBox::currentTextChanged, this, &lutSelectTool::doSearch);
    connect(subfolderCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &lutSelectTool::subfolderSelected);
    // Right and up step forward in list order; left and down step back.
    connect(scrollArea, &myScrollArea::keyRight, this, &lutSelectTool::selectNext);
    connect(scrollArea, &myScrollArea::keyUp, this, &lutSelectTool::selectNext);
    connect(scrollArea, &myScrollArea::keyLeft, this, &lutSelectTool::selectPrevious);
    connect(scrollArea, &myScrollArea::keyDown, this, &lutSelectTool::selectPrevious);
    connect(scrollArea, &myScrollArea::letter, this, &lutSelectTool::selectLetter);
}

lutSelectTool::~lutSelectTool()
{
    // The window waits for its workers before it closes; this only covers a
    // browser that goes while its worker still runs. No events are processed
    // here: the worker's thread is waited for directly.
    if (activeWorker) {
        // The worker is stopped and its thread joined before the worker is deleted, so the worker
        // cannot run on freed memory; thread is a QPointer and reads null once the thread has
        // deleted itself.
        activeWorker->requestStop();
        if (thread)
            thread->wait();
        delete activeWorker;
        activeWorker = nullptr;
        // The window's slots are not touched: the window may be going already.
        ownWorker = nullptr;
        ownThread = nullptr;
    }
}

void lutSelectTool::setWindowLink(const lutWindowLink_t& l)
{
    link = l;
}

lutThumbWorker* lutSelectTool::runningWorker() const
{
    // With a window link the slot is read through the window's pointer, so the window and the
    // browser always see the same worker.
    return link.worker ? *link.worker : ownWorker;
}

QThread* lutSelectTool::runningThread() const
{
    return link.thread ? *link.thread : ownThread;
}

void lutSelectTool::setWorkerSlots(lutThumbWorker* worker, QThread* t)
{
    // Each slot is written to whichever storage is in use, and activeWorker/thread record the same
    // pair for the destructor and allItemsDone.
    if (link.worker)
        *link.worker = worker;
    else
        ownWorker = worker;
    if (link.thread)
        *link.thread = t;
    else
        ownThread = t;
    thread = t;
    activeWorker = worker;
}

// ------------------------------------------------------------- the library

void lutSelectTool::scanLutFolder()
{
    // Blocked so that clearing and refilling the combo does not call subfolderSelected on a
    // half-built list.
    const QSignalBlocker block(subfolderCombo);
    lutFiles.clear();
    subfolderCombo->clear();
    listLutLibrary(QDir(lutLibraryFolder()), lutFiles);
    QStringList subfolders;
    // Distinct parent folders are collected in order of first appearance; top-level files have an
    // empty parent and are covered by the "." entry instead.
    for (const QString& path : lutFiles) {
        const QString parent = getParentDir(path);
        if (!parent.isEmpty() && !subfolders.contains(parent))
            subfolders.append(parent);
    }
    // subfolderSelected treats index 0 as no subfolder filter, and "." matches files whose parent
    // is empty.
    subfolderCombo->addItem(tr("All"));
    subfolderCombo->addItem(QStringLiteral("."));
    subfolderCombo->addItems(subfolders);
}

void lutSelectTool::waitForThumbWorker(bool requestStop)
{
    if (!runningWorker())
        return;
    // Only this worker is asked to stop: the program-wide request would stop
    // every other worker too.
    if (requestStop)
        runningWorker()->requestStop();
    // The predicate rereads the slot on each check, so the wait ends once allItemsDone has cleared
    // it with setWorkerSlots(nullptr, nullptr).
    waitForWorker("lutThumbWorker", [this]() { return runningWorker() != nullptr; });
}

void lutSelectTool::removeAllItems()
{
    // The worker's jobs hold pointers to these items, so it must be stopped and gone before they
    // are deleted.
    waitForThumbWorker(true);
    // Cleared first so it never points at a deleted item.
    selectedItem = nullptr;
    for (int i = items.size() - 1; i >= 0; --i) {
        lutItem* item = items.at(i);
        itemsLayout->removeWidget(item);
        delete item;
    }
    items.clear();
    // Lets the next build's placeItems insert its items again.
    itemsPlaced = false;
}

QSize lutSelectTool::placeholderSize() const
{
    // Falls back to 148 x 111 when there is no project, no photo or no pyramid level; otherwise
    // the last level gives the size, for example levels[3] when levelCnt is 4.
    if (!project || project->photos.isEmpty() || project->hdrImage.levelCnt <= 0)
        return QSize(148, 111);
    const pyramidLevel_t& thumb = project->hdrImage.levels[project->hdrImage.levelCnt - 1];
    if (thumb.width <= 0 || thumb.height <= 0)
        return QSize(148, 111);
    return QSize(thumb.width, thumb.height);
}

bool lutSelectTool::previewSource(QByteArray* data, int* w, int* h) const
{
    if (!project || project->photos.isEmpty() || !project->displayBuffers[1])
        return false;
    const pyramid_t& hdr = project->hdrImage;
    if (hdr.levelCnt <= 0)
        return false;
    const int thumbLevel = hdr.levelCnt - 1;
    // The smallest preview level lies excessLevels beyond the thumbnail level, and it must still
    // be a valid index below pyramidMaxLevels.
    const int smallest = thumbLevel + hdr.excessLevels;
    if (smallest >= pyramidMaxLevels)
        return false;
    const int sw = hdr.levels[smallest].width;
    const int sh = hdr.levels[smallest].height;
    // The copy lives in a buffer of the thumbnail level's size.
    if (sw <= 0 || sh <= 0 || int64_t(sw) * sh > int64_t(hdr.levels[thumbLevel].width) * hdr.levels[thumbLevel].height)
        return false;
    *w = sw;
    *h = sh;
    *data = QByteArray(reinterpret_cast<const char*>(project->displayBuffers[1]), sw * sh * 3);
    return true;
}

void lutSelectTool::makeItems()
{
    const QSize placeholder = placeholderSize();
    // The cache and the item list are only touched once no worker reads them.
    waitForThumbWorker(true);
    cache.retain(lutFiles);

    // Created first so it sits at index 0; every item stays hidden until placeItems puts it into
    // the strip.
    auto* none = new lutItem(project, stripWidget, -1, QString());
    none->hide();
    items.append(none);
    const tmSettings_t* record = panelCommon::currentRecord(project);
    for (int i = 0; i < lutFiles.size(); ++i) {
        const QString& path = lutFiles.at(i);
        auto* item = new lutItem(project, stripWidget, i, path);
        item->hide();
        items.append(item);
        // The record's current LUT is marked as its item is created; key is false, so this also
        // records the current search text.
        if (record && path == record->lutFilePath)
            selectLut(i, path, false);
    }

    // When a program-wide stop is pending, no worker starts and every item only gets a placeholder
    // image.
    if (stopWorkersRequested.load() == 0) {
        auto* t = new QThread();
        auto* worker = new lutThumbWorker(project, this, window);
        // If no picture is available, source is not filled here; allItemsDone treats an empty
        // source as a worker that made nothing.
        if (previewSource(&worker->source, &worker->width, &worker->height)) {
            // Snapshot taken on this thread: a later render cannot change
            // the picture under the running worker.
        }
        // The no-LUT item is queued too; its finished image is the plain picture that itemDone
        // passes to placeItems.
        for (lutItem* item : qAsConst(items))
            worker->jobs.append({item, item->id, item->lutPath});
        worker->cache = &cache;
        worker->threads = getThreadCount(project && project->batchActive ? 1 : 0);
        // Set before the thread starts so that waitForThumbWorker sees this worker from now on.
        setWorkerSlots(worker, t);
        worker->moveToThread(t);
        connect(t, &QThread::started, worker, &lutThumbWorker::generateThumbs);
        // A direct connection makes quit run in the worker's thread as soon as finished is
        // emitted, so the thread ends without waiting on this thread's event loop.
        connect(worker, &lutThumbWorker::finished, t, &QThread::quit, Qt::DirectConnection);
        // The thread deletes itself when done; the QPointer member then reads null.
        connect(t, &QThread::finished, t, &QObject::deleteLater);
        // The worker lives in another thread, so this call and itemDone are queued onto the
        // browser's thread.
        connect(worker, &lutThumbWorker::finished, this, &lutSelectTool::allItemsDone);
        connect(worker, &lutThumbWorker::finishedSingle, this, &lutSelectTool::itemDone);
        logMessage("%s starting thread\n", "makeItems");
        t->start(QThread::InheritPriority);
    } else {
        setUpdatesEnabled(false);
        for (lutItem* item : qAsConst(items))
            item->setImage(nullptr, placeholder.width(), placeholder.height());
        setUpdatesEnabled(true);
        repaint();
        logMessage("%s done (not in thread)\n", "makeItems");
    }
}

void lutSelectTool::refresh()
{
    refresh(true);
}

void lutSelectTool::refresh(bool setSubfolder)
{
    // The wait inside processes events; a second rebuild meanwhile is dropped.
    if (rebuilding)
        return;
    rebuilding = true;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    if (setSubfolder)
        subfolderCombo->setCurrentIndex(0);
    scanLutFolder();
    // Blocks this widget's own signals, so selectLut's itemChanged is not emitted while items are
    // rebuilt.
    const bool wasBlocked = blockSignals(true);
    removeAllItems();
    makeItems();
    int id = -1;
    QString path;
    // makeItems may have selected the record's LUT; that id and path are carried over, and when
    // none matched, id -1 marks the no-LUT item.
    if (selectedItem) {
        id = selectedItem->id;
        path = selectedItem->lutPath;
    }
    selectedItem = nullptr;
    selectLut(id, path, false);
    blockSignals(wasBlocked);
    QGuiApplication::restoreOverrideCursor();
    rebuilding = false;
}

void lutSelectTool::toggleOpenLutSelector()
{
    if (rebuilding)
        return;
    // Closing also deletes every item, which stops the worker, so a hidden browser holds no
    // thumbnails.
    if (opened) {
        hide();
        opened = false;
        const bool wasBlocked = blockSignals(true);
        removeAllItems();
        blockSignals(wasBlocked);
        return;
    }
    // Unfolds first so the reopened browser shows its full body.
    if (fold->folded)
        toggleFold();
    show();
    opened = true;
    // The thumbnails are made from the pre-LUT copy of a render of all
    // layers; the window refreshes that copy only while the strip shows.
    if (link.renderAll)
        link.renderAll();
    refresh(true);
}

void lutSelectTool::toggleFold()
{
    fold->toggle();
    const bool wasBlocked = blockSignals(true);
    body->setVisible(!fold->folded);
    foldedBar->setVisible(fold->folded);
    blockSignals(wasBlocked);
}

// ------------------------------------------------------------- thumbnails

void lutSelectTool::placeItems(const QImage* plain)
{
    if (itemsPlaced)
        return;
    const QSize placeholder = placeholderSize();
    setUpdatesEnabled(false);
    // Inserting backwards at index 0 gives list order. With [none, A, B, C], C goes in, then B
    // before it, then A, giving A, B, C and the stretch. Index 0 never enters the strip.
    for (int i = items.size() - 1; i >= 1; --i) {
        lutItem* item = items.at(i);
        item->setImage(plain, placeholder.width(), placeholder.height());
        itemsLayout->insertWidget(0, item);
        // UniqueConnection keeps a second placement from connecting the same item twice.
        connect(item, &lutItem::itemSelected, this, qOverload<int, QString>(&lutSelectTool::selectLut),
                Qt::UniqueConnection);
    }
    // All items are shown only after every insert, while updates are off, so the strip repaints
    // once.
    for (int i = 1; i < items.size(); ++i)
        items.at(i)->show();
    setUpdatesEnabled(true);
    itemsPlaced = true;
    // The strip shows what the search box and the subfolder choice say.
    subfolderSelected(subfolderCombo->currentIndex());
}

void lutSelectTool::itemDone(lutItem* item)
{
    // Reports for items deleted since the job was queued are dropped.
    if (!item || !items.contains(item))
        return;
    item->setImage(&item->image, 0, 0);
    // The no-LUT item's image is the picture without a LUT, and its arrival places all entries.
    if (item->id == -1)
        placeItems(&item->image);
}

void lutSelectTool::allItemsDone()
{
    lutThumbWorker* worker = runningWorker();
    if (worker) {
        // The worker returned and quit its thread; once the thread has ended
        // nothing touches the items any more.
        const bool madeNothing = worker->source.isEmpty() && !worker->stopRequested();
        // quit was already called from the worker's thread, but the thread may still be ending;
        // waiting keeps the worker from being deleted while that thread runs.
        if (thread)
            thread->wait();
        delete worker;
        // Clearing the slots is what ends any waitForThumbWorker loop.
        setWorkerSlots(nullptr, nullptr);
        // Without a picture the entries still come, with placeholders.
        if (madeNothing)
            placeItems(nullptr);
    }
    logMessage("%s - thumbnails ready\n", "allItemsDone");
}

void lutSelectTool::clearThumbs()
{
    const QSize placeholder = placeholderSize();
    setUpdatesEnabled(false);
    // Every item, the no-LUT one included, goes back to a placeholder of the current size.
    for (lutItem* item : qAsConst(items))
        item->setImage(nullptr, placeholder.width(), placeholder.height());
    setUpdatesEnabled(true);
}

// -------------------------------------------------------------- selection

bool lutSelectTool::selectLut(int id, QString filePath)
{
    return selectLut(id, filePath, false);
}

bool lutSelectTool::selectLut(int id, QString filePath, bool key)
{
    selectedItem = nullptr;
    logMessage("%s: %d, %s\n", "selectLut", id, filePath.toUtf8().constData());
    // Id -2 means the item is looked up by path, using the first item with an equal path; with no
    // match, id stays -2 and no item is marked.
    if (id == -2) {
        for (lutItem* item : qAsConst(items)) {
            if (item->lutPath == filePath) {
                id = item->id;
                break;
            }
        }
    }
    for (lutItem* item : qAsConst(items)) {
        const bool selected = item->id == id;
        item->setProperty("imageItemSelected", selected);
        item->refreshLook();
        // Unpolish and polish make the style sheet re-read the changed dynamic property.
        item->style()->unpolish(item);
        item->style()->polish(item);
        if (selected)
            selectedItem = item;
    }
    // A search that led to a choice by mouse is remembered; key steps are not.
    if (id != -1 && !key)
        addLastSearch();
    if (selectedItem && selectedItem->isVisible())
        scrollArea->ensureWidgetVisible(selectedItem, 50, 50);
    // Emitted even when nothing matched; only an unresolved -2 returns false, so id -1 returns
    // true.
    emit itemChanged(id, filePath);
    return id > -2;
}

void lutSelectTool::selectNext()
{
    if (!selectedItem)
        return;
    const int n = items.size();
    // The search starts at index 1, so with the no-LUT item selected nothing moves; steps follow
    // list order and ignore the filter, and the last item stays put.
    for (int i = 1; i <= n - 1; ++i) {
        if (items.at(i)->id == selectedItem->id) {
            if (i + 1 < n)
                selectLut(items.at(i + 1)->id, items.at(i + 1)->lutPath, true);
            return;
        }
    }
}

void lutSelectTool::selectPrevious()
{
    const int n = items.size();
    // Needs at least two LUT items; starting at index 2 means the first LUT item never steps back
    // to the no-LUT item.
    if (!selectedItem || n < 3)
        return;
    for (int i = 2; i <= n - 1; ++i) {
        if (items.at(i)->id == selectedItem->id) {
            selectLut(items.at(i - 1)->id, items.at(i - 1)->lutPath, true);
            return;
        }
    }
}

void lutSelectTool::selectLetter(QChar ch)
{
    const QChar c = ch.toLower();
    // The first item in list order whose file name starts with the letter, compared in lower case,
    // is chosen, even when the filter hides it.
    for (int i = 1; i < items.size(); ++i) {
        if (getFileName(items.at(i)->lutPath).toLower().startsWith(c)) {
            selectLut(items.at(i)->id, items.at(i)->lutPath, true);
            return;
        }
    }
}

void lutSelectTool::clearLut()
{
    // Id -1 marks the no-LUT item, and no search text is recorded for it.
    selectLut(-1, QString(), false);
}

// -------------------------------------------------------------- filtering

void lutSelectTool::subfolderSelected(int)
{
    const QString f = filterCombo->currentText().toLower();
    const bool all = subfolderCombo->currentIndex() == 0;
    const QString subfolder = subfolderCombo->currentText();
    // Entries not yet in the strip stay hidden until they are placed.
    if (itemsPlaced) {
        for (int i = 1; i < items.size(); ++i) {
            lutItem* item = items.at(i);
            QString parent = getParentDir(item->lutPath);
            if (parent.isEmpty())
                parent = QStringLiteral(".");
            // A lower-case substring test on the whole path, so an empty filter matches every
            // file; index 0 ("All") ignores the subfolder.
            const bool match = item->lutPath.toLower().contains(f);
            item->setVisible(all ? match : parent == subfolder && match);
        }
    }
    for (int i = 1; i < items.size(); ++i) {
        lutItem* item = items.at(i);
        if (item->property("imageItemSelected").toBool()) {
            // User input is excluded; the pending layout work is processed so the position used by
            // ensureWidgetVisible reflects the visibility just changed.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (item->isVisible())
                scrollArea->ensureWidgetVisible(item, 0, 50);
            break;
        }
    }
}

void lutSelectTool::doSearch()
{
    {
        // Reset silently to "All" so a new search text covers every subfolder, followed by one
        // refilter.
        const QSignalBlocker block(subfolderCombo);
        subfolderCombo->setCurrentIndex(0);
    }
    subfolderSelected(0);
}

void lutSelectTool::clearFilter()
{
    {
        // Both are blocked so neither change starts its own refilter; one pass runs afterwards.
        const QSignalBlocker blockFilter(filterCombo);
        const QSignalBlocker blockSubfolder(subfolderCombo);
        filterCombo->setEditText(QString());
        subfolderCombo->setCurrentIndex(0);
    }
    subfolderSelected(0);
}

void lutSelectTool::addLastSearch()
{
    // Blocked so rebuilding the list does not fire currentTextChanged and restart doSearch.
    const QSignalBlocker block(filterCombo);
    QStringList list;
    for (int i = 0; i < filterCombo->count(); ++i)
        list.append(filterCombo->itemText(i));
    const QString t = filterCombo->currentText();
    // Only an exact duplicate goes; a text differing in case stays beside it.
    if (list.contains(t, Qt::CaseInsensitive)) {
        const int at = list.indexOf(t);
        if (at >= 0)
            list.removeAt(at);
    }
    // The newest text goes first; beyond the combo's cap of 20, the oldest entries are dropped.
    list.prepend(t);
    filterCombo->clear();
    filterCombo->insertItems(0, list);
    // Index 0 holds the text just recorded, so the edit field keeps showing it.
    filterCombo->setCurrentIndex(0);
}

// ------------------------------------------------------------------ other

void lutSelectTool::import()
{
    // The dialog is parented to the window's widget when linked, and the library is rescanned only
    // when exec returns nonzero.
    auto* dialog = new lutImport(link.widget ? link.widget : this, this);
    const int result = dialog->exec();
    delete dialog;
    if (result)
        refresh(true);
}

void lutSelectTool::enterEvent(QEvent* event)
{
    emit mouseHover(true);
    QWidget::enterEvent(event);
}

void lutSelectTool::leaveEvent(QEvent* event)
{
    emit mouseHover(false);
    QWidget::leaveEvent(event);
}
