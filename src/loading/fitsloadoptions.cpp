// The FITS load-options dialog: construction and layout, preparing it for a
// photo, showing and hiding, the settings it keeps and how it ends.
#include "loading/fitsloadoptions.h"
#include "loading/importoptions.h"
#include "loading/loaddialogparts.h"

#include "app/globals.h"
#include "app/icons.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/imageinfo.h"
#include "core/project.h"
#include "core/tonemap/tmtables.h"
#include "loading/previewworker.h"
#include "loading/rawloadworkspace.h"
#include "widgets/colorpicker.h"
#include "widgets/histogramtool.h"
#include "widgets/numberspinbox.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>


namespace {

// Every loadFITS* setting read or written in this file goes through this shared load-dialog
// settings object.
programOptionsSettings* settings()
{
    return loadDialogSettings();
}

// Test bit mask checked in initialize: bit 1 fails the preview pyramid, bit 2 the dark buffer and
// bit 4 the flat buffer.
int failAllocations = 0;

} // namespace

void fitsLoadOptions::setAllocationFailureForTests(int mask)
{
    failAllocations = mask;
}

int fitsLoadOptions::previewLevelCount(int w, int h, double pixelRatio)
{
    return loadPreviewLevelCount(w, h, pixelRatio);
}

// The histograms are allocated before buildLayout and freed last in the destructor.
fitsLoadOptions::fitsLoadOptions(QWidget* parent, processingProject* project)
    : styledDialog(parent, false, true, true, true, true), project(project), parentWindow(parent)
{
    setWindowTitle(tr("Load FITS image"));
    titleLabel->setText(windowTitle());
    setModal(true);
    uiScaleFactor = uiScale();
    allocPreviewHistograms(histograms);
    buildLayout();
    adjustSize();
}

// Waits for any running preview before freeing the buffers and histograms it may be using.
fitsLoadOptions::~fitsLoadOptions()
{
    closing = true;
    waitForPreview();
    freeBuffers();
    freePreviewHistograms(histograms);
}

void fitsLoadOptions::buildLayout()
{
    const double s = uiScaleFactor;
    const int maxColumn = int(320 * s);
    // The layout goes compact when the screen area is at most 800 scaled pixels high; at scale
    // 1.25 a 900-pixel-high area is compact.
    compactLayout = 800 * s >= loadDialogScreenArea(parentWindow).height();

    QWidget* flipRowWidget = buildPhotoRow(this, maxColumn, int(3 * s));

    // Mode.
    modeGroup = new QGroupBox(tr("Mode"), this);
    modeGroup->setMaximumWidth(maxColumn);
    modeCombo = new QComboBox(modeGroup);
    // The item data gives the mode value: 0 for black and white, 2 for colour. The Bayer pattern
    // box starts hidden.
    modeCombo->addItem(tr("Black & white"), 0);
    modeCombo->addItem(tr("Color"), 2);
    patternCombo = new QComboBox(modeGroup);
    patternCombo->addItem(QStringLiteral("RGGB"), 0);
    patternCombo->addItem(QStringLiteral("BGGR"), 1);
    patternCombo->addItem(QStringLiteral("GBRG"), 2);
    patternCombo->addItem(QStringLiteral("GRBG"), 3);
    patternCombo->hide();
    auto* modeRow = new QHBoxLayout(modeGroup);
    modeRow->addStretch(1);
    modeRow->addWidget(modeCombo);
    modeRow->addWidget(patternCombo);

    // White balance.
    buildWhiteBalanceGroup(this, maxColumn);
    buildWhiteBalanceControls(this, nullptr);

    // Levels.
    levelsGroup = new QGroupBox(this);
    levelsGroup->setMaximumWidth(maxColumn);
    blackPoint = new slider(levelsGroup, QString(), 6, 0, 3, 0.0, 0.999, 0.0, 0.001, QString(), 1);
    whitePoint = new slider(levelsGroup, QString(), 6, 0, 3, 0.0, 0.999, 0.0, 0.001, QString(), 1);
    gamma = new slider(levelsGroup, QString(), 6, 0, 3, 0.1, 5.0, 1.0, 0.001, QString(), 1);
    auto* levels = new QGridLayout(levelsGroup);
    levels->addWidget(new QLabel(tr("Black point") + ":", levelsGroup), 0, 0);
    levels->addWidget(blackPoint, 0, 1);
    levels->addWidget(new QLabel(tr("White point") + ":", levelsGroup), 1, 0);
    levels->addWidget(whitePoint, 1, 1);
    levels->addWidget(new QLabel(tr("Gamma") + ":", levelsGroup), 2, 0);
    levels->addWidget(gamma, 2, 1);

    // Calibration frames.
    buildCalibFrameGroup(&darkFrame, tr("Dark frame"), 6, true, this);
    buildCalibFrameGroup(&flatFrame, tr("Flat frame"), 6, true, this);
    // Both calibration groups are capped to the same column width as the other groups.
    for (calibFrame_t* f : { &darkFrame, &flatFrame })
        f->group->setMaximumWidth(maxColumn);

    QWidget* previewRowWidget = buildPreviewControls(this, maxColumn);

    // The word is replaced after translation, so the swap to FITS happens only where the
    // translated text still contains "RAW".
    sameSettingsCheck = new QCheckBox(
        tr("Use the same settings for the remaining RAW images in the currently loaded sequence").replace("RAW", "FITS"),
        this);
    buildEndButtons(this);

    auto* left = new QVBoxLayout();
    left->addWidget(otherImages);
    left->addWidget(flipRowWidget);
    left->addSpacing(compactLayout ? 0 : int(15 * s));
    left->addWidget(modeGroup);
    // On short screens the white-balance group moves into a tab. Its title moves to the tab, and
    // the group is flattened with a transparent background.
    if (compactLayout) {
        auto* tabs = new QTabWidget(this);
        tabs->setMaximumWidth(maxColumn);
        tabs->addTab(whiteBalanceGroup, whiteBalanceGroup->title());
        whiteBalanceGroup->setTitle(QString());
        whiteBalanceGroup->setFlat(true);
        whiteBalanceGroup->setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
        tabs->setCurrentIndex(0);
        left->addWidget(tabs);
    } else {
        left->addWidget(whiteBalanceGroup);
    }
    left->addWidget(levelsGroup);
    left->addWidget(darkFrame.group);
    left->addWidget(flatFrame.group);
    left->addWidget(histogram);
    left->addWidget(previewRowWidget);
    left->addStretch(1);

    QVBoxLayout* right = makePreviewColumn(workspace, zoom);

    auto* columns = new QHBoxLayout();
    columns->setSpacing(int(15 * s));
    columns->addLayout(left);
    columns->addLayout(right, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    bottom->addWidget(sameSettingsCheck);
    bottom->addSpacing(int(20 * s));
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);

    setLoadDialogLayout(this, s, columns, bottom);

    connectSharedControls(this);
    // Any change to the flips, mode, pattern, white balance or levels asks for a preview, which
    // runs only when auto-preview is checked.
    for (QPushButton* b : { flipHorizontal, flipVertical })
        connect(b, &QPushButton::clicked, this, &fitsLoadOptions::previewIfAutoSlot);
    for (QComboBox* c : { modeCombo, patternCombo })
        connect(c, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &fitsLoadOptions::previewIfAutoSlot);
    for (slider* sl : { temperature, tint, blackPoint, whitePoint, gamma })
        connect(sl, &slider::valueChanged, this, &fitsLoadOptions::previewIfAutoSlot);
    // This default is overwritten from the settings on each show the program itself starts.
    sameSettingsCheck->setChecked(true);
}

// ---------------------------------------------------------------- one photo

void fitsLoadOptions::initialize(const QStringList& names, const QString& name, int w, int h, bool rotate)
{
    // Waits first, so a preview still running never sees the names and buffers being replaced.
    waitForPreview();
    programOptionsSettings* o = settings();
    files = names;
    currentPath = name;
    width = w;
    height = h;
    autoRotate = rotate;
    fillPhotoList(this);

    freeBuffers();
    // A forced test failure, a non-positive size or a failed allocation frees any partial pyramid
    // and shows an error. initialize still carries on with the remaining steps.
    auto allocate = [&](pyramid_t* p, int levels, int failBit) {
        if ((failAllocations & failBit) != 0 || w <= 0 || h <= 0 ||
            !allocPyramid(p, w, h, levels, pyramidTypeU16, 3)) {
            freePyramid(p);
            styledMessageBox box(this, styledMessageBox::Error, tr("Not enough memory!"), styledMessageBox::Ok);
            box.exec();
        }
    };
    // The preview pyramid gets a level count derived from size and pixel ratio; the dark and flat
    // buffers get one level each.
    allocate(&previewBuffer, previewLevelCount(w, h, o->pixelRatio), 1);
    allocate(&darkFrameBuffer, 1, 2);
    allocate(&flatFrameBuffer, 1, 4);

    workspace->clearImage();

    prepareFrameFolders(this, o->loadFITSLastDarkFolder, o->loadFITSLastFlatFolder);

    // Clears any dark or flat frame chosen for a previous photo.
    clearDarkFrame();
    clearFlatFrame();
}

void fitsLoadOptions::freeBuffers()
{
    waitForPreview();
    freeDialogBuffers(this);
}

// ---------------------------------------------------------------- show, hide, close

void fitsLoadOptions::updateMetadataLabels()
{
    showPhotoExposure(exposureLabel, isoLabel, apertureLabel, photoInfo);
}

void fitsLoadOptions::updateHistogramDisplay()
{
    showPreviewHistograms(histogram, histograms);
}

void fitsLoadOptions::showEvent(QShowEvent* event)
{
    // Only a show the program starts, not a spontaneous one from the window system, reloads the
    // controls from settings and restores the geometry.
    const bool own = !event->spontaneous();
    programOptionsSettings* o = settings();
    if (own) {
        beginDialogShow(this);
        {
            // Blocking signals keeps each restored value from starting its own preview.
            const QSignalBlocker b1(blackPoint), b2(whitePoint), b3(gamma), b4(flipHorizontal), b5(flipVertical);
            flipHorizontal->setChecked(o->loadFITSFlipHorizontal);
            flipVertical->setChecked(o->loadFITSFlipVertical);
            blackPoint->setValue(o->loadFITSBlack);
            whitePoint->setValue(o->loadFITSWhite);
            gamma->setValue(o->loadFITSGamma);
            sameSettingsCheck->setChecked(o->loadFITSLoadAllWithTheSameSettings);
            autoPreview->setChecked(o->loadFITSAutoPreview);
        }
        endDialogShow(this, loadDialogScreenArea(parentWindow));
    }
    styledDialog::showEvent(event);
    if (own)
        restoreWindowGeometry(QStringLiteral("LoadFITS/"));
    updateMetadataLabels();
}

void fitsLoadOptions::hideEvent(QHideEvent* event)
{
    // Geometry is saved on every hide, including spontaneous ones.
    saveWindowGeometry(QStringLiteral("LoadFITS/"));
    styledDialog::hideEvent(event);
}

void fitsLoadOptions::closeEvent(QCloseEvent* event)
{
    closeLoadDialog(this, event);
}

// ---------------------------------------------------------------- settings and controls

void fitsLoadOptions::storeSettings()
{
    programOptionsSettings* o = settings();
    o->loadFITSFlipHorizontal = flipHorizontal->isChecked();
    o->loadFITSFlipVertical = flipVertical->isChecked();
    o->loadFITSBlack = blackPoint->value();
    o->loadFITSWhite = whitePoint->value();
    o->loadFITSGamma = gamma->value();
    o->loadFITSLoadAllWithTheSameSettings = sameSettingsCheck->isChecked();
    o->loadFITSAutoPreview = autoPreview->isChecked();
    rememberFrameFolders(this, o->loadFITSLastDarkFolder, o->loadFITSLastFlatFolder);
}

// Recomputes the multipliers from the current sliders on each call, into the member array. The
// returned pointer refers to that member, so its contents change on the next call. The kelvin
// result is discarded.
const double* fitsLoadOptions::getWhiteBalance(double* multipliers)
{
    int kelvin = 0;
    temperatureToMultipliers(wbMultipliers, &kelvin, temperature->value(), tint->value());
    if (multipliers != nullptr)
        for (int i = 0; i < 3; ++i)
            multipliers[i] = wbMultipliers[i];
    return wbMultipliers;
}

void fitsLoadOptions::previewIfAutoSlot()
{
    // Keeps black plus white below 1: the slider just moved keeps its value and the other is
    // clamped. Moving black to 0.6 while white is 0.5 sets white to 0.399. The blockers stop the
    // clamp from re-entering this slot.
    if (blackPoint->value() + whitePoint->value() >= 1.0) {
        const QSignalBlocker b1(blackPoint), b2(whitePoint);
        if (sender() == blackPoint)
            blackPoint->setValue(0.999 - whitePoint->value());
        else
            whitePoint->setValue(0.999 - blackPoint->value());
    }
    if (autoPreview->isChecked())
        previewSlot(false);
}

void fitsLoadOptions::previewOnceSlot(bool onShow)
{
    // Unchecking auto-preview never starts a preview, and nothing runs once an image is already
    // shown.
    if (sender() == autoPreview && !autoPreview->isChecked())
        return;
    if (workspace->area->imageShown)
        return;
    previewSlot(onShow);
}

void fitsLoadOptions::previewOnceSlot()
{
    previewOnceSlot(false);
}

// The flag lets callers reset without previewing and then preview once themselves.
void fitsLoadOptions::colorAdjustResetSlot(bool preview)
{
    resetSampledWhiteBalance(this);
    if (preview)
        previewIfAutoSlot();
}

void fitsLoadOptions::colorAdjustResetSlot()
{
    colorAdjustResetSlot(true);
}

void fitsLoadOptions::sampleModeChangedSlot()
{
    emit eyedropperEnabled(eyedropper->isChecked(), false);
}

void fitsLoadOptions::acquireSampleSlot()
{
    // Resets the sampled white balance without a preview, then runs exactly one preview.
    setUpdatesEnabled(false);
    colorAdjustResetSlot(false);
    previewSlot(false);
}

void fitsLoadOptions::resetAll()
{
    setUpdatesEnabled(false);
    {
        // With signals blocked, the five resets start no previews; one preview follows at the end,
        // only if auto-preview is on.
        const QSignalBlocker b1(blackPoint), b2(whitePoint), b3(gamma), b4(darkFrame.group), b5(flatFrame.group);
        blackPoint->setValue(0.0);
        whitePoint->setValue(0.0);
        gamma->setValue(1.0);
        darkFrame.group->setChecked(false);
        flatFrame.group->setChecked(false);
    }
    colorAdjustResetSlot(false);
    setUpdatesEnabled(true);
    previewIfAutoSlot();
}

// ---------------------------------------------------------------- ending

void fitsLoadOptions::acceptLoad()
{
    // A refused number keeps the dialog open and stores nothing.
    if (refusedNumberStopsAccept(this))
        return;
    storeSettings();
    currentPath.clear();
    accept();
}

void fitsLoadOptions::rejectLoad()
{
    rejectLoadDialog(this);
}

// Routes every rejection, such as Esc, through rejectLoad.
void fitsLoadOptions::reject()
{
    rejectLoad();
}

void fitsLoadOptions::otherImageSelected(int index)
{
    choosePhoto(this, index);
}

void fitsLoadOptions::waitForPreview()
{
    waitForPreviewIdle(this);
}

// ---------------------------------------------------------------- the project's source

void fitsLoadOptions::fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options)
{
    // Copies the current control values, not the stored settings, so the options match what the
    // user sees even if the settings were never stored.
    options->fitsBlack = blackPoint->value();
    options->fitsWhite = whitePoint->value();
    options->fitsGamma = gamma->value();
    getWhiteBalance(options->fitsWhiteBalance);
    options->fitsFlipH = flipHorizontal->isChecked();
    options->fitsFlipV = flipVertical->isChecked();
    // The calibration frames are resolved against this photo's own path, exif data and FITS flag.
    copyCalibFrames(this, photo.path, &photo.exif, photo.isFits, &options->fitsFrames);
}

void fitsLoadOptions::clearCalibFrames()
{
    clearDarkFrame();
    clearFlatFrame();
}
