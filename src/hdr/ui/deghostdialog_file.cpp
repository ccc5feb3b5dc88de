// Saving and loading ghost masks (.bvmx) from the ghost-removal dialog.
#include "hdr/ui/deghostdialog.h"

#include <QApplication>
#include <QCheckBox>

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/project.h"
#include "hdr/ghostmaskfile.h"
#include "widgets/pathedit.h"
#include "widgets/styledmessagebox.h"

namespace {

// Mode 2 is passed for saving and 1 for loading; the dialog starts in the folder last used for
// photos, or with no start when there are no global options, and filters .bvmx files.
QString askForFile(int mode, const QString& title)
{
    pathEdit::dialogRequest_t r;
    r.mode = mode;
    r.title = title;
    r.start = globalOptions != nullptr ? globalOptions->openSaveDialogs.openSavePhoto_LastDir : QString();
    r.filter = manualDeghost::tr("Brivalo anti-ghosting mask") + " (*.bvmx)";
    r.confirmOverwrite = true;
    return pathEdit::chooseFile(r);
}

// Keeps the chosen file's folder as the last photo folder for the next dialog.
void rememberFolder(const QString& path)
{
    if (globalOptions != nullptr)
        globalOptions->openSaveDialogs.openSavePhoto_LastDir = getDirFromPath(path);
}

} // namespace

void manualDeghost::saveMask()
{
    if (project == nullptr)
        return;
    const QString chosen = askForFile(2, tr("Save mask to file"));
    if (chosen.isEmpty())
        return;
    // The file written, and named in any error, is the path ghostMaskFilePath returns for the
    // chosen one.
    const QString path = ghostMaskFilePath(chosen);
    rememberFolder(path);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const ghostMaskFileResult result = writeGhostMaskFile(project, path);
    // The busy cursor is restored before any message box appears.
    QApplication::restoreOverrideCursor();
    if (result != ghostMaskFileResult::ok) {
        // A reason the system gave is named on a line of its own.
        const QString reason = saveFailureReason();
        const QString text = tr("Failed to write to file: %1.");
        // The path is HTML-escaped only in the text that carries the system's reason line.
        showMessage(styledMessageBox::Error,
                    reason.isEmpty() ? text.arg(path) : withReasonLine(text.arg(path.toHtmlEscaped()), reason));
    }
}

void manualDeghost::loadMask()
{
    if (project == nullptr)
        return;
    const QString path = askForFile(1, tr("Load mask from file"));
    if (path.isEmpty())
        return;
    rememberFolder(path);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const ghostMaskFileResult result = readGhostMaskFile(project, path);
    // On failure the cursor is restored before the message; each known result gets its own text,
    // anything else the generic read failure with the path.
    if (result != ghostMaskFileResult::ok) {
        QApplication::restoreOverrideCursor();
        QString text;
        switch (result) {
        case ghostMaskFileResult::badVersion:
            text = tr("Unsupported file version.");
            break;
        case ghostMaskFileResult::badSize:
            text = tr("Wrong size! Mask does not fit this image.");
            break;
        case ghostMaskFileResult::badImageCount:
            text = tr("Unsupported file version.") + "\n\n" + "(Bad image count)";
            break;
        case ghostMaskFileResult::badData:
            text = tr("Unsupported file version.") + "\n\n" + "(Bad data)";
            break;
        case ghostMaskFileResult::namesDontMatch:
            text = tr("Deghosting mask is not suitable for the current image sequence. File names do not match.");
            break;
        default:
            text = tr("Failed to read file: %1.").arg(path);
            break;
        }
        showMessage(styledMessageBox::Error, text);
        return;
    }
    // A loaded mask is shown with the hide box unchecked and becomes an undo step; it counts as
    // not drawn by hand, so a later strength change rebuilds it without asking.
    updateMask();
    QApplication::restoreOverrideCursor();
    hideAutomaticallyCheck->setChecked(false);
    regeneratePreviewAfter(editOrigin::other);
    maskEditedByHand = false;
}
