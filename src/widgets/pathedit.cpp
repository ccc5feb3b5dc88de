/*
 * Builds the path field of the dialogs: a line edit with a browse button, plus a presets button
 * for settings files that have a preset folder. The kind given to the constructor fixes the file
 * dialog's filter and the extensions checkPath accepts. A finished edit, a browse choice and
 * callers of validatePath all run checkPath. It rewrites the text as an absolute native path and
 * keeps the field marked as an error until every check passes; it may create a missing folder
 * after asking, and it emits changed on success unless silent. File dialogs go through chooseFile,
 * which a test can replace with a function held in one static hook.
 */
#include "widgets/pathedit.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "app/globals.h"
#include "app/icons.h"
#include "app/paths.h"
#include "app/settings.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"

namespace {

// Holds the test replacement for the file dialogs in a function-local static, so one exists for
// the whole program; it stays empty, and chooseFile uses the real dialogs, until
// setFileDialogForTests stores a function.
std::function<QString(const pathEdit::dialogRequest_t&)>& fileDialogHook()
{
    static std::function<QString(const pathEdit::dialogRequest_t&)> hook;
    return hook;
}

// Per-maker entries, each ending in the ';;' that separates filter entries, so the string is
// appended after an entry already closed by ';;'.
const char* const rawByMaker =
    "Canon RAW (*.crw *.cr2 *.cr3);;Nikon RAW (*.nef *.nrw);;Fuji RAW (*.raf);;Olympus RAW (*.orf);;"
    "Sony RAW (*.srf *.sr2 *.arw);;Samsung RAW (*.srw);;Pentax RAW (*.pef);;Minolta RAW (*.mrw *.mdc);;"
    "Kodak RAW (*.dcr *.dcs *.kdc);;Leica RAW (*.raw *.dng);;Sigma RAW (*.x3f);;Hasselblad RAW (*.3fr);;"
    "Epson RAW (*.erf);;Panasonic RAW (*.raw *.rw2 *.rwl);;GoPro RAW(*.gpr);;Adobe Digital Negative (*.dng);;";

// The same RAW patterns in one space-separated list, placed inside a single entry so that one
// choice shows every RAW file.
const char* const rawPatterns = "*.3fr *.raw *.rw2 *.crw *.cr2 *.cr3 *.mrw *.nef *.orf *.gpr *.dng *.pef *.arw "
                                "*.dcr *.kdc *.srf *.sr2 *.raf *.mdc *.erf *.x3f *.dcs *.rwl *.nrw *.srw";

// The RAW extensions without '*.', used by the suffix comparison in checkPath; lower case is
// enough because that comparison ignores case.
const QStringList& rawExtensions()
{
    static const QStringList list = {"crw", "cr2", "cr3", "nef", "nrw", "raf", "orf", "srf", "sr2",
                                     "arw", "srw", "pef", "mrw", "mdc", "dcr", "dcs", "kdc", "raw",
                                     "dng", "x3f", "erf", "rw2", "rwl", "gpr", "3fr"};
    return list;
}

const char* const exrFilter = "OpenEXR (*.exr)";
const char* const hdrFilter = "Radiance RGBE (*.hdr)";
const char* const tiff32Filter = "32-bit TIFF (*.tif)";

} // namespace

void pathEdit::setFileDialogForTests(std::function<QString(const dialogRequest_t&)> dialog)
{
    fileDialogHook() = std::move(dialog);
}

pathEdit::pathEdit(bool folderMode, bool existingMode, int kind, QString specialFolder, bool errorIfEmpty,
                   QWidget* parent)
    : QWidget(parent), folderMode(folderMode), existingMode(existingMode), fileKind(kind),
      errorIfEmpty(errorIfEmpty), specialFolder(specialFolder)
{
    // Scale for the browse button's fixed width, 1.0 when no global options exist.
    const double s = globalOptions ? globalOptions->scaleDPI : 1.0;
    settingsFilter = tr("Brivalo settings") + QStringLiteral(" (*.bvsx)");
    rawFilter = QStringLiteral(" (") + QLatin1String(rawPatterns) + QStringLiteral(");;") + QLatin1String(rawByMaker);
    tiffFitsFilter = QStringLiteral(" (*.tif *.tiff *.fit *.fts *.fits);;TIFF 8/16/32-bit (*.tif *.tiff);;"
                                    "FITS (*.fts *.fit *.fits)");
    tiffFitsPgmRawFilter = QStringLiteral(" (*.tif *.tiff *.fit *.fts *.fits *.pgm ") + QLatin1String(rawPatterns) +
                           QStringLiteral(");;TIFF 8/16/32-bit (*.tif *.tiff);;FITS (*.fts *.fit *.fits);;"
                                          "PGM (*.pgm);;") +
                           QLatin1String(rawByMaker);
    // Kind 0, and any kind not listed, keeps activeFilter and acceptedExtensions empty; checkPath
    // skips the suffix test only when fileKind is 0.
    switch (kind) {
    case 1:
        activeFilter = settingsFilter;
        acceptedExtensions = QStringList{"bvsx"};
        break;
    case 2:
        activeFilter = QLatin1String(exrFilter) + ";;" + QLatin1String(hdrFilter) + ";;" + QLatin1String(tiff32Filter);
        acceptedExtensions = QStringList{"exr", "hdr", "tif", "tiff"};
        break;
    case 3:
        activeFilter = QStringLiteral("PNG (*.png)");
        acceptedExtensions = QStringList{"png"};
        break;
    case 4:
        activeFilter = rawFilter;
        acceptedExtensions = rawExtensions();
        break;
    case 5:
        activeFilter = tiffFitsPgmRawFilter;
        acceptedExtensions = QStringList{"tif", "tiff", "fit", "fits", "fts", "pgm"} + rawExtensions();
        break;
    case 6:
        activeFilter = tiffFitsFilter;
        acceptedExtensions = QStringList{"tif", "tiff", "fit", "fits", "fts"};
        break;
    case 7:
        activeFilter = QStringLiteral("16-bit TIFF (*.tif)");
        acceptedExtensions = QStringList{"tif", "tiff"};
        break;
    default:
        break;
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    lineEdit = new QLineEdit(this);
    lineEdit->setObjectName("lineEdit");
    browseButton = new QPushButton(QStringLiteral("..."), this);
    browseButton->setObjectName("browseButton");
    // Takes the line edit's height so that the row stays level.
    browseButton->setFixedSize(int(s * 30), lineEdit->sizeHint().height());
    row->addWidget(lineEdit);
    row->addWidget(browseButton);
    // The presets button exists only for settings files with a preset folder; otherwise
    // specialButton stays null.
    if (kind == 1 && !specialFolder.isEmpty()) {
        specialButton = new QPushButton(this);
        specialButton->setObjectName("specialButton");
        specialButton->setIcon(makeIcon(":/resources/user.png"));
        specialButton->setFixedSize(24, browseButton->sizeHint().height());
        specialButton->setToolTip(tr("User presets"));
        row->addWidget(specialButton);
        connect(specialButton, &QPushButton::clicked, this, &pathEdit::browseSpecial);
    }
    // Slots run in connection order, so the text is validated, and perhaps rewritten as an
    // absolute path, before the next connection emits changed.
    connect(lineEdit, &QLineEdit::editingFinished, this, QOverload<>::of(&pathEdit::validatePath));
    connect(lineEdit, &QLineEdit::editingFinished, this, &pathEdit::changed);
    connect(browseButton, &QPushButton::clicked, this, QOverload<>::of(&pathEdit::browse));
    // An empty field starts marked when an empty path counts as an error.
    setError(errorIfEmpty);
}

void pathEdit::setError(bool error)
{
    lineEdit->setProperty("error", error);
    repolish(lineEdit);
}

int pathEdit::ask(const QString& text)
{
    styledMessageBox box(this, styledMessageBox::Confirmation, text, styledMessageBox::Yes | styledMessageBox::No);
    return box.exec();
}

void pathEdit::fail(const QString& text)
{
    styledMessageBox box(this, styledMessageBox::Error, text, styledMessageBox::Ok);
    box.exec();
}

bool pathEdit::checkPath(QString path, bool dontCheck, bool silent)
{
    // The text is rewritten before any check, so even a refused path shows in absolute native
    // form.
    lineEdit->setText(absoluteNativePath(path));
    setError(path.isEmpty() && errorIfEmpty);
    // An empty path returns false with no message and no changed signal.
    if (path.isEmpty()) {
        lineEdit->clear();
        return false;
    }
    // dontCheck skips every folder and file check; the error mark stays as the line above left it,
    // cleared because the path is not empty.
    if (dontCheck) {
        if (!silent)
            emit changed();
        return true;
    }
    const QString folder = folderMode ? path : getDirFromPath(path);
    // Marked as an error before the checks so that every early return leaves the mark on; only the
    // success path below clears it.
    setError(true);
    if (!dirExists(folder)) {
        // With existingMode a missing folder is refused without any message.
        if (existingMode)
            return false;
        if (ask(tr("The directory doesn't exist! Do you want to create it?")) != styledMessageBox::Yes)
            return false;
        // Declining leaves no folder behind; a folder made here stays even when a later file check
        // refuses the path.
        if (!makeDir(folder)) {
            fail(tr("The directory cannot be created!"));
            return false;
        }
    }
    if (!folderMode) {
        const QString suffix = getFileSuffix(path);
        bool matched = false;
        // Case-insensitive: with kind 4, 'shot.NEF' matches 'nef'.
        for (const QString& ext : acceptedExtensions) {
            if (suffix.compare(ext, Qt::CaseInsensitive) == 0)
                matched = true;
        }
        // An empty file name, as when the path ends in a separator, is refused in every kind.
        if (getFileName(path).isEmpty() || (!matched && fileKind != 0)) {
            fail(tr("Not a valid file name or file type."));
            return false;
        }
        if (existingMode && !fileExists(path)) {
            fail(tr("File does not exist."));
            return false;
        }
        // Only an explicit No refuses; closing the box keeps the path.
        if (!existingMode && fileExists(path) &&
            ask(tr("File already exists. Do you want to replace it?")) == styledMessageBox::No)
            return false;
    }
    // QFileInfo resolves a relative path against the current working directory.
    if (QFileInfo(path).isRelative())
        lineEdit->setText(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    setError(false);
    if (!silent)
        emit changed();
    return true;
}

bool pathEdit::validatePath(bool dontCheck, bool silent) { return checkPath(lineEdit->text(), dontCheck, silent); }
bool pathEdit::validatePath(bool dontCheck) { return validatePath(dontCheck, false); }
bool pathEdit::validatePath() { return validatePath(false, false); }

QString pathEdit::dir() const { return absoluteNativePath(lineEdit->text()); }

QString pathEdit::validDir(bool dontCheck)
{
    // Returns the text as checkPath left it, absolute and native, not the text as it was before
    // validation.
    return validatePath(dontCheck, false) ? lineEdit->text() : QString();
}

void pathEdit::browse(bool useSpecial)
{
    dialogRequest_t r;
    const QString text = lineEdit->text();
    const QString suffix = getFileSuffix(text).toLower();
    // Preselects a dialog filter entry from the current suffix; any other suffix leaves
    // selectedFilter empty.
    if (suffix == "exr")
        r.selectedFilter = QLatin1String(exrFilter);
    else if (suffix == "hdr")
        r.selectedFilter = QLatin1String(hdrFilter);
    else if (suffix == "tif")
        r.selectedFilter = QLatin1String(tiff32Filter);
    else if (suffix == "bvsx")
        r.selectedFilter = settingsFilter;
    // useSpecial starts in the presets folder; otherwise browsing starts at the current text, or
    // at browseStartFolder when the field is empty.
    r.start = useSpecial ? specialFolder : (text.isEmpty() ? browseStartFolder : text);
    r.mode = folderMode ? 0 : (existingMode ? 1 : 2);
    r.title = folderMode ? tr("Select directory") : tr("Select file");
    r.filter = activeFilter;

    const QString result = chooseFile(r);
    // A cancelled dialog leaves the text unchanged and emits nothing.
    if (result.isEmpty())
        return;
    lineEdit->setText(absoluteNativePath(result));
    // confirmOverwrite stays false in this request, so the save dialog asks nothing and the
    // replace question comes only from checkPath.
    checkPath(result, false, false);
}

QString pathEdit::chooseFile(dialogRequest_t& r)
{
    // A test hook receives the whole request, and its answer is returned as the dialog's choice.
    if (fileDialogHook())
        return fileDialogHook()(r);
    QFileDialog::Options options;
    // The toolkit's own dialog is used unless global options exist and ask for native ones.
    if (!(globalOptions && globalOptions->openSaveDialogsNative))
        options |= QFileDialog::DontUseNativeDialog;
    if (r.mode == 0)
        return QFileDialog::getExistingDirectory(nullptr, r.title, r.start, options | QFileDialog::ShowDirsOnly);
    // selectedFilter is passed by address, so the entry the user ends on is written back into the
    // request.
    if (r.mode == 1)
        return QFileDialog::getOpenFileName(nullptr, r.title, r.start, r.filter, &r.selectedFilter, options);
    if (!r.confirmOverwrite)
        options |= QFileDialog::DontConfirmOverwrite;
    return QFileDialog::getSaveFileName(nullptr, r.title, r.start, r.filter, &r.selectedFilter, options);
}

// No-argument slots for the clicked signals; connected to browse(bool) directly, a button's
// checked flag would land in useSpecial.
void pathEdit::browse() { browse(false); }
void pathEdit::browseSpecial() { browse(true); }
