#include "batch/batch.h"

#include <QCloseEvent>
#include <QShowEvent>

batch::batch(QWidget* parent, processingProject* project)
    : styledDialog(parent, true, true, true, true, true), project(project)
{
}

batch::~batch() = default;

void batch::execDialog()
{
    exec();
}

void batch::showEvent(QShowEvent* event)
{
    styledDialog::showEvent(event);
}

void batch::closeEvent(QCloseEvent* event)
{
    if (tasksWorker != nullptr || batchRunning) {
        event->ignore();
        return;
    }
    event->accept();
}

void batch::setControlsEnabled(bool en)
{
    Q_UNUSED(en);
}

void batch::switchTaskUp() {}
void batch::switchTaskDown() {}
void batch::generateThumbnailsSlot() {}

void batch::tmOptToggled() {}

void batch::taskSelectionChanged()
{
    setControlsEnabled(true);
}

void batch::applySettings(batchTaskItem* item)
{
    Q_UNUSED(item);
}

void batch::applySettings()
{
    applySettings(nullptr);
}

void batch::TMpresetSeriesPress(QModelIndex index)
{
    Q_UNUSED(index);
}

void batch::TMpresetSeriesClick(QModelIndex index)
{
    Q_UNUSED(index);
    applySettings();
}

void batch::applyMulti() {}

void batch::autoLensCorrectionToggled(bool state)
{
    Q_UNUSED(state);
}

void batch::createList(QString dir, QStringList fileList)
{
    Q_UNUSED(dir);
    Q_UNUSED(fileList);
}

void batch::createList(QString dir)
{
    createList(dir, QStringList());
}

void batch::createList()
{
    createList(QString(), QStringList());
}

void batch::createListIfEmpty() {}
void batch::addTasksFinished() {}

void batch::addTasksFinishedSingle(QList<batchTaskItemCore_t>& coreList, int i)
{
    Q_UNUSED(coreList);
    Q_UNUSED(i);
}

void batch::addTasksFinishedSingle(QList<batchTaskItemCore_t>& coreList)
{
    addTasksFinishedSingle(coreList, -1);
}

void batch::breakAddTasks() {}

bool batch::addCustomTask(QStringList forcedFnList)
{
    Q_UNUSED(forcedFnList);
    return false;
}

void batch::addCustomTask_doIt(QList<batchTaskItemCore_t>& core, int i)
{
    Q_UNUSED(core);
    Q_UNUSED(i);
}

void batch::addCustomTask()
{
    addCustomTask(QStringList());
}

void batch::addTasksFinishedSingleLoaded(QStringList fnList, QString name, batchTaskItemSettings_t& settings,
                                         QString darkFrame, QString flatFrame)
{
    Q_UNUSED(fnList);
    Q_UNUSED(name);
    Q_UNUSED(settings);
    Q_UNUSED(darkFrame);
    Q_UNUSED(flatFrame);
}

void batch::removeThis(int id)
{
    Q_UNUSED(id);
}

void batch::duplicateThis(int id)
{
    Q_UNUSED(id);
}

void batch::splitThis(int id)
{
    Q_UNUSED(id);
}

void batch::renameTasks() {}
void batch::combineSelected() {}
void batch::splitSelected() {}
void batch::removeSelected() {}

void batch::moveTask(batchTaskItem* item, int index)
{
    Q_UNUSED(item);
    Q_UNUSED(index);
}

void batch::move(int id, int mode)
{
    Q_UNUSED(id);
    Q_UNUSED(mode);
}

void batch::moveSelected(int mode)
{
    Q_UNUSED(mode);
}

void batch::moveTop() {}
void batch::moveBottom() {}
void batch::moveUp() {}
void batch::moveDown() {}
void batch::assignDarkFrame() {}
void batch::assignFlatFrame() {}

void batch::scrollToTask(batchTaskItem* item)
{
    Q_UNUSED(item);
}

void batch::generateThumbsFinished() {}

void batch::generateThumbsFinishedSingle(int tid, int iid, batchTaskItem* ti, QImage* thumb, bool success)
{
    Q_UNUSED(tid);
    Q_UNUSED(iid);
    Q_UNUSED(ti);
    Q_UNUSED(thumb);
    Q_UNUSED(success);
}

void batch::thumbSizeChange() {}

void batch::pauseThumbs() {}
void batch::startThumbsWorker() {}
