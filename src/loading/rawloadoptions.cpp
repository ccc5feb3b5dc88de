// The RAW load-options dialog: construction and layout, preparing it for a
// photo, showing and hiding, the settings it keeps and how it ends.
#include "loading/rawloadoptions.h"
#include "loading/loaddialogparts.h"
#include "loading/importoptions.h"

#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/imageinfo.h"
#include "core/project.h"
#include "formats/raw_dcraw.h"
#include "formats/raw_libraw.h"
#include "loading/loadinglinks.h"
#include "loading/rawloadworkspace.h"
#include "widgets/colorpicker.h"
#include "widgets/histogramtool.h"
#include "widgets/numberspinbox.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/stylesheet.h"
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
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <QUrl>
#include <QThread>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Every persistent choice of the dialog is read from and written back to this one shared settings
// object.
programOptionsSettings* settings()
{
    return loadDialogSettings();
}

// When set, initialize treats the preview buffer as unallocatable and shows the out-of-memory box.
bool failPreviewAllocation = false;
// A non-null rectangle replaces the real screen area, both for the compact-layout decision and for
// placement.
QRect screenForTests;

QRect availableGeometryOf(QWidget* widget)
{
    if (!screenForTests.isNull())
        return screenForTests;
    return loadDialogScreenArea(widget);
}

// Marked here and translated at its point of use in acceptLoad, because a static initialiser
// cannot call tr.
const char* const brightnessWarning = QT_TRANSLATE_NOOP(
    "rawLoadOptions",
    "The extra options for RAW brightness correction (auto adjust brightness and highlights recovery) alter the "
    "photos in a way that they cannot be properly calibrated later on. You should not use these when processing a "
    "HDR sequence.");

// The camera presets of the mode list: item data and translated name.
struct cameraPreset_t {
    int data;
    const char* name;
};
// The data codes index the camera level table: showEvent checks toolInfo.wbLevels[d - 10 + 1] and
// hides a preset whose entry starts with zero, so Cloudy (13) checks entry 4.
const cameraPreset_t cameraPresets[] = {
    { 10, QT_TRANSLATE_NOOP("rawLoadOptions", "Measured") },
    { 11, QT_TRANSLATE_NOOP("rawLoadOptions", "Daylight") },
    { 13, QT_TRANSLATE_NOOP("rawLoadOptions", "Cloudy") },
    { 14, QT_TRANSLATE_NOOP("rawLoadOptions", "Tungsten") },
    { 15, QT_TRANSLATE_NOOP("rawLoadOptions", "Fluorescent") },
    { 16, QT_TRANSLATE_NOOP("rawLoadOptions", "Incandescent") },
    { 17, QT_TRANSLATE_NOOP("rawLoadOptions", "Flash") },
};

} // namespace

void rawLoadOptions::setPreviewAllocationFailureForTests(bool fail)
{
    failPreviewAllocation = fail;
}

void rawLoadOptions::setAvailableGeometryForTests(const QRect& area)
{
    screenForTests = area;
}

// Static, so it works without a dialog; initialize passes the preview size and the settings' DPI
// scale.
int rawLoadOptions::previewLevelCount(int width, int height, double scaleDPI)
{
    return loadPreviewLevelCount(width, height, scaleDPI);
}

// Builds the rich-text note about the decoder. For LibRAW it names its version and suggests DCRAW.
// Otherwise it names the DCRAW version, adds a download link only when downloadBase is non-empty,
// links the author's site and suggests LibRAW. Versions are HTML-escaped before insertion.
QString rawLoadOptions::decoderInfoText(bool useLibraw, const QString& dcrawVersion, const QString& librawVersion,
                                        const QString& downloadBase)
{
    const QString linkStyle = QStringLiteral(" style=\"color: #588058\"");
    if (useLibraw) {
        const QString open = QStringLiteral("a href=\"") + QLatin1String(librawSiteAddress) + "\"" + linkStyle;
        return adaptStyleSheet(tr("Brivalo uses <%1>LIBRAW</a> version <b>%2</b> for decoding the RAW images.")
                                   .arg(open, librawVersion.toHtmlEscaped())) +
               " <b>" + tr("You may also switch back to DCRAW - you can select it in the Program Options.") + "</b>";
    }
    QString text = tr("A RAW photo that does not load correctly is most likely from a camera that DCRAW version "
                      "<b>%1</b> does not support.")
                       .arg(dcrawVersion.toHtmlEscaped());
    if (!downloadBase.isEmpty()) {
        QString base = downloadBase;
        // Trailing slashes are stripped so exactly one slash precedes download; a base ending in
        // two slashes still gives one.
        while (base.endsWith('/'))
            base.chop(1);
        // The version is percent-encoded because it sits in a query string; the whole address is
        // then HTML-escaped for the attribute.
        const QString address = base + QStringLiteral("/download/dcraw?ver=") +
                                QString::fromLatin1(QUrl::toPercentEncoding(dcrawVersion));
        text += " " + tr("You can download the newest version <%1>here</a>.")
                          .arg(QStringLiteral("a href=\"") + address.toHtmlEscaped() + "\"" + linkStyle);
    }
    text += " " + tr("More about DCRAW on <%1>its author's web site</a>.")
                      .arg(QStringLiteral("a href=\"") + QLatin1String(dcrawAuthorAddress) + "\"" + linkStyle);
    return adaptStyleSheet(text) + " <b>" +
           tr("Please also try using LIBRAW instead - you can select it in the Program Options.") + "</b>";
}

// Order matters here: uiScaleFactor must be set before buildLayout reads it, and the histogram
// buffers exist before any preview can write them.
rawLoadOptions::rawLoadOptions(QWidget* parent, processingProject* project)
    : styledDialog(parent, false, true, true, true, true), project(project), parentWindow(parent)
{
    setWindowTitle(tr("Load RAW image"));
    titleLabel->setText(windowTitle());
    setModal(true);
    uiScaleFactor = uiScale();
    allocPreviewHistograms(histograms);
    // The DCRAW version is read on the thread pool so construction does not wait for the external
    // decoder; knownDcrawVersion and dcrawVersionNow collect it later.
    dcrawVersionRead = QtConcurrent::run(getDcrawVersion);
    librawVersion = getLibrawVersion();
    buildLayout();
    // Set after the layout is built; initialize overwrites it with each photo's own value.
    autoRotate = true;
    adjustSize();
}

// Non-blocking: returns an empty string until the background read has finished, then caches the
// result.
QString rawLoadOptions::knownDcrawVersion()
{
    if (dcrawVersion.isEmpty() && dcrawVersionRead.isFinished())
        dcrawVersion = dcrawVersionRead.result();
    return dcrawVersion;
}

// Blocking counterpart of knownDcrawVersion; initialize uses it because the decoder note needs the
// version text.
QString rawLoadOptions::dcrawVersionNow()
{
    // The read ends within the decoder's time limit (it is killed then).
    if (dcrawVersion.isEmpty())
        dcrawVersion = dcrawVersionRead.result();
    return dcrawVersion;
}

// The version read holds nothing of the dialog, so the dialog does not wait
// for it here; the thread pool lets it finish.
rawLoadOptions::~rawLoadOptions()
{
    // Any running preview is awaited before the buffers it writes are freed.
    closing = true;
    waitForPreview();
    freeBuffers();
    freePreviewHistograms(histograms);
}

// Creates every control and arranges them in one of two layouts chosen by screen height. It then
// connects the option controls to the auto-preview path. Shared builders add the photo row,
// white-balance controls, preview controls and end buttons as members of this dialog.
void rawLoadOptions::buildLayout()
{
    const double s = uiScaleFactor;
    const int maxColumn = int(320 * s);
    // Compact when 800 * s reaches the available height. At scale 1, a screen 768 pixels high
    // gives the compact layout and one 1080 pixels high does not.
    compactLayout = 800 * s >= availableGeometryOf(parentWindow).height();
    programOptionsSettings* o = settings();

    QWidget* flipRowWidget = buildPhotoRow(this, maxColumn, 3);

    // White balance.
    buildWhiteBalanceGroup(this, maxColumn);
    whiteBalanceMode = new QComboBox(whiteBalanceGroup);
    // The translated names say DCRAW and are rewritten to the decoder in use, so one translation
    // serves both decoders.
    const QString decoderName = o->loadRAWUseLibraw ? QStringLiteral("LibRAW") : QStringLiteral("DCRAW");
    whiteBalanceMode->addItem(tr("As shot"), 0);
    whiteBalanceMode->addItem(tr("DCRAW automatic (whole image)").replace("DCRAW", decoderName), 1);
    whiteBalanceMode->addItem(tr("DCRAW automatic (selection)").replace("DCRAW", decoderName), 2);
    for (const cameraPreset_t& p : cameraPresets)
        whiteBalanceMode->addItem(tr("Camera") + " - " + tr(p.name), p.data);
    buildWhiteBalanceControls(this, whiteBalanceMode);

    // Noise filtering.
    noiseGroup = new QGroupBox(tr("Noise filtering"), this);
    noiseGroup->setCheckable(true);
    noiseGroup->setChecked(true);
    noiseGroup->setMaximumWidth(maxColumn);
    wavelet = new slider(noiseGroup, QString(), 6, 0, 0, 1.0, 20.0, 2.0, 1.0, QString(), 1);
    median = new slider(noiseGroup, QString(), 6, 0, 0, 0.0, 5.0, 1.0, 1.0, QString(), 1);
    auto* noiseGrid = new QGridLayout(noiseGroup);
    noiseGrid->addWidget(new QLabel(tr("Wavelet denoising") + ":", noiseGroup), 0, 0);
    noiseGrid->addWidget(wavelet, 0, 1);
    noiseGrid->addWidget(new QLabel(tr("Median filter") + ":", noiseGroup), 1, 0);
    noiseGrid->addWidget(median, 1, 1);

    // Output colour space.
    colorSpaceGroup = new QGroupBox(tr("Output color space"), this);
    colorSpaceGroup->setMaximumWidth(maxColumn);
    colorSpace = new QComboBox(colorSpaceGroup);
    colorSpace->addItem("sRGB", 1);
    colorSpace->addItem("Adobe RGB", 2);
    colorSpace->addItem("Wide Gamut", 3);
    colorSpace->addItem("Pro Photo", 4);
    colorSpace->addItem("ACES 2065-1", 5);
    colorSpace->addItem("DCI-P3", 7);
    auto* colorRow = new QHBoxLayout(colorSpaceGroup);
    colorRow->addWidget(new QLabel(tr("Convert to") + ":", colorSpaceGroup));
    colorRow->addWidget(colorSpace, 1);

    // Other options.
    otherOptionsGroup = new QGroupBox(tr("Other options"), this);
    otherOptionsGroup->setCheckable(true);
    otherOptionsGroup->setChecked(true);
    otherOptionsGroup->setMaximumWidth(maxColumn);
    brightness = new slider(otherOptionsGroup, QString(), 6, 0, 2, 0.1, 10.0, 1.0, 0.01, QString(), 1);
    contrast = new slider(otherOptionsGroup, QString(), 6, 0, 2, 0.8, 2.0, 1.0, 0.01, QString(), 1);
    auto* note = new QLabel(tr("Recommended only for single RAW photo enhancement") + ":", otherOptionsGroup);
    note->setStyleSheet(adaptStyleSheet(QStringLiteral("QLabel { color: #777777; }")));
    note->setWordWrap(true);
    // Room for the two lines it wraps to in the narrow column.
    note->setMinimumHeight(2 * note->fontMetrics().lineSpacing() + 2);
    autoBrightness = new QCheckBox(tr("Auto adjust brightness"), otherOptionsGroup);
    recoverHighlights = new QCheckBox(tr("Recover highlights"), otherOptionsGroup);
    auto* otherGrid = new QGridLayout(otherOptionsGroup);
    otherGrid->addWidget(new QLabel(tr("Brightness") + ":", otherOptionsGroup), 0, 0);
    otherGrid->addWidget(brightness, 0, 1);
    otherGrid->addWidget(new QLabel(tr("Contrast") + ":", otherOptionsGroup), 1, 0);
    otherGrid->addWidget(contrast, 1, 1);
    otherGrid->addWidget(note, 2, 0, 1, 2);
    otherGrid->addWidget(autoBrightness, 3, 0, 1, 2);
    otherGrid->addWidget(recoverHighlights, 4, 0, 1, 2);

    // Calibration frames.
    buildCalibFrameGroup(&darkFrame, tr("Dark frame"), 5, false, this);
    buildCalibFrameGroup(&flatFrame, tr("Flat frame"), 5, false, this);
    // The frame groups get the same column width cap as the other groups.
    for (calibFrame_t* f : { &darkFrame, &flatFrame })
        f->group->setMaximumWidth(maxColumn);

    QWidget* previewRowWidget = buildPreviewControls(this, maxColumn);

    decoderLabel = new QLabel(this);
    decoderLabel->setTextFormat(Qt::RichText);
    decoderLabel->setOpenExternalLinks(true);
    // Narrower in the compact layout, where 640 pixels would push the dialog
    // past a small screen's width.
    decoderLabel->setFixedWidth(compactLayout ? int(400 * s) : 640);
    decoderLabel->setWordWrap(true);
    sameSettingsCheck =
        new QCheckBox(tr("Use the same settings for the remaining RAW images in the currently loaded sequence"), this);
    sameSettingsCheck->setChecked(true);
    buildEndButtons(this);

    // The left column.
    auto* left = new QVBoxLayout();
    left->addWidget(otherImages);
    left->addWidget(flipRowWidget);
    left->addSpacing(compactLayout ? 0 : 15);
    // The compact layout moves the six groups into two tab widgets of three each. Tab labels take
    // over the titles, so plain groups lose theirs. Checkable groups are retitled Enabled, because
    // their checkbox lives in the title.
    if (compactLayout) {
        firstTabs = new QTabWidget(this);
        firstTabs->setMaximumWidth(maxColumn);
        secondTabs = new QTabWidget(this);
        secondTabs->setMaximumWidth(maxColumn);
        // Three tabs share the narrow column: shortened titles, no scrolling.
        for (QTabWidget* t : { firstTabs, secondTabs }) {
            t->setUsesScrollButtons(false);
            t->setElideMode(Qt::ElideRight);
        }
        for (QGroupBox* g : { whiteBalanceGroup, noiseGroup, colorSpaceGroup })
            firstTabs->addTab(g, g->title());
        for (QGroupBox* g : { otherOptionsGroup, darkFrame.group, flatFrame.group })
            secondTabs->addTab(g, g->title());
        whiteBalanceGroup->setTitle(QString());
        colorSpaceGroup->setTitle(QString());
        for (QGroupBox* g : { noiseGroup, otherOptionsGroup, darkFrame.group, flatFrame.group })
            g->setTitle(tr("Enabled"));
        for (QGroupBox* g :
             { whiteBalanceGroup, noiseGroup, colorSpaceGroup, otherOptionsGroup, darkFrame.group, flatFrame.group }) {
            g->setFlat(true);
            // The group only: the controls inside keep their own look.
            g->setStyleSheet(QStringLiteral("QGroupBox { background: transparent; }"));
        }
        firstTabs->setCurrentIndex(0);
        secondTabs->setCurrentIndex(0);
        left->addWidget(firstTabs);
        left->addWidget(secondTabs);
    } else {
        left->addWidget(whiteBalanceGroup);
        left->addWidget(noiseGroup);
        left->addWidget(otherOptionsGroup);
        left->addWidget(darkFrame.group);
        left->addWidget(flatFrame.group);
    }
    left->addWidget(histogram);
    left->addWidget(previewRowWidget);
    // In the compact layout the colour-space group already sits on the first tab, so it is added
    // here only in the wide layout.
    if (!compactLayout)
        left->addWidget(colorSpaceGroup);
    left->addStretch(1);

    // The right column holds the zoomable workspace where the preview is drawn.
    QVBoxLayout* right = makePreviewColumn(workspace, zoom);

    auto* columns = new QHBoxLayout();
    columns->addLayout(left);
    columns->addSpacing(15);
    columns->addLayout(right, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addWidget(decoderLabel);
    bottom->addSpacing(20);
    bottom->addStretch(1);
    bottom->addWidget(sameSettingsCheck);
    bottom->addSpacing(20);
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);

    setLoadDialogLayout(this, s, columns, bottom);

    // Wiring.
    connectSharedControls(this);
    // A mode change enables or disables the manual controls and may start a preview, through
    // whiteBalanceToggled.
    connect(whiteBalanceMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &rawLoadOptions::whiteBalanceToggled);
    // Every option change funnels into previewIfAutoSlot, which previews only when auto preview is
    // on.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{ flipHorizontal, flipVertical, autoBrightness,
                                                                       recoverHighlights })
        connect(b, &QAbstractButton::clicked, this, &rawLoadOptions::previewIfAutoSlot);
    // clicked fires only on user action, so setChecked calls elsewhere do not start previews
    // through this connection.
    for (QGroupBox* g : { noiseGroup, otherOptionsGroup })
        connect(g, &QGroupBox::clicked, this, &rawLoadOptions::previewIfAutoSlot);
    for (slider* sl : { temperature, tint, wavelet, median, brightness, contrast })
        connect(sl, &slider::valueChanged, this, &rawLoadOptions::previewIfAutoSlot);
}

// ---------------------------------------------------------------- one photo

void rawLoadOptions::initialize(const QStringList& fileList, const QString& path, int fullW, int fullH, int previewW,
                                int previewH, bool colorSpaceSelectable, bool rotate, bool reduced)
{
    // Waits first, because a running preview writes into the buffers this method frees and
    // reallocates.
    waitForPreview();
    programOptionsSettings* o = settings();
    autoRotate = rotate;
    files = fileList;
    currentPath = path;
    fullWidth = fullW;
    fullHeight = fullH;
    // The calibration size starts as the full size; fillLoadOptions reports it whenever a dark or
    // flat frame is used.
    calibrationWidth = fullW;
    calibrationHeight = fullH;
    previewWidth = previewW;
    previewHeight = previewH;
    reducedSize = reduced;
    colorSpace->setEnabled(colorSpaceSelectable);

    fillPhotoList(this);

    // A new photo gets new buffers; a failed one is reported and left empty.
    freeBuffers();
    auto outOfMemory = [this]() {
        styledMessageBox box(this, styledMessageBox::Error, tr("Not enough memory!"), styledMessageBox::Ok);
        box.exec();
    };
    // The level count depends on the preview size and DPI scale. The preview is 8-bit with three
    // channels; each calibration frame is a full-size, one-channel 16-bit buffer.
    const int levels = previewLevelCount(previewWidth, previewHeight, o->scaleDPI);
    // Each buffer is checked on its own. A non-positive size or a failed allocation frees that
    // buffer and shows the message, so up to three messages can appear while initialize carries
    // on.
    if (failPreviewAllocation || previewWidth <= 0 || previewHeight <= 0 ||
        !allocPyramid(&previewBuffer, previewWidth, previewHeight, levels, pyramidTypeU8, 3)) {
        freePyramid(&previewBuffer);
        outOfMemory();
    }
    if (fullWidth <= 0 || fullHeight <= 0 || !allocPyramid(&flatFrameBuffer, fullWidth, fullHeight, 1, pyramidTypeU16, 1)) {
        freePyramid(&flatFrameBuffer);
        outOfMemory();
    }
    if (fullWidth <= 0 || fullHeight <= 0 || !allocPyramid(&darkFrameBuffer, fullWidth, fullHeight, 1, pyramidTypeU16, 1)) {
        freePyramid(&darkFrameBuffer);
        outOfMemory();
    }

    // Removes the previous photo from the workspace.
    workspace->clearImage();

    // The text is built for both decoders, but the label is hidden when DCRAW is in use.
    decoderLabel->setText(decoderInfoText(o->loadRAWUseLibraw, dcrawVersionNow(), librawVersion,
                                          QString::fromUtf8(decoderDownloadBase)));
    if (!o->loadRAWUseLibraw)
        decoderLabel->hide();

    prepareFrameFolders(this, o->loadRAWLastDarkFolder, o->loadRAWLastFlatFolder);

    // Frames chosen for the previous photo are dropped.
    clearDarkFrame();
    clearFlatFrame();

    // The compact layout uses a 9-pixel font times the UI scale, for example 13.5 px at scale 1.5.
    if (compactLayout)
        decoderLabel->setStyleSheet(adaptStyleSheet(
            QStringLiteral("QLabel { color: #777777; font-size: %1px}").arg(QString::number(9 * uiScaleFactor, 'g', 6))));
    else
        decoderLabel->setStyleSheet(adaptStyleSheet(QStringLiteral("QLabel { color: #777777; }")));
}

void rawLoadOptions::freeBuffers()
{
    // Awaits any preview before the shared helper frees the buffers, whichever of the destructor
    // or initialize calls first.
    waitForPreview();
    freeDialogBuffers(this);
}

// ---------------------------------------------------------------- show, hide, close

void rawLoadOptions::setWhiteBalanceControlsEnabled(bool on)
{
    // Sample row, temperature and tint apply only to the as-shot mode; callers pass whether the
    // mode is 0.
    sampleRow->setEnabled(on);
    temperature->setEnabled(on);
    tint->setEnabled(on);
}

// Aligns the manual controls and the eyedropper with the mode's data. Mode 2 turns the eyedropper
// on and every other mode turns it off.
void rawLoadOptions::applyModeToControls()
{
    const int mode = whiteBalanceMode->currentData().toInt();
    setWhiteBalanceControlsEnabled(mode == 0);
    if (mode == 2)
        emit eyedropperEnabled(true, true);
    else
        emit eyedropperEnabled(false, false);
}

void rawLoadOptions::updateMetadataLabels()
{
    showPhotoExposure(exposureLabel, isoLabel, apertureLabel, photoInfo);
}

void rawLoadOptions::updateHistogramDisplay()
{
    showPreviewHistograms(histogram, histograms);
}

void rawLoadOptions::showEvent(QShowEvent* event)
{
    // Only a show the program requests, not a spontaneous one from the window system, reloads the
    // saved settings and redoes placement. Every show reapplies the mode and the exposure labels.
    const bool own = !event->spontaneous();
    programOptionsSettings* o = settings();
    if (own) {
        beginDialogShow(this);
        {
            // Signals are blocked while saved values load, so none of them starts a preview or a
            // reset.
            const QSignalBlocker b1(otherOptionsGroup), b2(recoverHighlights), b3(autoBrightness), b4(brightness),
                b5(contrast), b6(noiseGroup), b7(wavelet), b8(median), b9(whiteBalanceMode);
            otherOptionsGroup->setChecked(o->loadRAWOther);
            recoverHighlights->setChecked(o->loadRAWRecoverHighlights);
            autoBrightness->setChecked(o->loadRAWAutoBrighten);
            brightness->setValue(o->loadRAWBrightness);
            contrast->setValue(o->loadRAWContrast);
            noiseGroup->setChecked(o->loadRAWNoiseFilter);
            wavelet->setValue(o->loadRAWNoiseFilterWavelet);
            median->setValue(o->loadRAWNoiseFilterMedian);
            // Only modes 0 and 1 are restored, and their data equals their index. A saved 2 or a
            // preset code falls back to index 0, and negative values clamp to 0.
            whiteBalanceMode->setCurrentIndex(o->loadRAWWhiteBalance < 2 ? std::max(0, o->loadRAWWhiteBalance) : 0);
            sameSettingsCheck->setChecked(o->loadRAWLoadAllWithTheSameSettings);
            autoPreview->setChecked(o->loadRAWAutoPreview);
            {
                const QSignalBlocker b10(temperature), b11(tint);
                temperature->setValue(o->loadRAWTemperature);
                tint->setValue(o->loadRAWTint);
            }
            eyedropper->setChecked(false);
            emit eyedropperEnabled(false, false);
        }
        // With colour management off the group is disabled and the choice is fixed to the first
        // entry.
        colorSpaceGroup->setEnabled(o->colorManagementEnabled);
        if (o->colorManagementEnabled)
            selectColorSpaceCode(o->loadRAWColorSpace);
        else
            colorSpace->setCurrentIndex(0);
        endDialogShow(this, availableGeometryOf(parentWindow));
        // Presets without camera levels are hidden in the drop-down list rather than removed, so
        // item indices stay fixed.
        auto* list = qobject_cast<QListView*>(whiteBalanceMode->view());
        for (int i = 0; i < whiteBalanceMode->count(); ++i) {
            const int d = whiteBalanceMode->itemData(i).toInt();
            if (d >= 10 && d <= 17 && list)
                list->setRowHidden(i, toolInfo.wbLevels[d - 10 + 1][0] == 0);
        }
    }
    styledDialog::showEvent(event);
    if (own)
        restoreWindowGeometry(QStringLiteral("LoadRAW/"));
    applyModeToControls();
    updateMetadataLabels();
}

void rawLoadOptions::hideEvent(QHideEvent* event)
{
    saveWindowGeometry(QStringLiteral("LoadRAW/"));
    styledDialog::hideEvent(event);
}

void rawLoadOptions::closeEvent(QCloseEvent* event)
{
    closeLoadDialog(this, event);
}

// ---------------------------------------------------------------- settings and controls

void rawLoadOptions::selectColorSpaceCode(int code)
{
    // An unknown code selects the first entry.
    const int index = colorSpace->findData(code);
    colorSpace->setCurrentIndex(index >= 0 ? index : 0);
}

int rawLoadOptions::colorSpaceChoice()
{
    // Returns 0 when there is no combo or no selection; otherwise returns the item's code.
    if (!colorSpace || colorSpace->currentIndex() < 0)
        return 0;
    return colorSpace->currentData(Qt::UserRole).toInt();
}

void rawLoadOptions::storeSettings()
{
    programOptionsSettings* o = settings();
    // The colour space is written only with colour management on, so the fixed first entry of a
    // disabled combo does not overwrite the saved choice.
    if (o->colorManagementEnabled)
        o->loadRAWColorSpace = colorSpace->currentData().toInt();
    o->loadRAWWhiteBalance = whiteBalanceMode->currentData().toInt();
    o->loadRAWTemperature = temperature->value();
    o->loadRAWTint = tint->value();
    o->loadRAWOther = otherOptionsGroup->isChecked();
    o->loadRAWRecoverHighlights = recoverHighlights->isChecked();
    o->loadRAWAutoBrighten = autoBrightness->isChecked();
    o->loadRAWBrightness = brightness->value();
    o->loadRAWContrast = contrast->value();
    o->loadRAWNoiseFilter = noiseGroup->isChecked();
    // Noise strengths are stored as integers, so fractions are truncated: 2.7 becomes 2.
    o->loadRAWNoiseFilterWavelet = int(wavelet->value());
    o->loadRAWNoiseFilterMedian = int(median->value());
    o->loadRAWLoadAllWithTheSameSettings = sameSettingsCheck->isChecked();
    o->loadRAWAutoPreview = autoPreview->isChecked();
    rememberFrameFolders(this, o->loadRAWLastDarkFolder, o->loadRAWLastFlatFolder);
}

// Gathers every decoder input into one struct. This covers the control values, the as-shot
// multipliers from askUser, the camera level table, the workspace sample area, and the full and
// preview demosaic choices.
rawDecoderChoices_t rawLoadOptions::decoderChoices()
{
    programOptionsSettings* o = settings();
    rawDecoderChoices_t c;
    c.temperature = temperature->value();
    c.tint = tint->value();
    for (int k = 0; k < 3; ++k)
        c.asShot[k] = asShotMultipliers[k];
    c.whiteBalance = whiteBalanceMode->currentData().toInt();
    // Copies the whole level table; the destination's sizeof sets the byte count.
    std::memcpy(c.cameraLevels, toolInfo.wbLevels, sizeof(c.cameraLevels));
    c.sampleX = workspace->area->samplePointX;
    c.sampleY = workspace->area->samplePointY;
    c.sampleSize = workspace->area->sampleSize;
    c.noiseFilter = noiseGroup->isChecked();
    c.wavelet = wavelet->value();
    c.median = median->value();
    c.colorManagement = o->colorManagementEnabled;
    c.colorSpace = colorSpace->currentData().toInt();
    c.autoRotate = autoRotate;
    c.otherOptions = otherOptionsGroup->isChecked();
    c.recoverHighlights = recoverHighlights->isChecked();
    c.autoBrightness = autoBrightness->isChecked();
    c.brightness = brightness->value();
    c.quality = o->loadRAWDemnosaicAlgorithm;
    c.previewQuality = o->loadRAWDemnosaicAlgorithmPreview;
    return c;
}

// Builds the arguments for one shot. The builder may fill shown, which colours the swatch; if it
// writes nothing, the swatch stays white.
QStringList rawLoadOptions::makeDcrawArguments(int shot, bool halfSize)
{
    double shown[3] = { 1.0, 1.0, 1.0 };
    const QStringList list = makeRawDecoderOptions(decoderChoices(), shot, halfSize, shown);
    swatch->setColors(QColor::fromRgbF(shown[0], shown[1], shown[2]), Qt::black, false);
    return list;
}

bool rawLoadOptions::isBrightnessCorrectionUsed()
{
    // True only when the other-options group is on and at least one of its two corrections is
    // checked.
    return otherOptionsGroup->isChecked() && (autoBrightness->isChecked() || recoverHighlights->isChecked());
}

// A saved selection mode, preset or negative value becomes as shot (0), and temperature and tint
// return to 1. Signals are blocked, so this reset starts no preview.
void rawLoadOptions::resetWhiteBalance()
{
    programOptionsSettings* o = settings();
    if (o->loadRAWWhiteBalance >= 2 || o->loadRAWWhiteBalance < 0)
        o->loadRAWWhiteBalance = 0;
    o->loadRAWTemperature = 1.0;
    o->loadRAWTint = 1.0;
    const QSignalBlocker b1(whiteBalanceMode), b2(temperature), b3(tint);
    whiteBalanceMode->setCurrentIndex(o->loadRAWWhiteBalance);
    temperature->setValue(1.0);
    tint->setValue(1.0);
}

void rawLoadOptions::applyWhiteBalanceMode()
{
    // Clears any sampled balance without previewing, then aligns the controls with the mode.
    colorAdjustResetSlot(false);
    applyModeToControls();
}

// i is the item index; 0 and 2 match the data of as shot and selection. For selection with auto
// preview off and no image shown, a preview runs anyway so there is something to sample.
void rawLoadOptions::whiteBalanceToggled(int i)
{
    setWhiteBalanceControlsEnabled(i == 0);
    if (i == 2) {
        if (autoPreview->isChecked() || workspace->area->imageShown)
            startPreviewIfAuto(sender());
        else
            previewSlot(false);
        emit eyedropperEnabled(true, true);
    } else {
        startPreviewIfAuto(sender());
        emit eyedropperEnabled(false, false);
    }
    // A shown image is redrawn through the workspace's timer.
    if (workspace->area->imageShown)
        workspace->redrawTimer->start();
}

void rawLoadOptions::startPreviewIfAuto(QObject* from)
{
    // Turning auto brightness on first resets manual brightness to 1; a preview follows only with
    // auto preview on.
    if (from == autoBrightness && autoBrightness->isChecked())
        brightness->setValue(1.0);
    if (autoPreview->isChecked())
        previewSlot(false);
}

void rawLoadOptions::previewIfAutoSlot()
{
    startPreviewIfAuto(sender());
}

void rawLoadOptions::previewOnceSlot(bool onShow)
{
    // Previews once: skipped when auto preview was just switched off or an image is already shown.
    if (sender() == autoPreview && !autoPreview->isChecked())
        return;
    if (workspace->area->imageShown)
        return;
    previewSlot(onShow);
}

void rawLoadOptions::previewOnceSlot()
{
    previewOnceSlot(false);
}

void rawLoadOptions::colorAdjustResetSlot(bool preview)
{
    // Resets the sampled balance through the shared helper; the no-argument slot previews
    // afterwards if auto preview is on.
    resetSampledWhiteBalance(this);
    if (preview)
        startPreviewIfAuto(sender());
}

void rawLoadOptions::colorAdjustResetSlot()
{
    colorAdjustResetSlot(true);
}

void rawLoadOptions::sampleModeChangedSlot()
{
    // The eyedropper's check state drives the first flag; unlike mode 2 in whiteBalanceToggled,
    // the second is false.
    emit eyedropperEnabled(eyedropper->isChecked(), false);
}

void rawLoadOptions::acquireSampleSlot()
{
    // Outside selection mode the sampled balance is cleared first; a preview then starts
    // regardless of auto preview.
    if (whiteBalanceMode->currentData().toInt() != 2) {
        setUpdatesEnabled(false);
        colorAdjustResetSlot(false);
    }
    previewSlot(false);
}

void rawLoadOptions::resetAll()
{
    // Restores defaults with signals blocked and repaints paused, then runs the side effects once.
    // It enables the manual controls, turns the eyedropper off, clears the sampled balance, and
    // starts at most one auto preview. Temperature and tint are not set directly here.
    setUpdatesEnabled(false);
    {
        const QSignalBlocker b1(colorSpace), b2(whiteBalanceMode), b3(noiseGroup), b4(wavelet), b5(median),
            b6(otherOptionsGroup), b7(autoBrightness), b8(recoverHighlights), b9(brightness), b10(contrast),
            b11(darkFrame.group), b12(flatFrame.group);
        colorSpace->setCurrentIndex(0);
        whiteBalanceMode->setCurrentIndex(0);
        noiseGroup->setChecked(false);
        wavelet->setValue(2.0);
        median->setValue(1.0);
        otherOptionsGroup->setChecked(false);
        autoBrightness->setChecked(false);
        recoverHighlights->setChecked(false);
        brightness->setValue(1.0);
        contrast->setValue(1.0);
        darkFrame.group->setChecked(false);
        flatFrame.group->setChecked(false);
    }
    setWhiteBalanceControlsEnabled(true);
    emit eyedropperEnabled(false, false);
    colorAdjustResetSlot(false);
    setUpdatesEnabled(true);
    startPreviewIfAuto(sender());
}

// ---------------------------------------------------------------- ending

void rawLoadOptions::acceptLoad()
{
    // A number field that refuses its input stops the accept.
    if (refusedNumberStopsAccept(this))
        return;
    // askUser sets photosInProject and resets it to -1 afterwards. Outside that, the project's
    // photo count is used, or 0 without a project.
    const int inProject = photosInProject >= 0 ? photosInProject : project ? project->photos.size() : 0;
    // The warning appears only when more than one photo is involved; one queued photo plus one in
    // the project already counts as 2.
    if (otherImages->count() + inProject > 1 && isBrightnessCorrectionUsed()) {
        styledMessageBox box(this, styledMessageBox::Warning,
                             tr(brightnessWarning) + "<br><br>" + tr("Do you want to continue anyway?"),
                             styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    // Settings are stored only once any warning has been accepted.
    storeSettings();
    currentPath.clear();
    accept();
}

void rawLoadOptions::rejectLoad()
{
    rejectLoadDialog(this);
}

void rawLoadOptions::reject()
{
    // Escape and the window's close button go the same way as the Cancel button.
    rejectLoad();
}

void rawLoadOptions::otherImageSelected(int index)
{
    choosePhoto(this, index);
}

void rawLoadOptions::waitForPreview()
{
    waitForPreviewIdle(this);
}

// ---------------------------------------------------------------- the project's source

void rawLoadOptions::fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options)
{
    // Contrast is copied only with the other-options group on; otherwise the field keeps what the
    // caller put there.
    if (otherOptionsGroup && otherOptionsGroup->isChecked() && contrast)
        options->rawContrast = contrast->value();
    options->rawFlipH = flipHorizontal && flipHorizontal->isChecked();
    options->rawFlipV = flipVertical && flipVertical->isChecked();
    copyCalibFrames(this, photo.path, &photo.exif, photo.isRaw, &options->rawFrames);
    // The frame size is recorded only when at least one frame was copied for this photo.
    if (options->rawFrames.dark || options->rawFrames.flat) {
        options->rawFrames.width = calibrationWidth;
        options->rawFrames.height = calibrationHeight;
    }
}

void rawLoadOptions::clearCalibFrames()
{
    clearDarkFrame();
    clearFlatFrame();
}

void rawLoadOptions::beginRawPhotos()
{
    applyWhiteBalanceMode();
}

int rawLoadOptions::askUser(const imageInfo_t& photo, const QStringList& queue, int width, int height,
                            int inProject, bool colorSpaceSelectable, bool showSameSettings)
{
    // photosInProject holds a count only while the dialog runs.
    photosInProject = inProject;
    photoInfo = photo.exif;
    // The strip pointers are cleared, so the dialog's copy refers to none of the photo's buffers.
    photoInfo.stripOffsets = photoInfo.stripByteCounts = nullptr;
    toolInfo = photo.toolInfo;
    const double green = photo.wbCamera[1];
    for (int k = 0; k < 3; ++k) {
        // Dividing by green normalises green to 1, so 2.0, 1.6, 1.2 becomes 1.25, 1, 0.75; a
        // non-positive green leaves all three at 1.
        asShotMultipliers[k] = green > 0.0 ? photo.wbCamera[k] / green : 1.0;
        daylightMultipliers[k] = photo.wbDaylight[k];
    }
    sameSettingsCheck->setVisible(showSameSettings);
    // The photo's half size serves as the preview size, and a resize factor above 1 marks the
    // photo as reduced.
    initialize(queue, photo.path, width, height, photo.halfWidth, photo.halfHeight, colorSpaceSelectable,
               photo.autoRotate, photo.resizeFactor > 1);
    const int result = execLoadOptionsDialog(this);
    photosInProject = -1;
    return result;
}

bool rawLoadOptions::sameSettingsForRemaining()
{
    return sameSettingsCheck->isChecked();
}

QStringList rawLoadOptions::decoderOptions(int shot)
{
    // Full-size arguments, since halfSize is false.
    return makeDcrawArguments(shot, false);
}
