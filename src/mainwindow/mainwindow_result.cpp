// Result out: saving the tone-mapped result, the external editor, the
// preprocessed photos and the plug-in's quick exit. So far these record
// their calls.
#include "mainwindow/mainwindow.h"

#include <QCoreApplication>

#include "app/log.h"

void mainWindow::saveResultSlot(bool showSaveAs, saveResult* _sr, bool ee, QString forceFn, bool appClose,
                                bool forceDefaultFn)
{
    callForTests(QStringLiteral("saveResultSlot(%1,%2,%3,%4,%5,%6)")
                     .arg(int(showSaveAs))
                     .arg(_sr ? QStringLiteral("record") : QStringLiteral("null"))
                     .arg(int(ee))
                     .arg(forceFn)
                     .arg(int(appClose))
                     .arg(int(forceDefaultFn)));
}

void mainWindow::saveResultAsSlot()
{
    saveResultSlot(true);
}

void mainWindow::saveResultFinished()
{
    callForTests(QStringLiteral("saveResultFinished"));
}

void mainWindow::exportToExternalEditorSlot()
{
    callForTests(QStringLiteral("exportToExternalEditorSlot"));
}

void mainWindow::savePreprocessedSlot()
{
    callForTests(QStringLiteral("savePreprocessedSlot"));
}

void mainWindow::savePreprocessedFinished()
{
    callForTests(QStringLiteral("savePreprocessedFinished"));
}

void mainWindow::pluginQuickExitSlot()
{
    callForTests(QStringLiteral("pluginQuickExitSlot"));
}

void mainWindow::finishUnattendedRun(bool ok, QString reason)
{
    logMessage("%s: %s: %s\n", "finishUnattendedRun", ok ? "done" : "failed", reason.toLocal8Bit().constData());
    close();
    QCoreApplication::exit(ok ? 0 : 1);
}
