// The FITS load-options dialog: construction and layout, preparing it for a
// photo, showing and hiding, the settings it keeps and how it ends.
#include "loading/fitsloadoptions.h"
#include "loading/importoptions.h"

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
#include "widgets/pathedit.h"
#include "widgets/screens.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The settings record, or one with the defaults when the program has none.
programOptionsSettings* settings()
{
    if (globalOptions)
        return globalOptions;
    static std::unique_ptr<programOptionsSettings> fallback;
    if (!fallback)
        fallback = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
    return fallback.get();
}

int failAllocations = 0;

QRect availableGeometryOf(QWidget* widget)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int index = screenIndexOfWidget(widget);
    QScreen* screen = index >= 0 && index < screens.size() ? screens.at(index) : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

} // namespace

void fitsLoadOptions::setAllocationFailureForTests(int mask)
{
    failAllocations = mask;
}

int fitsLoadOptions::previewLevelCount(int w, int h, double pixelRatio)
{
    int longer = std::max(w, h);
    const double limit = 300.0 * pixelRatio;
    int k = 0;
    do {
        longer /= 2;
        ++k;
    } while (longer > limit);
    return std::min(k, 16);
}

fitsLoadOptions::fitsLoadOptions(QWidget* parent, processingProject* project)
    : styledDialog(parent, false, true, true, true, true), project(project), parentWindow(parent)
{
    setWindowTitle(tr("Load FITS image"));
    titleLabel->setText(windowTitle());
    setModal(true);
    uiScaleFactor = uiScale();
    for (double*& h : histograms)
        h = static_cast<double*>(std::calloc(2048, sizeof(double)));
    buildLayout();
    adjustSize();
}

fitsLoadOptions::~fitsLoadOptions()
{
    closing = true;
    waitForPreview();
    freeBuffers();
    for (double*& h : histograms) {
        std::free(h);
        h = nullptr;
    }
}

void fitsLoadOptions::buildLayout()
{
    const double s = uiScaleFactor;
    const int maxColumn = int(320 * s);
    compactLayout = 800 * s >= availableGeometryOf(parentWindow).height();

    otherImages = new QComboBox(this);
    otherImages->setProperty("strong", "true");

    exposureLabel = new QLabel(this);
    isoLabel = new QLabel(this);
    apertureLabel = new QLabel(this);
    for (QLabel* l : { exposureLabel, isoLabel, apertureLabel })
        l->setProperty("exifLabel", true);
    exposureLabel->ensurePolished();
    const int labelHeight = exposureLabel->sizeHint().height();
    auto flipButton = [&](const char* icon, const QString& tip) {
        auto* b = new QPushButton(this);
        b->setIcon(makeIcon(QLatin1String(icon)));
        b->setToolTip(tip);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));
        b->setFixedSize(int(17 * s), labelHeight);
        b->setIconSize(QSize(int(10.2 * s), int(0.6 * labelHeight)));
        return b;
    };
    flipHorizontal = flipButton(":/resources/flip_horizontal.png", tr("Horizontal flip"));
    flipVertical = flipButton(":/resources/flip_vertical.png", tr("Vertical flip"));
    auto* flipRowWidget = new QWidget(this);
    flipRowWidget->setMaximumWidth(maxColumn);
    auto* flipRow = new QHBoxLayout(flipRowWidget);
    flipRow->setContentsMargins(0, 0, 0, 0);
    flipRow->setSpacing(int(3 * s));
    flipRow->addWidget(flipHorizontal);
    flipRow->addWidget(flipVertical);
    flipRow->addStretch(1);
    flipRow->addWidget(exposureLabel);
    flipRow->addWidget(isoLabel);
    flipRow->addWidget(apertureLabel);

    // Mode.
    modeGroup = new QGroupBox(tr("Mode"), this);
    modeGroup->setMaximumWidth(maxColumn);
    modeCombo = new QComboBox(modeGroup);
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
    whiteBalanceGroup = new QGroupBox(tr("White balance"), this);
    whiteBalanceGroup->setMinimumWidth(int(290 * s));
    whiteBalanceGroup->setMaximumWidth(maxColumn);
    sampleRow = new QWidget(whiteBalanceGroup);
    sampleRow->setObjectName("sampleRow");
    sampleRow->setStyleSheet(QStringLiteral("QWidget#sampleRow { background: transparent; }"));
    auto* sampleLayout = new QHBoxLayout(sampleRow);
    sampleLayout->setContentsMargins(0, 0, 0, 0);
    sampleLayout->setSpacing(3);
    const int rowHeight = QDoubleSpinBox().sizeHint().height();
    eyedropper = new QPushButton(sampleRow);
    eyedropper->setCheckable(true);
    eyedropper->setIcon(makeIcon(QStringLiteral(":/resources/eyedropper.png")));
    eyedropper->setToolTip("<html>" +
                           tr("Use it to take a sample from the image. The point that should become neutral (gray) "
                              "should be selected. The temperature and tint settings will be automatically adjusted.") +
                           "</html>");
    const int eyedropperWidth = int(20 * s + 0.5);
    eyedropper->setFixedSize(eyedropperWidth, rowHeight);
    swatch = new colorSample();
    swatch->setParent(sampleRow);
    swatch->setProperty("myFrame", true);
    swatch->setFixedSize(int(eyedropperWidth * 1.6), rowHeight);
    swatch->setColors(Qt::white, Qt::black, false);
    colorReset = new QPushButton(sampleRow);
    colorReset->setIcon(makeIcon(QStringLiteral(":/resources/default_m.png")));
    colorReset->setFixedSize(int(17 * s + 0.5), rowHeight);
    sampleLayout->addWidget(new QLabel(tr("White balance (sample)") + ":", sampleRow));
    sampleLayout->addStretch(1);
    sampleLayout->addWidget(eyedropper);
    sampleLayout->addWidget(swatch);
    sampleLayout->addWidget(colorReset);
    temperature = new slider(whiteBalanceGroup, QString(), 6, 0, 3, 0.0, 2.0, 1.0, 0.001, "Temperature", 10);
    tint = new slider(whiteBalanceGroup, QString(), 6, 0, 3, 0.0, 2.0, 1.0, 0.001, "Tint", 10);
    auto* wbLayout = new QVBoxLayout(whiteBalanceGroup);
    wbLayout->addWidget(sampleRow);
    wbLayout->addWidget(temperature);
    wbLayout->addWidget(tint);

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
    for (calibFrame_t* f : { &darkFrame, &flatFrame })
        f->group->setMaximumWidth(maxColumn);

    histogram = new histogramTool(true);
    histogram->setParent(this);
    histogram->setMaximumWidth(maxColumn);

    resetButton = new QPushButton(tr("Reset"), this);
    autoPreview = new QCheckBox(tr("Auto preview"), this);
    previewButton = new QPushButton(tr("Preview"), this);
    auto* previewRowWidget = new QWidget(this);
    previewRowWidget->setMaximumWidth(maxColumn);
    auto* previewRow = new QHBoxLayout(previewRowWidget);
    previewRow->setContentsMargins(0, 0, 0, 0);
    previewRow->addWidget(resetButton);
    previewRow->addStretch(1);
    previewRow->addWidget(autoPreview);
    previewRow->addWidget(previewButton);

    workspace = new rawLoadWorkspace(this);
    zoom = new zoomWidget(tr("Zoom") + ":", false, this);
    zoom->setMaximumWidth(int(350 * s));
    workspace->zoomControl = zoom;

    sameSettingsCheck = new QCheckBox(
        tr("Use the same settings for the remaining RAW images in the currently loaded sequence").replace("RAW", "FITS"),
        this);
    okButton = new QPushButton("OK", this);
    okButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    cancelButton = new QPushButton(tr("Cancel"), this);

    auto* left = new QVBoxLayout();
    left->addWidget(otherImages);
    left->addWidget(flipRowWidget);
    left->addSpacing(compactLayout ? 0 : int(15 * s));
    left->addWidget(modeGroup);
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

    auto* right = new QVBoxLayout();
    right->addWidget(workspace, 1);
    auto* zoomRow = new QHBoxLayout();
    zoomRow->addStretch(1);
    zoomRow->addWidget(zoom);
    right->addLayout(zoomRow);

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

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(8 * s), int(8 * s), int(8 * s), int(8 * s));
    layout->addLayout(columns, 1);
    layout->addLayout(bottom);

    connect(otherImages, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &fitsLoadOptions::otherImageSelected);
    for (QPushButton* b : { flipHorizontal, flipVertical })
        connect(b, &QPushButton::clicked, this, &fitsLoadOptions::previewIfAutoSlot);
    for (QComboBox* c : { modeCombo, patternCombo })
        connect(c, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &fitsLoadOptions::previewIfAutoSlot);
    connect(eyedropper, &QPushButton::clicked, this, &fitsLoadOptions::sampleModeChangedSlot);
    connect(colorReset, &QPushButton::clicked, this, QOverload<>::of(&fitsLoadOptions::colorAdjustResetSlot));
    for (slider* sl : { temperature, tint, blackPoint, whitePoint, gamma })
        connect(sl, &slider::valueChanged, this, &fitsLoadOptions::previewIfAutoSlot);
    connect(darkFrame.group, &QGroupBox::clicked, this, &fitsLoadOptions::setDarkFrame);
    connect(flatFrame.group, &QGroupBox::clicked, this, &fitsLoadOptions::setFlatFrame);
    connect(darkFrame.path, &pathEdit::changed, this, QOverload<>::of(&fitsLoadOptions::calibFramePathChanged));
    connect(flatFrame.path, &pathEdit::changed, this, QOverload<>::of(&fitsLoadOptions::calibFramePathChanged));
    connect(darkFrame.make, &QPushButton::clicked, this, &fitsLoadOptions::openCalibFarmeMaker);
    connect(flatFrame.make, &QPushButton::clicked, this, &fitsLoadOptions::openCalibFarmeMaker);
    connect(resetButton, &QPushButton::clicked, this, &fitsLoadOptions::resetAll);
    connect(autoPreview, &QCheckBox::clicked, this, QOverload<>::of(&fitsLoadOptions::previewOnceSlot));
    connect(previewButton, &QPushButton::clicked, this, QOverload<>::of(&fitsLoadOptions::previewSlot));
    connect(okButton, &QPushButton::clicked, this, &fitsLoadOptions::acceptLoad);
    connect(cancelButton, &QPushButton::clicked, this, &fitsLoadOptions::rejectLoad);

    connect(this, &fitsLoadOptions::eyedropperEnabled, workspace, &rawLoadWorkspace::enableEyedropper);
    connect(workspace, &rawLoadWorkspace::acquireSample, this, &fitsLoadOptions::acquireSampleSlot);
    connect(workspace, &rawLoadWorkspace::clicked, this, QOverload<>::of(&fitsLoadOptions::previewOnceSlot));
    connect(workspace, &rawLoadWorkspace::wheelChanged, zoom, &zoomWidget::incDecZoom);
    connect(zoom, &zoomWidget::zoomChanged, workspace, &rawLoadWorkspace::setScale);
    sameSettingsCheck->setChecked(true);
}

// ---------------------------------------------------------------- one photo

void fitsLoadOptions::initialize(const QStringList& names, const QString& name, int w, int h, bool rotate)
{
    waitForPreview();
    programOptionsSettings* o = settings();
    files = names;
    currentPath = name;
    width = w;
    height = h;
    autoRotate = rotate;
    {
        const QSignalBlocker block(otherImages);
        otherImages->clear();
        for (const QString& f : files)
            otherImages->addItem(getFileName(f));
        currentIndex = files.indexOf(currentPath);
        otherImages->setCurrentIndex(currentIndex);
    }

    freeBuffers();
    auto allocate = [&](pyramid_t* p, int levels, int failBit) {
        if ((failAllocations & failBit) != 0 || w <= 0 || h <= 0 ||
            !allocPyramid(p, w, h, levels, pyramidTypeU16, 3)) {
            freePyramid(p);
            styledMessageBox box(this, styledMessageBox::Error, tr("Not enough memory!"), styledMessageBox::Ok);
            box.exec();
        }
    };
    allocate(&previewBuffer, previewLevelCount(w, h, o->pixelRatio), 1);
    allocate(&darkFrameBuffer, 1, 2);
    allocate(&flatFrameBuffer, 1, 4);

    workspace->clearImage();

    if (o->loadFITSLastDarkFolder.isEmpty())
        o->loadFITSLastDarkFolder = getDirFromPath(currentPath);
    if (o->loadFITSLastFlatFolder.isEmpty())
        o->loadFITSLastFlatFolder = getDirFromPath(currentPath);
    darkFrame.path->browseStartFolder = o->loadFITSLastDarkFolder;
    flatFrame.path->browseStartFolder = o->loadFITSLastFlatFolder;

    clearDarkFrame();
    clearFlatFrame();
}

void fitsLoadOptions::freeBuffers()
{
    waitForPreview();
    // The preview area must not draw pixels that are gone.
    if (workspace) {
        workspace->redrawTimer->stop();
        initPyramid(&workspace->area->image, false);
        workspace->area->imageShown = false;
    }
    freePyramid(&previewBuffer);
    freePyramid(&darkFrameBuffer);
    freePyramid(&flatFrameBuffer);
}

// ---------------------------------------------------------------- show, hide, close

void fitsLoadOptions::updateMetadataLabels()
{
    exposureLabel->setText(exposureTimeText(photoInfo.exposureTimeNum, int32_t(photoInfo.exposureTimeDen),
                                            photoInfo.exposureTime));
    isoLabel->setText(QStringLiteral("ISO %1").arg(photoInfo.iso));
    apertureLabel->setText(QStringLiteral("F %1").arg(QString::number(photoInfo.fNumber, 'f', 1)));
}

void fitsLoadOptions::updateHistogramDisplay()
{
    histogramToolArea* a = histogram->area;
    for (int k = 0; k < 4; ++k)
        a->histograms[k] = histograms[k];
    a->binCount = 2048;
    a->doubleBins = true;
    if (a->width() > 0) {
        a->updateHistograms();
        a->renderHistogram();
        a->update();
    }
}

void fitsLoadOptions::showEvent(QShowEvent* event)
{
    const bool own = !event->spontaneous();
    programOptionsSettings* o = settings();
    if (own) {
        for (double* h : histograms)
            if (h)
                std::memset(h, 0, 2048 * sizeof(double));
        updateHistogramDisplay();
        workspace->area->samplePointX = 0;
        workspace->area->samplePointY = 0;
        {
            const QSignalBlocker b1(blackPoint), b2(whitePoint), b3(gamma), b4(flipHorizontal), b5(flipVertical);
            flipHorizontal->setChecked(o->loadFITSFlipHorizontal);
            flipVertical->setChecked(o->loadFITSFlipVertical);
            blackPoint->setValue(o->loadFITSBlack);
            whitePoint->setValue(o->loadFITSWhite);
            gamma->setValue(o->loadFITSGamma);
            sameSettingsCheck->setChecked(o->loadFITSLoadAllWithTheSameSettings);
            autoPreview->setChecked(o->loadFITSAutoPreview);
        }
        if (autoPreview->isChecked() && !workspace->area->imageShown)
            previewSlot(true);
        const QRect available = availableGeometryOf(parentWindow);
        const double s = uiScaleFactor;
        if (1024 * s > available.width() || 800 * s > available.height())
            workspace->setMinimumSize(int(500 * s), int(380 * s));
        else
            workspace->setMinimumSize(int(700 * s), int(450 * s));
        adjustSize();
        okButton->setFocus();
    }
    styledDialog::showEvent(event);
    if (own)
        restoreWindowGeometry(QStringLiteral("LoadFITS/"));
    updateMetadataLabels();
}

void fitsLoadOptions::hideEvent(QHideEvent* event)
{
    saveWindowGeometry(QStringLiteral("LoadFITS/"));
    styledDialog::hideEvent(event);
}

void fitsLoadOptions::closeEvent(QCloseEvent* event)
{
    // The preview still writes the buffers the frames and the preview use.
    if (isPreviewBusy()) {
        event->ignore();
        return;
    }
    clearDarkFrame();
    clearFlatFrame();
    event->accept();
    QDialog::reject();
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
    if (!calibFramePath(&darkFrame).isEmpty())
        o->loadFITSLastDarkFolder = getDirFromPath(calibFramePath(&darkFrame));
    if (!calibFramePath(&flatFrame).isEmpty())
        o->loadFITSLastFlatFolder = getDirFromPath(calibFramePath(&flatFrame));
}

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

void fitsLoadOptions::colorAdjustResetSlot(bool preview)
{
    {
        const QSignalBlocker b1(temperature), b2(tint);
        temperature->setValue(1.0);
        tint->setValue(1.0);
        swatch->setColors(Qt::white, Qt::black, false);
    }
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
    setUpdatesEnabled(false);
    colorAdjustResetSlot(false);
    previewSlot(false);
}

void fitsLoadOptions::resetAll()
{
    setUpdatesEnabled(false);
    {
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
    storeSettings();
    currentPath.clear();
    accept();
}

void fitsLoadOptions::rejectLoad()
{
    waitForPreview();
    clearDarkFrame();
    clearFlatFrame();
    QDialog::reject();
}

void fitsLoadOptions::reject()
{
    rejectLoad();
}

void fitsLoadOptions::otherImageSelected(int index)
{
    if (index == currentIndex)
        return;
    storeSettings();
    done(index + 100);
}

void fitsLoadOptions::waitForPreview()
{
    while (isPreviewBusy() && worker) {
        QEventLoop loop;
        connect(this, &fitsLoadOptions::previewIdle, &loop, &QEventLoop::quit);
        if (!isPreviewBusy())
            break;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

// ---------------------------------------------------------------- the project's source

void fitsLoadOptions::fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options)
{
    options->fitsBlack = blackPoint->value();
    options->fitsWhite = whitePoint->value();
    options->fitsGamma = gamma->value();
    getWhiteBalance(options->fitsWhiteBalance);
    options->fitsFlipH = flipHorizontal->isChecked();
    options->fitsFlipV = flipVertical->isChecked();
    copyCalibFrames(this, photo.path, &photo.exif, photo.isFits, &options->fitsFrames);
}

void fitsLoadOptions::clearCalibFrames()
{
    clearDarkFrame();
    clearFlatFrame();
}
