/*
 * A modal dialog lists RAW or one-plane FITS calibration frames, proposes an output TIFF name, and
 * on Ok averages the frames, less an optional master dark, into one 16-bit TIFF. addToList
 * rebuilds the whole list through listFile. listFile checks each file against the first accepted
 * size, and against the project size unless frameKind is 2, and takes the reference exposure from
 * row 0. makeMasterFrame then relies on frameWidth and frameHeight matching the listed rows. Three
 * file-scope hooks let tests replace the file chooser and force an allocation or write failure.
 */
#include "loading/calibframemaker.h"

#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/project.h"
#include "formats/exif.h"
#include "formats/exiftool.h"
#include "formats/fits.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/masterframe.h"
#include "formats/raw.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "widgets/numberspinbox.h"
#include "widgets/pathedit.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"

#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// When set, addToList calls this with the caption and filter instead of opening a file dialog; it
// is shared by every instance.
std::function<QStringList(const QString&, const QString&)> chooserForTests;
// Read only in makeMasterFrame, where it skips all three buffer allocations so the memory-failure
// branch runs.
bool failAllocation = false;
// Short-circuits the save in makeMasterFrame, so saveTIFF is not called and the write-error branch
// runs.
bool failWrite = false;

// Qt name filters separated by ";;"; the constructor uses this list when sourceFormat is 0.
const char* const rawFilter =
    "RAW (*.3fr *.raw *.rw2 *.crw *.cr2 *.cr3 *.mrw *.nef *.orf *.gpr *.dng *.pef *.arw *.dcr *.kdc *.srf *.sr2 "
    "*.raf *.mdc *.erf *.x3f *.dcs *.rwl *.nrw *.srw);;Canon RAW (*.crw *.cr2 *.cr3);;Nikon RAW (*.nef *.nrw);;"
    "Fuji RAW (*.raf);;Olympus RAW (*.orf);;Sony RAW (*.srf *.sr2 *.arw);;Samsung RAW (*.srw);;Pentax RAW "
    "(*.pef);;Minolta RAW (*.mrw *.mdc);;Kodak RAW (*.dcr *.dcs *.kdc);;Leica RAW (*.raw *.dng);;Sigma RAW "
    "(*.x3f);;Hasselblad RAW (*.3fr);;Epson RAW (*.erf);;Panasonic RAW (*.raw *.rw2 *.rwl);;GoPro RAW(*.gpr);;"
    "Adobe Digital Negative (*.dng);;All files (*.*)";
// Used when sourceFormat is 1; any other sourceFormat leaves fileFilter empty.
const char* const fitsFilter = "FITS (*.fit *.fts *.fits);;All files (*.*)";

// Blocks until the user closes the box, so any callers that return right after it have already
// been seen.
void errorBox(QWidget* parent, const QString& text)
{
    styledMessageBox box(parent, styledMessageBox::Error, text, styledMessageBox::Ok);
    box.exec();
}

// Six significant digits in 'g' form: 1/3 gives "0.333333" and 1234567 gives "1.23457e+06".
QString numberText(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

void calibFrameMaker::setFileChooserForTests(std::function<QStringList(const QString&, const QString&)> chooser)
{
    chooserForTests = std::move(chooser);
}

void calibFrameMaker::setAllocationFailureForTests(bool fail)
{
    failAllocation = fail;
}

void calibFrameMaker::setWriteFailureForTests(bool fail)
{
    failWrite = fail;
}

calibFrameMaker::calibFrameMaker(QWidget* parent, processingProject* p, int kind, int format)
    : styledDialog(parent, false, false, true, true, true), project(p), parentWidget(parent), frameKind(kind),
      sourceFormat(format)
{
    setWindowTitle(tr("Make master calibration frame"));
    titleLabel->setText(windowTitle());
    setModal(true);
    scale = uiScale();
    const double s = scale;
    // All sizes scale with the UI factor; at 1.5 the minimum becomes 1380 x 675.
    setMinimumSize(int(920 * s), int(450 * s));
    if (sourceFormat == 1)
        fileFilter = QLatin1String(fitsFilter);
    else if (sourceFormat == 0)
        fileFilter = QLatin1String(rawFilter);

    auto* inputGroup = new QGroupBox(tr("Input images"), this);
    frameList = new QTreeWidget(inputGroup);
    frameList->setColumnCount(4);
    frameList->setHeaderLabels({ tr("File name"), tr("Exposure time"), QStringLiteral("ISO"), tr("Aperture") });
    frameList->setColumnWidth(0, int(450 * s));
    frameList->setColumnWidth(1, int(110 * s));
    frameList->setColumnWidth(2, int(110 * s));
    frameList->setColumnWidth(3, int(110 * s));
    frameList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    frameList->setItemsExpandable(false);
    frameList->setRootIsDecorated(false);
    addButton = new QPushButton(tr("Add"), inputGroup);
    removeButton = new QPushButton(tr("Remove"), inputGroup);
    clearButton = new QPushButton(tr("Clear"), inputGroup);
    auto* buttons = new QVBoxLayout();
    buttons->addWidget(addButton);
    buttons->addWidget(removeButton);
    buttons->addWidget(clearButton);
    buttons->addStretch(1);
    auto* inputRow = new QHBoxLayout(inputGroup);
    inputRow->addWidget(frameList, 1);
    inputRow->addLayout(buttons);

    masterDarkPath = new pathEdit(false, true, 5, QString(), true, this);
    masterDarkPath->setToolTip(tr("Previously made dark or bias master frame to be subtracted from the set of input "
                                  "images."));
    auto* darkRow = new QHBoxLayout();
    darkRow->addWidget(new QLabel(tr("Master dark/bias (optional)") + ": ", this));
    darkRow->addWidget(masterDarkPath, 1);

    outputPath = new pathEdit(false, false, 7, QString(), true, this);
    outputPath->setToolTip(tr("The output master calibration frame file name."));
    auto* outputRow = new QHBoxLayout();
    outputRow->addWidget(new QLabel(tr("Master frame file name") + " (" + tr("result") + "): ", this));
    outputRow->addWidget(outputPath, 1);

    okButton = new QPushButton(QStringLiteral("Ok"), this);
    okButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);

    progress = new QProgressBar(this);
    progress->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(8 * s), int(8 * s), int(8 * s), int(8 * s));
    layout->addWidget(inputGroup, 1);
    layout->addLayout(darkRow);
    layout->addLayout(outputRow);
    layout->addLayout(bottom);
    layout->addWidget(progress);

    // Both stay disabled until selectionChanged sees at least one row.
    removeButton->setEnabled(false);
    okButton->setEnabled(false);
    connect(addButton, &QPushButton::clicked, this, &calibFrameMaker::addToList);
    connect(removeButton, &QPushButton::clicked, this, &calibFrameMaker::removeSelected);
    connect(clearButton, &QPushButton::clicked, this, &calibFrameMaker::clearList);
    connect(frameList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &calibFrameMaker::selectionChanged);
    connect(okButton, &QPushButton::clicked, this, &calibFrameMaker::makeMasterFrame);
    makeAcceptDefault(okButton);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Column 0 holds the full path as listFile stored it, so these paths are what makeMasterFrame
// opens.
QStringList calibFrameMaker::listedPaths() const
{
    QStringList paths;
    for (int i = 0; i < frameList->topLevelItemCount(); ++i)
        paths << frameList->topLevelItem(i)->text(0);
    return paths;
}

// Remove and Ok follow whether the list has any rows at all, not whether any row is selected.
void calibFrameMaker::selectionChanged()
{
    const bool any = frameList->topLevelItemCount() > 0;
    removeButton->setEnabled(any);
    okButton->setEnabled(any);
}

// The override cursor is pushed when busy and popped when idle, so every busy call must be paired
// with an idle call.
void calibFrameMaker::setBusy(bool busy, int maximum)
{
    if (busy) {
        progress->setMaximum(maximum);
        progress->setValue(0);
        progress->show();
        QApplication::setOverrideCursor(Qt::BusyCursor);
        setEnabled(false);
    } else {
        progress->hide();
        setEnabled(true);
        QApplication::restoreOverrideCursor();
    }
}

void calibFrameMaker::addToList()
{
    QStringList chosen;
    const QString caption = tr("Select calibration frames");
    if (chooserForTests) {
        chosen = chooserForTests(caption, fileFilter);
    } else {
        QFileDialog::Options options;
        if (globalOptions && !globalOptions->openSaveDialogsNative)
            options |= QFileDialog::DontUseNativeDialog;
        chosen = QFileDialog::getOpenFileNames(nullptr, caption, QString(), fileFilter, nullptr, options);
    }
    // A cancelled dialog returns nothing and leaves the list untouched.
    if (chosen.isEmpty())
        return;
    QStringList paths = listedPaths() + chosen;
    paths.removeDuplicates();
    std::sort(paths.begin(), paths.end());

    // frameWidth and frameHeight are not reset here, so the rebuilt rows are still held to the
    // size fixed by earlier rows.
    frameList->clear();
    setBusy(true, paths.size());
    // Shared by the whole loop, so the exposure-mismatch warning appears at most once per Add.
    bool warned = false;
    for (int i = 0; i < paths.size(); ++i) {
        listFile(paths[i], i, &warned);
        progress->setValue(i + 1);
        // Lets the progress bar repaint, while user input stays excluded because setBusy has
        // disabled the dialog.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // Paths that listFile rejected have no row, so the count in the proposed name counts only
    // accepted files.
    updateResultFileName(listedPaths());
    selectionChanged();
    setBusy(false, 0);
}

// Reads only header information. Every failed check shows an error and returns before a row is
// created, so a rejected path simply drops out of the list.
void calibFrameMaker::listFile(const QString& path, int position, bool* warned)
{
    imageLoader loader(nullptr);
    exifInfo_t info{};
    int w = 0, h = 0, planes = 1;
    bool ok = false;
    // A path that exists but is not a regular file is typed unknown without being opened. An
    // unknown type leaves ok false, so it is reported as a load failure.
    const int type = regularFileOrMissing(path) ? getFileType(path) : FILETYPE_UNKNOWN;
    if (type == FILETYPE_RAW) {
        // Sensor orientation: the "-D" data the frames are averaged in.
        const bool rotate = false;
        ok = getRAWinfo(&loader, path, &w, &h, nullptr, nullptr, &info, nullptr, nullptr, false, rotate, nullptr, 0);
    } else if (type == FILETYPE_FITS) {
        ok = getFITSinfo(&loader, path, &w, &h, nullptr, &planes, nullptr, &info);
    }
    // A header that reports a zero or negative dimension is treated like a failed load.
    if (!ok || w <= 0 || h <= 0) {
        errorBox(this, tr("Failed to load: '%1'.").arg(path));
        return;
    }
    const QString sizeText = tr("All images must be the same size: %1 x %2, but the image '%3' size is: %4 x %5.");
    // This project-size rule is skipped for frameKind 2, and also while the project has no size
    // yet.
    if (frameKind != 2 && project && project->width > 0 && project->height > 0) {
        const int pw = project->width, ph = project->height;
        // RAW frames are listed unturned; a portrait project is their turn.
        const bool matches = (w == pw && h == ph) || (type == FILETYPE_RAW && w == ph && h == pw);
        if (!matches) {
            errorBox(this, sizeText.arg(QString::number(pw), QString::number(ph), path, QString::number(w),
                                        QString::number(h)));
            return;
        }
    }
    // A size of 0 x 0 means no row has been accepted yet; the first accepted file fixes the size
    // every later file must match.
    if (frameWidth == 0 && frameHeight == 0) {
        frameWidth = w;
        frameHeight = h;
    } else if (w != frameWidth || h != frameHeight) {
        errorBox(this, sizeText.arg(QString::number(frameWidth), QString::number(frameHeight), path,
                                    QString::number(w), QString::number(h)));
        return;
    }
    if (type == FILETYPE_FITS && planes > 1) {
        errorBox(this, tr("Only raw FITS are allowed (black & white or CFA). Wrong image file: %1.").arg(path));
        return;
    }
    // position is the index in the sorted path list, so the reference is set only if path 0 itself
    // passes the checks above.
    if (position == 0) {
        referenceFNumber = info.fNumber;
        referenceIso = info.iso;
        referenceExposure = info.exposureTime;
    } else if (!*warned && (info.fNumber != referenceFNumber || info.iso != referenceIso ||
                            info.exposureTime != referenceExposure)) {
        *warned = true;
        styledMessageBox box(this, styledMessageBox::Warning, tr("The exposure settings for all images are not the same!"),
                             styledMessageBox::Ok);
        box.exec();
    }
    // Creating the item with frameList as parent appends it, so row order follows the sorted path
    // order.
    auto* item = new QTreeWidgetItem(frameList);
    item->setText(0, path);
    item->setText(1, numberText(info.exposureTime));
    item->setText(2, QString::number(info.iso));
    item->setText(3, numberText(info.fNumber));
}

// An empty list clears the output path. Otherwise the name is built from the row count and the
// reference ISO, exposure and aperture: 12 darks at ISO 800 and 2 s give
// masterDark_n12_ISO800_exp-2.000.tif.
void calibFrameMaker::updateResultFileName(QStringList list)
{
    if (list.isEmpty()) {
        outputPath->checkPath(QString(), false, false);
        return;
    }
    const QString folder = getDirFromPath(list.first());
    // The output browser also starts in the folder of the first row.
    outputPath->browseStartFolder = folder;
    const QString n = QString::number(list.size());
    const QString iso = QString::number(referenceIso);
    const QString exposure = QString::number(double(referenceExposure), 'f', 3);
    const QString aperture = QString::number(double(referenceFNumber), 'f', 1);
    QString name;
    // A dark frame's name leaves out the aperture; flats and other kinds add it, e.g. "_f5.6".
    if (frameKind == 0)
        name = QStringLiteral("masterDark_n%1_ISO%2_exp-%3.tif").arg(n, iso, exposure);
    else if (frameKind == 1)
        name = QStringLiteral("masterFlat_n%1_ISO%2_exp-%3_f%4.tif").arg(n, iso, exposure, aperture);
    else
        name = QStringLiteral("masterCalibrationFrame_n%1_ISO%2_exp-%3_f%4.tif").arg(n, iso, exposure, aperture);
    outputPath->checkPath(folder + "/" + name, false, false);
}

// Deleting the items removes their rows. Once the list is empty the size resets, so the next Add
// accepts any size.
void calibFrameMaker::removeSelected()
{
    qDeleteAll(frameList->selectedItems());
    selectionChanged();
    if (frameList->topLevelItemCount() == 0) {
        frameWidth = 0;
        frameHeight = 0;
    }
    updateResultFileName(listedPaths());
}

// Leaves the reference exposure as it was; the next Add recomputes it from its first accepted row.
void calibFrameMaker::clearList()
{
    frameList->clear();
    removeButton->setEnabled(false);
    okButton->setEnabled(false);
    frameWidth = 0;
    frameHeight = 0;
    outputPath->checkPath(QString(), false, false);
}

// The output path is checked first. Three w x h buffers are then allocated, and the work runs in a
// lambda called on the spot, whose early returns all fall through to one shared cleanup. The
// dialog is accepted only when the TIFF was written; any failure rejects, and so closes, it.
void calibFrameMaker::makeMasterFrame()
{
    const QStringList paths = listedPaths();
    const int n = paths.size();
    const QString output = outputPath->validDir(true);
    // A missing output name is reported before the busy state starts, and the dialog stays open.
    if (output.isEmpty()) {
        errorBox(this, tr("Please define the output file name."));
        return;
    }
    const int w = frameWidth, h = frameHeight;
    // Negative sizes clamp to zero. A count of 0 allocates nothing, so the lambda takes the
    // allocation-failure branch.
    const size_t count = size_t(std::max(w, 0)) * size_t(std::max(h, 0));
    float* sums = nullptr;
    uint16_t* dark = nullptr;
    uint16_t* frame = nullptr;
    if (!failAllocation && count > 0) {
        // sums and dark start zeroed, so without a master dark the subtraction works on zeros;
        // frame is left uninitialized.
        sums = static_cast<float*>(std::calloc(count, sizeof(float)));
        dark = static_cast<uint16_t*>(std::calloc(count, sizeof(uint16_t)));
        frame = static_cast<uint16_t*>(std::malloc(count * sizeof(uint16_t)));
    }
    // The bar has n+1 steps: one per frame through step, and the last set after cleanup.
    setBusy(true, n + 1);

    bool written = false;
    [&] {
        for (const QString& p : paths) {
            // A path not typed FITS or RAW ends the whole run with only a log line and no message
            // box.
            const int type = getFileType(p);
            if (type != FILETYPE_FITS && type != FILETYPE_RAW) {
                logMessage("%s: not a FITS or RAW file, '%s'\n", "makeMasterFrame", p.toLocal8Bit().constData());
                return;
            }
        }
        if (!sums || !dark || !frame) {
            logMessage("%s: memory allocation failed\n", "makeMasterFrame");
            return;
        }
        const QString darkPath = masterDarkPath->validDir(true);
        // A pipe would block the read, and the window with it: never opened.
        if (!darkPath.isEmpty() && !regularFileOrMissing(darkPath)) {
            errorBox(this, withReasonLine(tr("Failed to load: '%1'.").arg(darkPath),
                                          QStringLiteral("not a regular file")));
            return;
        }
        // A named master dark that does not exist is skipped silently, leaving the zeroed dark in
        // place.
        if (!darkPath.isEmpty() && fileExists(darkPath)) {
            imageLoader loader(nullptr);
            exifInfo_t info{};
            int dw = 0, dh = 0, bits = 0;
            // A master dark of another size would be subtracted misaligned.
            bool ok = getTIFFinfo(&loader, darkPath, &dw, &dh, &bits) != 0 && dw == w && dh == h;
            // frame serves as scratch space for the dark before it is copied into dark, because
            // the averaging also receives frame.
            ok = ok && loadTIFF(&loader, darkPath, frame, nullptr, nullptr, nullptr, &info, w, h, true) != 0;
            // Runs whether or not the load succeeded.
            freeExifStrips(&info);
            if (!ok) {
                errorBox(this, tr("Failed to load: '%1'.").arg(darkPath));
                return;
            }
            std::memcpy(dark, frame, count * sizeof(uint16_t));
        }
        QString failed;
        // step(i) moves the bar to i+1 once frame i is done.
        const auto step = [this](int i) {
            progress->setValue(i + 1);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
        // On failure, failed holds the path that could not be loaded.
        if (!averageCalibFrames(paths, w, h, dark, frame, sums, step, &failed)) {
            errorBox(this, tr("Failed to load: '%1'.").arg(failed));
            return;
        }
        imageSaver saver;
        // Saves frame as one 16-bit channel of w x h over the range 0 to 65535.
        if (failWrite || saveTIFF(&saver, output, nullptr, frame, w, h, 0.0, 65535.0, 2, 0, 300, false, 1) == 0) {
            errorBox(this, tr("Cannot write file: %1. You may not have the required permissions.<br><br>The unicode "
                              "characters in path or file name may also be the problem.")
                               .arg(output));
            return;
        }
        // Set before tagging, so a tagging problem cannot turn a written file into a rejected
        // dialog.
        written = true;
        exiftoolDaemon* tool = project ? project->exiftool : nullptr;
        if (tool) {
            const QString first = paths.first();
            // For FITS, the first file's header information is written as tags; for RAW, tags are
            // copied from the first file.
            if (getFileType(first) == FILETYPE_FITS) {
                imageLoader loader(nullptr);
                exifInfo_t info{};
                if (getFITSinfo(&loader, first, nullptr, nullptr, nullptr, nullptr, nullptr, &info))
                    tool->writeInfoTags(output, &info);
            } else {
                tool->copyTags(output, first, QString(), false, true, 300, true, true, false);
            }
        }
    }();

    // std::free ignores null, so this cleanup also holds after a skipped or failed allocation.
    std::free(sums);
    std::free(dark);
    std::free(frame);
    progress->setValue(n + 1);
    setBusy(false, 0);
    if (written)
        accept();
    else
        reject();
}
