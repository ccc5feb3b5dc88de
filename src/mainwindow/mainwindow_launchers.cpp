// Dialog launchers, the interface language and the logging switch. So far
// the options and master-frame dialogs open empty; the others record their
// calls.
#include "mainwindow/mainwindow.h"

#include "loading/calibframemaker.h"
#include "mainwindow/windowdialogs.h"

bool mainWindow::showProgramOptions(int tab)
{
    callForTests(QStringLiteral("showProgramOptions(%1)").arg(tab));
    return optionsDialog->exec() == QDialog::Accepted;
}

void mainWindow::openWebHelp()
{
    callForTests(QStringLiteral("openWebHelp"));
}

void mainWindow::enableLogging()
{
    callForTests(QStringLiteral("enableLogging"));
}

void mainWindow::languageChanged()
{
    QObject* s = sender();
    callForTests(QStringLiteral("languageChanged(%1)").arg(s ? s->property("langCode").toString() : QString()));
}

void mainWindow::showBatch()
{
    callForTests(QStringLiteral("showBatch"));
}

namespace {

void runMasterFrameMaker(QWidget* window, processingProject* project, int sourceFormat)
{
    calibFrameMaker maker(window, project, 2, sourceFormat);
    maker.exec();
}

} // namespace

void mainWindow::showMakeMasterCalibFrameRaw()
{
    callForTests(QStringLiteral("showMakeMasterCalibFrameRaw"));
    runMasterFrameMaker(this, project, 0);
}

void mainWindow::showMakeMasterCalibFrameFit()
{
    callForTests(QStringLiteral("showMakeMasterCalibFrameFit"));
    runMasterFrameMaker(this, project, 1);
}
