// Dialog launchers, the interface language and the logging switch. The
// batch dialog is the batch host the window made with its other dialogs
// (createBatchHost: the dialog of the factory main sets).
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QUrlQuery>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/version.h"
#include "brivalo_build_links.h"
#include "align/ui/manualalignment.h"
#include "align/ui/manualalignmentview.h"
#include "core/project.h"
#include "hdr/ui/deghostdialog.h"
#include "hdr/ui/generatehdr.h"
#include "hdr/ui/genhdr_options.h"
#include "hdr/ui/ghostremovalview.h"
#include "lens/ui/lenscorrectionarea.h"
#include "lens/ui/lenscorrectiondialog.h"
#include "lens/ui/lenscorrectionworkspace.h"
#include "loading/calibframemaker.h"
#include "loading/rawloadoptions.h"
#include "loading/rawloadworkspace.h"
#include "mainwindow/windowdialogs.h"
#include "panels/coloradjustgroup.h"
#include "panels/histogramgroup.h"
#include "panels/lutbrowser.h"
#include "panels/lutgroup.h"
#include "panels/saturationgroup.h"
#include "panels/tonecurvegroup.h"
#include "panels/tonemappinggroup.h"
#include "panels/vignettegroup.h"
#include "view/mainimagearea.h"
#include "view/mainworkspace.h"
#include "widgets/styledmessagebox.h"
#include "workflow/batchlog.h"

// Returns true only when the dialog is accepted normally. A tab of -1 leaves the dialog on
// whatever page it last showed. An exec result of 0 means the user cancelled, and 100 asks for a
// reset, which closes the window instead of applying anything.
bool mainWindow::showProgramOptions(int tab)
{
    callForTests(QStringLiteral("showProgramOptions(%1)").arg(tab));
    if (tab != -1)
        optionsDialog->setPage(tab);
    const int result = optionsDialog->exec();
    if (result == 0)
        return false;
    if (result == 100) {
        // The reset itself runs at the end of the close.
        close();
        return false;
    }
    // Accepted options are pushed into the open views first, and only then are the controls
    // enabled again.
    applyProgramOptionsToViews();
    setControlsEnabled(true);
    return true;
}

void mainWindow::applyProgramOptionsToViews()
{
    // Views that keep their own copy of the anti-aliasing choice.
    const bool smooth = globalOptions != nullptr && globalOptions->performanceLiveAntiAliasing;
    if (workspace != nullptr && workspace->canvas != nullptr)
        workspace->canvas->liveAntiAliasing = smooth;
    if (project != nullptr) {
        // The cast yields null when rawOptions is another type, and the raw view is then skipped.
        auto* raw = dynamic_cast<rawLoadOptions*>(project->rawOptions);
        if (raw != nullptr && raw->workspace != nullptr && raw->workspace->area != nullptr)
            raw->workspace->area->antiAliasing = smooth;
    }
    if (generateHDR* hdr = generateHDRdialog) {
        if (manualAlignment* manual = hdr->manualAlignmentDialog) {
            // Each of the three alignment views is checked separately, so a missing one does not
            // stop the others.
            for (manualAlignmentWorkspace* view : {manual->baseView, manual->photoView, manual->previewView}) {
                if (view != nullptr && view->area != nullptr)
                    view->area->liveAntiAliasing = smooth;
            }
        }
        if (hdr->lensCorrectionDialog != nullptr && hdr->lensCorrectionDialog->preview != nullptr
            && hdr->lensCorrectionDialog->preview->area != nullptr)
            hdr->lensCorrectionDialog->preview->area->smooth = smooth;
        // The deghost box is only reached through optionsGroup, so a missing group skips the
        // deghost view entirely.
        genHDR_deghost* deghost = hdr->optionsGroup != nullptr ? hdr->optionsGroup->deghostBox : nullptr;
        if (deghost != nullptr && deghost->dialog != nullptr && deghost->dialog->workspace != nullptr
            && deghost->dialog->workspace->area != nullptr)
            deghost->dialog->workspace->area->alwaysAntialias = smooth;
    }
    // The live-preview options decide which signals drive the preview: the
    // panels wire their controls again.
    if (toneCurvePanel != nullptr) {
        // Each panel is called first with false and then with true, so its wiring is rebuilt under
        // the new options rather than added to the old one.
        toneCurvePanel->connectControls(false);
        toneCurvePanel->connectControls(true);
    }
    if (histogramPanel != nullptr) {
        histogramPanel->connectControls(false);
        histogramPanel->connectControls(true);
    }
    if (toneMappingPanel != nullptr) {
        toneMappingPanel->connectControls(false);
        toneMappingPanel->connectControls(true);
    }
    if (saturationPanel != nullptr) {
        saturationPanel->connectControls(false);
        saturationPanel->connectControls(true);
    }
    if (colorAdjustPanel != nullptr) {
        colorAdjustPanel->connectControls(false);
        colorAdjustPanel->connectControls(true);
    }
    if (vignettePanel != nullptr) {
        vignettePanel->connectControls(false);
        vignettePanel->connectControls(true);
    }
    if (lutPanel != nullptr) {
        lutPanel->connectControls(false);
        lutPanel->connectControls(true);
    }
}

void mainWindow::openWebHelp()
{
    callForTests(QStringLiteral("openWebHelp"));
    const QUrl base(QStringLiteral(BRIVALO_DOCUMENTATION_BASE));
    // Only an https address with a non-empty host is opened. Anything else, including an empty
    // build setting, shows a notice and returns.
    if (base.scheme() != QLatin1String("https") || base.host().isEmpty()) {
        styledMessageBox box(this, styledMessageBox::Information, tr("No documentation address is set for this build."),
                             styledMessageBox::Ok);
        box.exec();
        return;
    }
    QUrl url(base.toString() + QStringLiteral("/documentation/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), QStringLiteral(BRIVALO_VERSION));
    url.setQuery(query);
    openExternalUrl(url);
}

void mainWindow::enableLogging()
{
    callForTests(QStringLiteral("enableLogging"));
    // Only the stored switch changes here; the box tells the user the mode starts on the next
    // launch.
    toggleLogToFile(true);
    styledMessageBox box(this, styledMessageBox::Information,
                         QStringLiteral("Logging mode will be enabled when Brivalo is restarted! You'll also have a "
                                        "possibility to disable it."),
                         styledMessageBox::Ok);
    box.exec();
}

void mainWindow::languageChanged()
{
    QObject* s = sender();
    // The sender's langCode property only feeds the test trace; the chosen language is read from
    // the action group below.
    callForTests(QStringLiteral("languageChanged(%1)").arg(s ? s->property("langCode").toString() : QString()));
    if (languageGroup && globalOptions) {
        const QList<QAction*> actions = languageGroup->actions();
        // The position of the first checked action indexes languageCodes, so the actions must be
        // in the same order as that list. If the position is past the list's end, the stored
        // language is left unchanged.
        for (int i = 0; i < actions.size(); ++i) {
            if (actions.at(i)->isChecked()) {
                if (i < languageCodes.size())
                    globalOptions->misc.language = languageCodes.at(i);
                break;
            }
        }
    }
    const QString english = QStringLiteral("The language change will be applied after the program is restarted.");
    const QString translated = tr("The language change will be applied after the program is restarted.");
    QString text = english;
    // The English notice is always shown. The translation is added after a blank line only when
    // one exists, because an untranslated tr returns the same text.
    if (translated != english)
        text += QStringLiteral("<br><br>") + translated;
    styledMessageBox box(this, styledMessageBox::Information, text, styledMessageBox::Ok);
    box.exec();
}

void mainWindow::showBatch()
{
    callForTests(QStringLiteral("showBatch"));
    // The batch dialog is refused in plug-in mode, and it is silently ignored until startup has
    // completed.
    if (commandLineParams.plugin) {
        styledMessageBox box(this, styledMessageBox::Warning,
                             tr("This function is unavailable when working in plug-in mode."), styledMessageBox::Ok);
        box.exec();
        return;
    }
    if (!startupCompleted)
        return;
    // The question is only asked when the current project holds photos; an empty project is
    // replaced without asking.
    if (project && !project->photos.isEmpty()) {
        styledMessageBox box(this, styledMessageBox::Confirmation, tr("Close current project?"),
                             styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    if (lutBrowser) {
        lutBrowser->hide();
        lutBrowser->opened = false;
        // Items are removed with signals blocked, so the removal does not fire the browser's item
        // signals. The earlier blocking state is restored afterwards.
        const bool blocked = lutBrowser->blockSignals(true);
        lutBrowser->removeAllItems();
        lutBrowser->blockSignals(blocked);
    }
    // A fresh project is made before the batch dialog opens.
    newProject(true);
    callForTests(QStringLiteral("batchDialog::exec"));
    batchDialog->execDialog();
    // The run ended with a shut-down: the window follows without a question.
    if (batchDialog->windowCloseRequested()) {
        // closeUnasked lets the close skip its confirmation. The close is queued so it runs from
        // the event loop after this method has returned, not while it is still executing.
        closeUnasked = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

namespace {

// Runs the calibration-frame maker as a modal dialog over the window. The callers pass 0 as
// sourceFormat for the raw launcher and 1 for the fit launcher.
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
