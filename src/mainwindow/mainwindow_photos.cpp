// Photos in: adding photos, the photo strip and the exposure values. So far
// the photos named at start are read into the project without the strip,
// and the other slots record their calls.
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QCoreApplication>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/photoload.h"
#include "core/project.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"

bool mainWindow::addImages(QStringList fnList, QList<bvpx_imageData_t> records)
{
    callForTests(QStringLiteral("addImages(%1,%2)").arg(fnList.join(',')).arg(records.size()));
    // Nothing loads yet: a project being loaded must not wait for its photos.
    projectFileState()->parts->addingPhotos.store(false);
    return false;
}

void mainWindow::addImagesStartThreads()
{
    callForTests(QStringLiteral("addImagesStartThreads"));
}

void mainWindow::addImagesFinished(int status, QString errorMsg, int workerId)
{
    callForTests(QStringLiteral("addImagesFinished(%1,%2,%3)").arg(status).arg(errorMsg).arg(workerId));
}

void mainWindow::removeImages()
{
    callForTests(QStringLiteral("removeImages"));
}

void mainWindow::loadOnStartupSlot()
{
    // Once per run.
    disconnect(this, &mainWindow::loadOnStartup, this, &mainWindow::loadOnStartupSlot);
    if (!project)
        return;
    const QStringList files = commandLineParams.inputPhotos;
    const int loaded = intakePhotoFiles(project, files);
    logMessage("loadOnStartupSlot: %d of %d photos loaded\n", loaded < 0 ? 0 : loaded, int(files.size()));
    updateImageInfo();
    setControlsEnabled(true);
    // An unattended run cannot go on without its photos.
    if (loaded < 0 && commandLineParams.autoProcess)
        QCoreApplication::exit(1);
}

void mainWindow::imageItemChanged(int id, bool noReload, bool force)
{
    callForTests(QString("imageItemChanged(%1,%2,%3)").arg(id).arg(int(noReload)).arg(int(force)));
}

void mainWindow::imageItemStateChanged(int id, int state)
{
    callForTests(QStringLiteral("imageItemStateChanged(%1,%2)").arg(id).arg(state));
}

void mainWindow::updateThumbnails()
{
    callForTests("updateThumbnails");
}

void mainWindow::updateImageList(bool invalidate, bool second)
{
    callForTests(QString("updateImageList(%1,%2)").arg(int(invalidate)).arg(int(second)));
}

void mainWindow::showBeforeSlot()
{
    callForTests("showBeforeSlot");
}

void mainWindow::showBefore_EV0()
{
    callForTests(QStringLiteral("showBefore_EV0"));
}

void mainWindow::switchUp()
{
    callForTests(QStringLiteral("switchUp"));
}

void mainWindow::switchDown()
{
    callForTests(QStringLiteral("switchDown"));
}

void mainWindow::showOptionsOnLoadSlot()
{
    callForTests(QStringLiteral("showOptionsOnLoadSlot"));
    if (globalOptions)
        globalOptions->optionsOnLoadEnabled = optionsOnLoadAct->isChecked();
}

void mainWindow::setEV()
{
    callForTests(QStringLiteral("setEV"));
}

void mainWindow::evChanged()
{
    callForTests("evChanged");
    if (project != nullptr)
        project->curvesSettled = false;
}

void mainWindow::EVmanualSelectSlot(int idx)
{
    callForTests(QStringLiteral("EVmanualSelectSlot(%1)").arg(idx));
}

void mainWindow::EVsetFromExifSlot()
{
    callForTests(QStringLiteral("EVsetFromExifSlot"));
}

void mainWindow::EVsetFromExifAEBslot()
{
    callForTests(QStringLiteral("EVsetFromExifAEBslot"));
}

void mainWindow::EVautoSlot()
{
    callForTests(QStringLiteral("EVautoSlot"));
}
