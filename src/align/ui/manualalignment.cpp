// The manual alignment dialog: construction, showing and hiding, the photo
// lists and the view controls. Pins, the automatic search and the apply step
// are in manualalignment_pins.cpp.
#include "align/ui/manualalignment.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QThread>
#include <QVBoxLayout>

#include <cstdlib>

#include "align/alignmentworker.h"
#include "align/ui/manualalignmentview.h"
#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/project.h"
#include "widgets/numberspinbox.h"
#include "widgets/screens.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

namespace {

// A function-local static, so the override lasts for the whole process and is shared by every
// dialog; a null rectangle means no override.
QRect& screenAreaOverride()
{
    static QRect area;
    return area;
}

QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet("QLabel { font: bold; }");
    return l;
}

// The centre buttons' icons: a thin cross for the view centre, a colour
// square for each pin.
QIcon centreIcon(int w, int h, const QColor* fillColour, bool brightSkin)
{
    // Sizes are held at 1 or more because h - 12 can be zero or negative for a short combo box.
    QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    if (fillColour) {
        img.fill(*fillColour);
    } else {
        img.fill(brightSkin ? Qt::black : Qt::white);
        QPainter p(&img);
        p.setPen(QPen(brightSkin ? Qt::white : Qt::black, 1));
        const int cx = img.width() / 2;
        const int cy = img.height() / 2;
        // A cross with arms of 4 pixels around the centre, drawn in the colour opposite the fill.
        p.drawLine(cx - 4, cy, cx + 4, cy);
        p.drawLine(cx, cy - 4, cx, cy + 4);
    }
    return QIcon(QPixmap::fromImage(img));
}

} // namespace

void manualAlignment::setScreenAreaForTests(const QRect& area)
{
    screenAreaOverride() = area;
}

// A widget on no listed screen falls back to the primary screen, and having no screen at all falls
// back to a fixed 1024 x 768 area.
QRect manualAlignment::availableArea() const
{
    if (!screenAreaOverride().isNull())
        return screenAreaOverride();
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int index = screenIndexOfWidget(mainParent);
    QScreen* screen = index >= 0 && index < screens.size() ? screens.at(index) : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

manualAlignment::manualAlignment(QWidget* parent, processingProject* project)
    : styledDialog(parent, false, true, true, true, true), project(project), mainParent(parent)
{
    const double s = uiScale();
    // Initialised before any show so that freePyramid in hideEvent and in the destructor acts on
    // set-up structures even if showEvent never built them.
    initPyramid(&basePyramid, false);
    initPyramid(&photoPyramid, false);
    setWindowTitle(tr("Manual alignment"));
    titleLabel->setText(tr("Manual alignment"));
    setModal(true);

    pinsSetIcon = makeIcon(":/resources/ok.png");
    pinsNotSetIcon = makeIcon(":/resources/delete.png");
    // Colour k belongs to pin k in both photo views and to centre button k + 1.
    pinColors[0] = QColor(255, 0, 0);
    pinColors[1] = QColor(0, 255, 0);
    pinColors[2] = QColor(0, 0, 255);
    pinColors[3] = QColor(255, 255, 0);

    auto* main = new QVBoxLayout(this);
    splitter = new QSplitter(Qt::Vertical, this);
    main->addWidget(splitter, 1);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    progressBar->hide();
    main->addWidget(progressBar);

    // Top: the base photo and the photo to align.
    topPanel = new QWidget(splitter);
    auto* top = new QHBoxLayout(topPanel);
    top->setContentsMargins(int(2 * s), int(2 * s), int(2 * s), int(2 * s));
    auto* baseCol = new QVBoxLayout();
    auto* baseRow = new QHBoxLayout();
    baseRow->addWidget(boldLabel(tr("Base photo") + ":  ", topPanel));
    baseList = new QComboBox(topPanel);
    baseList->setObjectName("baseList");
    baseList->setMinimumWidth(int(250 * s));
    baseRow->addWidget(baseList);
    baseRow->addStretch(1);
    baseCol->addLayout(baseRow);
    baseView = new manualAlignmentWorkspace(project, manualViewBase, topPanel);
    baseView->setObjectName("baseView");
    baseView->setMinimumSize(int(400 * s), int(200 * s));
    baseCol->addWidget(baseView, 1);
    top->addLayout(baseCol);
    auto* photoCol = new QVBoxLayout();
    auto* photoRow = new QHBoxLayout();
    photoRow->addWidget(boldLabel(tr("Photo to align") + ":  ", topPanel));
    photoList = new QComboBox(topPanel);
    photoList->setObjectName("photoList");
    photoList->setMinimumWidth(int(250 * s));
    photoList->setIconSize(QSize(int(12 * s), int(12 * s)));
    photoList->setProperty("withIcon", "true");
    photoRow->addWidget(photoList);
    photoRow->addStretch(1);
    photoCol->addLayout(photoRow);
    photoView = new manualAlignmentWorkspace(project, manualViewPhoto, topPanel);
    photoView->setObjectName("photoView");
    photoView->setMinimumSize(int(400 * s), int(200 * s));
    photoCol->addWidget(photoView, 1);
    top->addLayout(photoCol);

    // Bottom: the preview and the side panel.
    bottomPanel = new QWidget(splitter);
    auto* bottom = new QHBoxLayout(bottomPanel);
    bottom->setContentsMargins(int(2 * s), int(2 * s), int(2 * s), int(2 * s));
    auto* previewCol = new QVBoxLayout();
    auto* previewRow = new QHBoxLayout();
    previewRow->addWidget(boldLabel(tr("Preview") + ":  ", bottomPanel));
    previewGroup = new QButtonGroup(this);
    previewGroup->setExclusive(true);
    averageButton = new QPushButton(tr("Average"), bottomPanel);
    differenceButton = new QPushButton(tr("Difference"), bottomPanel);
    resultButton = new QPushButton(tr("Result"), bottomPanel);
    basePhotoButton = new QPushButton(tr("Base photo"), bottomPanel);
    for (QPushButton* b : { averageButton, differenceButton, resultButton, basePhotoButton }) {
        b->setCheckable(true);
        previewGroup->addButton(b);
        previewRow->addWidget(b);
        // Every preview button runs the same slot, which reads which button of the exclusive group
        // is checked.
        connect(b, &QPushButton::clicked, this, [this]() { previewModeChange(true); });
    }
    previewRow->addStretch(1);
    previewCol->addLayout(previewRow);
    previewView = new manualAlignmentWorkspace(project, manualViewPreview, bottomPanel);
    previewView->setObjectName("previewView");
    previewView->setMinimumSize(int(400 * s), int(200 * s));
    previewCol->addWidget(previewView, 1);
    bottom->addLayout(previewCol, 1);

    auto* side = new QWidget(bottomPanel);
    side->setMaximumWidth(int(520 * s));
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);

    auto* centreRow = new QHBoxLayout();
    centreRow->setSpacing(int(2 * s));
    centreRow->addStretch(1);
    centreRow->addWidget(new QLabel(tr("Center at") + ": ", side));
    // The height of a default combo box, so that the centre buttons line up with the lists.
    const int h = QComboBox().sizeHint().height();
    // Bit 0 of activeSkin selects the bright skin, whose centre icon is a white cross on black.
    const bool bright = globalOptions && (globalOptions->activeSkin & 1);
    // Button 0 centres on the view, buttons 1..4 on pins 1..4; centreMode turns the checked one
    // into -1 or 0..3.
    for (int i = 0; i < 5; ++i) {
        auto* b = new QPushButton(side);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setFixedSize(25, h);
        b->setStyleSheet("QPushButton { padding: 0px; min-width: 0px; }");
        b->setIcon(centreIcon(13, h - 12, i == 0 ? nullptr : &pinColors[i - 1], bright));
        b->setIconSize(QSize(13, std::max(h - 12, 1)));
        centreRow->addWidget(b);
        centerButtons[i] = b;
        connect(b, &QPushButton::clicked, this, &manualAlignment::centerToggled);
    }
    centerButtons[0]->setChecked(true);
    sideLayout->addLayout(centreRow);

    auto* methodRow = new QHBoxLayout();
    methodRow->addWidget(new QLabel(tr("Method") + ": ", side));
    methodList = new QComboBox(side);
    methodList->setObjectName("methodList");
    // The row order must stay in step with manualTransformType and manualMethodRow.
    methodList->addItems({ tr("Shift"), tr("Shift & rotation"), tr("Shift, rotation & perspective") });
    methodRow->addWidget(methodList);
    methodRow->addSpacing(15);
    cropBox = new QCheckBox(tr("Crop automatically"), side);
    cropBox->setChecked(true);
    methodRow->addWidget(cropBox);
    methodRow->addStretch(1);
    sideLayout->addLayout(methodRow);

    auto* previewBox = new QGroupBox(tr("Preview"), side);
    auto* previewLayout = new QVBoxLayout(previewBox);
    auto* zoomGrid = new QGridLayout();
    zoomGrid->addWidget(new QLabel(tr("Zoom (base and photo to align)") + ": ", previewBox), 0, 0);
    zoomPhotos = new zoomWidget(QString(), false, previewBox);
    zoomGrid->addWidget(zoomPhotos, 0, 1);
    zoomGrid->addWidget(new QLabel(tr("Zoom (preview)") + ": ", previewBox), 1, 0);
    zoomPreview = new zoomWidget(QString(), false, previewBox);
    zoomGrid->addWidget(zoomPreview, 1, 1);
    previewLayout->addLayout(zoomGrid);
    auto* gammaRow = new QHBoxLayout();
    gammaBase = new slider(previewBox, tr("Gamma (base)") + ": ", 6, 0, 2, 0.2, 4.0, 1.0, 0.01, QString(), 1);
    gammaPhoto = new slider(previewBox, tr("Gamma (photo to align)") + ": ", 6, 0, 2, 0.2, 4.0, 1.0, 0.01, QString(), 1);
    gammaRow->addWidget(gammaBase);
    gammaRow->addSpacing(20);
    gammaRow->addWidget(gammaPhoto);
    previewLayout->addLayout(gammaRow);
    autoContrastBox = new QCheckBox(tr("Auto contrast"), previewBox);
    previewLayout->addWidget(autoContrastBox);
    sideLayout->addWidget(previewBox);

    auto* scoreRow = new QHBoxLayout();
    scoreLabel = new QLabel(side);
    scoreLabel->setObjectName("scoreLabel");
    scoreLabel->setMaximumWidth(int(70 * s));
    scoreLabel->setFixedHeight(int(70 * s));
    explanationLabel = new QLabel(tr("The perfect case is when the pins are located in the image corners, the worst "
                                     "case is when 3 or 4 pins are in line."),
                                  side);
    explanationLabel->setEnabled(false);
    explanationLabel->setWordWrap(true);
    scoreRow->addWidget(scoreLabel);
    scoreRow->addWidget(explanationLabel, 1);
    sideLayout->addLayout(scoreRow);

    auto* autoRow = new QHBoxLayout();
    autoRow->addStretch(1);
    autoButton = new QPushButton(tr("Auto"), side);
    autoAllButton = new QPushButton(tr("Auto all"), side);
    resetButton = new QPushButton(tr("Reset"), side);
    resetAllButton = new QPushButton(tr("Reset all"), side);
    autoRow->addWidget(autoButton);
    autoRow->addWidget(autoAllButton);
    autoRow->addSpacing(int(20 * s));
    autoRow->addWidget(resetButton);
    autoRow->addWidget(resetAllButton);
    sideLayout->addLayout(autoRow);
    sideLayout->addStretch(1);

    auto* applyRow = new QHBoxLayout();
    applyRow->addStretch(1);
    applyButton = new QPushButton(tr("Apply"), side);
    applyButton->setStyleSheet("QPushButton { font: bold; }");
    cancelButton = new QPushButton(tr("Cancel"), side);
    applyRow->addWidget(applyButton);
    applyRow->addWidget(cancelButton);
    sideLayout->addLayout(applyRow);
    bottom->addWidget(side);

    // Pins, tables and the links between the views.
    for (manualAlignmentWorkspace* v : { baseView, photoView })
        for (int k = 0; k < 4; ++k)
            v->area->pinColors[k] = pinColors[k];
    for (int c = 0; c < 3; ++c) {
        // Three colour tables per side, zeroed until updateGammaTables fills them; a null from
        // calloc is stored as it is.
        baseLuts[c] = static_cast<int*>(std::calloc(manualGammaTableSize, sizeof(int)));
        photoLuts[c] = static_cast<int*>(std::calloc(manualGammaTableSize, sizeof(int)));
    }
    for (int c = 0; c < 4; ++c) {
        // Four gain tables per side start at 1.0, a neutral gain; the fill is skipped for a failed
        // allocation.
        baseGains[c] = static_cast<double*>(std::malloc(manualGainTableSize * sizeof(double)));
        photoGains[c] = static_cast<double*>(std::malloc(manualGainTableSize * sizeof(double)));
        for (double* t : { baseGains[c], photoGains[c] })
            if (t)
                std::fill(t, t + manualGainTableSize, 1.0);
    }
    // All three workspaces hold the same table pointers, so refilling a table changes every view
    // at once; only the destructor frees them.
    for (manualAlignmentWorkspace* v : { baseView, photoView, previewView })
        for (int c = 0; c < 3; ++c) {
            v->area->baseTables[c] = baseLuts[c];
            v->area->photoTables[c] = photoLuts[c];
        }

    // Scrolling one photo view moves the other; the NoEmit slot keeps the two from bouncing the
    // signal back and forth.
    connect(baseView, &manualAlignmentWorkspace::scrollBarsSet, photoView, &manualAlignmentWorkspace::setScrollBarsNoEmit);
    connect(photoView, &manualAlignmentWorkspace::scrollBarsSet, baseView, &manualAlignmentWorkspace::setScrollBarsNoEmit);
    // Base and photo share one zoom control; the preview has its own.
    baseView->zoom = zoomPhotos;
    photoView->zoom = zoomPhotos;
    previewView->zoom = zoomPreview;
    connect(baseView, &manualAlignmentWorkspace::wheelChanged, zoomPhotos, &zoomWidget::incDecZoom);
    connect(photoView, &manualAlignmentWorkspace::wheelChanged, zoomPhotos, &zoomWidget::incDecZoom);
    connect(previewView, &manualAlignmentWorkspace::wheelChanged, zoomPreview, &zoomWidget::incDecZoom);
    connect(zoomPhotos, &zoomWidget::zoomChanged, baseView, &manualAlignmentWorkspace::setScale);
    connect(zoomPhotos, &zoomWidget::zoomChanged, photoView, &manualAlignmentWorkspace::setScale);
    connect(zoomPreview, &zoomWidget::zoomChanged, previewView, &manualAlignmentWorkspace::setScale);

    connect(methodList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { methodChanged(i, true); });
    connect(cropBox, &QCheckBox::clicked, this, &manualAlignment::autoCropChanged);
    // showEvent and baseSelectionChanged block this signal while they refill or restore the list,
    // so only a user's choice asks to reset the pins.
    connect(baseList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this]() { baseSelectionChanged(false); });
    // activated fires only on a user's choice, so the setCurrentIndex in baseSelectionChanged does
    // not re-enter here; that method calls toAlignSelectionChanged itself.
    connect(photoList, QOverload<int>::of(&QComboBox::activated), this, &manualAlignment::toAlignSelectionChanged);
    connect(resetButton, &QPushButton::clicked, this, &manualAlignment::reset);
    connect(resetAllButton, &QPushButton::clicked, this, &manualAlignment::resetAll);
    connect(autoButton, &QPushButton::clicked, this, &manualAlignment::autoPins);
    connect(autoAllButton, &QPushButton::clicked, this, &manualAlignment::autoPins);
    connect(applyButton, &QPushButton::clicked, this, &manualAlignment::doAlignment);
    makeAcceptDefault(applyButton);
    connect(cancelButton, &QPushButton::clicked, this, &manualAlignment::reject);
    connect(baseView, &manualAlignmentWorkspace::pinMoved, this, &manualAlignment::pinMoved);
    connect(photoView, &manualAlignmentWorkspace::pinMoved, this, &manualAlignment::pinMoved);
    connect(gammaBase, &slider::valueChanged, this, &manualAlignment::redrawView);
    connect(gammaBase, &slider::valueChangedLive, this, &manualAlignment::redrawView);
    connect(gammaPhoto, &slider::valueChanged, this, &manualAlignment::redrawView);
    connect(gammaPhoto, &slider::valueChangedLive, this, &manualAlignment::redrawView);
    // The crop box also reaches autoCropChanged, connected earlier, so its transforms are
    // recomputed before this refresh.
    connect(autoContrastBox, &QCheckBox::clicked, this, &manualAlignment::redrawView);
    connect(cropBox, &QCheckBox::clicked, this, &manualAlignment::redrawView);

    // The first show picks the reference photo as base and sets the gammas, preview mode, method
    // and zoom fit.
    firstShow = true;
    prevToAlignIndex = -1;
    adjustSize();
}

manualAlignment::~manualAlignment()
{
    // A run still going: ask it to stop and wait; threads are never terminated.
    if (workerThread && workerThread->isRunning()) {
        // The shared abort flag is cleared again after the wait so that the next run does not
        // start aborted.
        hdrGenerationAbort.exchange(1);
        workerThread->quit();
        workerThread->wait();
        hdrGenerationAbort.exchange(0);
    }
    // The worker is deleted only after its thread has stopped.
    delete worker;
    worker = nullptr;
    freePyramid(&basePyramid);
    freePyramid(&photoPyramid);
    for (int c = 0; c < 3; ++c) {
        std::free(baseLuts[c]);
        std::free(photoLuts[c]);
    }
    for (int c = 0; c < 4; ++c) {
        std::free(baseGains[c]);
        std::free(photoGains[c]);
    }
    // The dialog owns the pairs and deletes them here.
    qDeleteAll(pinPairs);
    pinPairs.clear();
}

int manualAlignment::transformType() const
{
    return manualTransformType(methodList->currentIndex());
}

// Returns -1 when button 0 (the view centre) is checked, otherwise the pin index 0..3.
int manualAlignment::centreMode() const
{
    for (int i = 1; i < 5; ++i)
        if (centerButtons[i]->isChecked())
            return i - 1;
    return -1;
}

int manualAlignment::currentBaseIndex() const
{
    const QVariant v = baseList->currentData();
    // Item data holds the project photo index; without data the row itself is used, which is -1
    // for an empty list.
    return v.isValid() ? v.toInt() : baseList->currentIndex();
}

bool manualAlignment::confirm(const QString& text)
{
    styledMessageBox box(this, styledMessageBox::Confirmation, text, styledMessageBox::Yes | styledMessageBox::No);
    // Only Yes returns true; any other way of closing the box counts as no.
    return box.exec() == styledMessageBox::Yes;
}

bool manualAlignment::readPhoto(int index, pyramid_t* pyramid)
{
    // Level 0 comes from the temp file, then buildPyramid derives the other levels; on failure the
    // pyramid is left as it is.
    if (index < 0 || index >= project->photos.size()
        || !project->readFromTempFile(&project->photos[index], 0, pyramid)) {
        logMessage("%s: failed to read photo %d\n", "manualAlignment", index);
        return false;
    }
    buildPyramid(pyramid, 0);
    return true;
}

void manualAlignment::processPendingEvents()
{
    // Not while the dialog is being shown: an event handled there could end
    // the dialog before its modal loop has started.
    if (!showing)
        QApplication::processEvents();
}

void manualAlignment::setViewPins()
{
    const int row = photoList->currentIndex();
    // Row r of the photo list is pinPairs[r], the r-th photo other than the base.
    if (row < 0 || row >= pinPairs.size())
        return;
    const pinPair_t* pair = pinPairs.at(row);
    for (int k = 0; k < 4; ++k) {
        baseView->area->pins[k] = QPointF(pair->basePins[2 * k], pair->basePins[2 * k + 1]);
        photoView->area->pins[k] = QPointF(pair->photoPins[2 * k], pair->photoPins[2 * k + 1]);
    }
}

void manualAlignment::setRowIcon(int row, bool set)
{
    if (row >= 0 && row < photoList->count())
        photoList->setItemIcon(row, set ? pinsSetIcon : pinsNotSetIcon);
}

void manualAlignment::showEvent(QShowEvent* event)
{
    // Shows that the system sends, such as a restore, pass straight through; only the
    // application's own show rebuilds the dialog.
    if (event->spontaneous()) {
        styledDialog::showEvent(event);
        return;
    }
    showing = true;
    const QRect area = availableArea();
    // Screens of at least 1024 x 800 get 85 % of their area as the minimum size; smaller screens
    // get all of it.
    if (area.width() >= 1024 && area.height() >= 800)
        setMinimumSize(int(0.85 * area.width()), int(0.85 * area.height()));
    else
        setMinimumSize(area.width(), area.height());
    adjustSize();
    autoPinsFailed = false;
    autoPinsFinished = false;

    const int W = project->width;
    const int H = project->height;
    const int levels = processingProject::workingLevelCount(W, H, renderPixelRatio());
    initPyramid(&basePyramid, false);
    initPyramid(&photoPyramid, false);
    if (!makePyramid(&basePyramid, W, H, levels, pyramidTypeU16, 3, true)
        || !makePyramid(&photoPyramid, W, H, levels, pyramidTypeU16, 3, true)) {
        freePyramid(&basePyramid);
        freePyramid(&photoPyramid);
        styledMessageBox box(mainParent, styledMessageBox::Error, tr("Not enough memory!"), styledMessageBox::Ok);
        box.exec();
        showing = false;
        styledDialog::showEvent(event);
        // The reject is queued so that it runs after the show has finished. It calls
        // QDialog::reject directly, past the worker check in reject.
        QMetaObject::invokeMethod(this, [this]() { QDialog::reject(); }, Qt::QueuedConnection);
        return;
    }

    {
        // Blocked so that refilling the list does not reach baseSelectionChanged and its
        // confirmation. The old row is kept, clamped to the new count, or -1 when there are no
        // photos.
        const QSignalBlocker block(baseList);
        prevBaseIndex = baseList->count() > 0 ? std::max(baseList->currentIndex(), 0) : 0;
        baseList->clear();
        for (int i = 0; i < project->photos.size(); ++i) {
            baseList->addItem(photoListEntryText(project->photos.at(i).path, project->photos.at(i).evShown), i);
        }
        baseList->adjustSize();
        baseList->setCurrentIndex(std::min(prevBaseIndex, baseList->count() - 1));
    }

    if (firstShow) {
        {
            const QSignalBlocker block(baseList);
            baseList->setCurrentIndex(project->referencePhoto);
            prevBaseIndex = baseList->currentIndex();
        }
        // Pairs are created once per project, one for each photo besides the base; later shows
        // keep the user's pins.
        if (!project->manualPinsInitialized) {
            qDeleteAll(pinPairs);
            pinPairs.clear();
            for (int i = 0; i + 1 < project->photos.size(); ++i) {
                auto* pair = new pinPair_t;
                setDefaultPins(pair);
                pinPairs.append(pair);
            }
            project->manualPinsInitialized = true;
        }
        {
            const QSignalBlocker b1(gammaBase);
            const QSignalBlocker b2(gammaPhoto);
            const QSignalBlocker b3(autoContrastBox);
            gammaBase->setValue(1.0);
            gammaPhoto->setValue(1.0);
            autoContrastBox->setChecked(globalOptions && globalOptions->alignmentAutoContrast);
        }
        {
            // Difference is the first preview mode; previewModeChange(false) sets it without a
            // refresh.
            const QSignalBlocker b1(differenceButton);
            const QSignalBlocker b2(previewView);
            differenceButton->setChecked(true);
            previewModeChange(false);
        }
    }
    // Pairs follow the photo count, whatever happened to the photos meanwhile.
    while (pinPairs.size() + 1 < project->photos.size()) {
        // With 5 photos there are 4 pairs; new pairs get default pins and extra ones are dropped
        // from the end.
        auto* pair = new pinPair_t;
        setDefaultPins(pair);
        pinPairs.append(pair);
    }
    while (!pinPairs.isEmpty() && pinPairs.size() + 1 > project->photos.size())
        delete pinPairs.takeLast();

    // onShow true skips the confirmation and keeps the pins, then reads the base photo and
    // rebuilds the photo list.
    baseSelectionChanged(true);
    setControlsEnabled(true);

    if (firstShow) {
        // Without options the stored method defaults to 3, the perspective row; methodChanged(row,
        // false) sets the pin counts without a repaint.
        const int row = manualMethodRow(globalOptions ? globalOptions->alignmentMethod : 3);
        {
            const QSignalBlocker block(methodList);
            methodList->setCurrentIndex(row);
        }
        methodChanged(row, false);
        // The zoom controls start at the views' fit scale, read once the images are set.
        zoomPhotos->setFitScale(baseView->fitScale());
        zoomPhotos->setFit();
        zoomPreview->setFitScale(previewView->fitScale());
        zoomPreview->setFit();
    }
    firstShow = false;
    // showing is cleared before the base showEvent; throughout the setup, processPendingEvents did
    // nothing.
    showing = false;
    autoAllButton->setFocus(Qt::OtherFocusReason);

    styledDialog::showEvent(event);
    // The geometry saved under "Alignment/" is applied after the show, over the minimum size set
    // above.
    restoreWindowGeometry("Alignment/");
}

void manualAlignment::leaveKeyboardModes()
{
    for (manualAlignmentWorkspace* v : { baseView, photoView })
        v->area->leaveKeyboardMode();
}

void manualAlignment::hideEvent(QHideEvent* event)
{
    // Only the application's own hide frees the images and pyramids and stores auto contrast and
    // the method. The stored method is a type (0, 1 or 3), which manualMethodRow reads back.
    if (!event->spontaneous()) {
        leaveKeyboardModes();
        for (manualAlignmentWorkspace* v : { baseView, photoView, previewView })
            v->clearImages();
        freePyramid(&basePyramid);
        freePyramid(&photoPyramid);
        if (globalOptions) {
            globalOptions->alignmentAutoContrast = autoContrastBox->isChecked();
            globalOptions->alignmentMethod = transformType();
        }
        saveWindowGeometry("Alignment/");
    }
    styledDialog::hideEvent(event);
}

void manualAlignment::closeEvent(QCloseEvent* event)
{
    // While a worker exists the dialog can be neither closed nor rejected by Cancel or Escape.
    if (worker) {
        event->ignore();
        return;
    }
    styledDialog::closeEvent(event);
}

void manualAlignment::reject()
{
    if (worker)
        return;
    QDialog::reject();
}

void manualAlignment::setControlsEnabled(bool enable)
{
    topPanel->setEnabled(enable);
    bottomPanel->setEnabled(enable);
    autoButton->setEnabled(enable);
    autoAllButton->setEnabled(enable);
    // Reset, reset all and apply need both a selected base and a selected photo to align.
    const bool rows = baseList->currentIndex() >= 0 && photoList->currentIndex() >= 0;
    resetButton->setEnabled(enable && rows);
    resetAllButton->setEnabled(enable && rows);
    applyButton->setEnabled(enable && rows);
}

void manualAlignment::baseSelectionChanged(bool onShow)
{
    // Refusing puts the previous base back without signals; accepting resets every pair to its
    // default pins.
    if (!onShow) {
        if (!confirm(tr("By changing the base photo you'll reset the current alignment pins. Do you wish to "
                        "proceed?"))) {
            const QSignalBlocker block(baseList);
            baseList->setCurrentIndex(prevBaseIndex);
            return;
        }
        for (pinPair_t* pair : pinPairs)
            setDefaultPins(pair);
        processPendingEvents();
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    {
        const QSignalBlocker b1(gammaBase);
        const QSignalBlocker b2(gammaPhoto);
        gammaBase->setValue(1.0);
        gammaPhoto->setValue(1.0);
    }
    const int base = currentBaseIndex();
    const bool baseRead = readPhoto(base, &basePyramid);
    baseView->setImage(basePyramid);

    {
        const QSignalBlocker block(photoList);
        photoList->clear();
        int row = 0;
        // The list skips the base: with 4 photos and base 1, rows 0..2 hold photos 0, 2 and 3 and
        // use pinPairs[0..2].
        for (int i = 0; i < project->photos.size(); ++i) {
            if (i == base)
                continue;
            const bool set = row < pinPairs.size() && pinPairs.at(row)->pinsSet;
            photoList->addItem(set ? pinsSetIcon : pinsNotSetIcon, baseList->itemText(i), i);
            ++row;
        }
        photoList->adjustSize();
        photoList->setCurrentIndex(photoList->count() > 0 ? 0 : -1);
    }

    setViewPins();
    baseView->redraw(baseRead);
    // The photo pyramid still holds the old photo here; toAlignSelectionChanged below reads the
    // new one.
    photoView->redraw(false);
    const int mode = centreMode();
    baseView->setCenterPin(mode);
    photoView->setCenterPin(mode);
    computeTransforms();
    redrawView();
    calculateScore();

    QApplication::restoreOverrideCursor();
    setControlsEnabled(true);
    // Setting -1 keeps toAlignSelectionChanged from copying pins from a row of the old list.
    prevToAlignIndex = -1;
    toAlignSelectionChanged();
    prevBaseIndex = baseList->currentIndex();
    updateHistogramMatch();
    // The gamma tables of both sides are rebuilt after updateHistogramMatch for the new pair.
    updateGammaTables(true);
    updateGammaTables(false);
}

void manualAlignment::toAlignSelectionChanged()
{
    processPendingEvents();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    {
        const QSignalBlocker block(gammaPhoto);
        // A newly chosen photo starts at gamma 1.
        gammaPhoto->setValue(1.0);
    }
    updateHistogramMatch();
    updateGammaTables(true);
    updateGammaTables(false);

    const int row = photoList->currentIndex();
    // With no row selected nothing is read and photoRead stays false.
    const int photo = row >= 0 ? photoList->itemData(row).toInt() : -1;
    const bool photoRead = photo >= 0 && readPhoto(photo, &photoPyramid);
    computeTransforms();
    photoView->setImage(photoPyramid);
    previewView->setImages(basePyramid, photoPyramid);

    // A row whose pins are still the defaults takes the base pins of the row shown before, so base
    // pins carry over from photo to photo. The transforms are computed again below with these
    // pins.
    if (row >= 0 && row < pinPairs.size() && !pinPairs.at(row)->pinsSet && prevToAlignIndex != -1
        && prevToAlignIndex < pinPairs.size()) {
        for (int k = 0; k < 8; ++k)
            pinPairs.at(row)->basePins[k] = pinPairs.at(prevToAlignIndex)->basePins[k];
    }
    setViewPins();
    const bool baseShown = baseView->area->imageShown;
    baseView->redraw(baseShown);
    photoView->redraw(photoRead);
    // The preview is drawn only when both photos are in place.
    previewView->redraw(photoRead && baseShown);
    const int mode = centreMode();
    baseView->setCenterPin(mode);
    photoView->setCenterPin(mode);

    computeTransforms();
    redrawView();
    calculateScore();
    QApplication::restoreOverrideCursor();
    setControlsEnabled(true);
    prevToAlignIndex = row;
}

void manualAlignment::methodChanged(int i, bool repaint)
{
    // Shift uses pin 1, shift and rotation pins 1 and 2, perspective all four; the centre goes
    // back to the view.
    centerButtons[1]->setEnabled(true);
    centerButtons[2]->setEnabled(i != 0);
    centerButtons[3]->setEnabled(i == 2);
    centerButtons[4]->setEnabled(i == 2);
    centerButtons[0]->setChecked(true);
    baseView->setCenterPin(-1);
    photoView->setCenterPin(-1);
    const int count = i == 0 ? 1 : i == 1 ? 2 : 4;
    baseView->area->pinCount = count;
    photoView->area->pinCount = count;
    computeTransforms();
    // The repaint path computes the transforms again once the photo views have redrawn.
    if (repaint) {
        baseView->redraw(baseView->area->imageShown);
        photoView->redraw(photoView->area->imageShown);
        computeTransforms();
        redrawView();
    }
    calculateScore();
}

void manualAlignment::autoCropChanged()
{
    computeTransforms();
    redrawView();
}

void manualAlignment::centerToggled()
{
    const int mode = centreMode();
    baseView->setCenterPin(mode);
    photoView->setCenterPin(mode);
}

void manualAlignment::previewModeChange(bool redraw)
{
    // Modes are 0 average, 1 difference, 2 result and 3 base photo; difference is also used when
    // no button is checked.
    int mode = 1;
    if (averageButton->isChecked())
        mode = 0;
    else if (resultButton->isChecked())
        mode = 2;
    else if (basePhotoButton->isChecked())
        mode = 3;
    previewView->area->previewMode = mode;
    if (redraw)
        previewView->refresh();
}

void manualAlignment::redrawView()
{
    // sender() decides the work. A gamma slider rebuilds its own side's tables. Auto contrast
    // resets both gammas to 1 and rebuilds both sides. A direct call or any other sender only
    // refreshes the preview.
    QObject* from = sender();
    if (from == gammaBase) {
        updateGammaTables(true);
        baseView->refresh();
    } else if (from == gammaPhoto) {
        updateGammaTables(false);
        photoView->refresh();
    } else if (from == autoContrastBox) {
        {
            const QSignalBlocker b1(gammaBase);
            const QSignalBlocker b2(gammaPhoto);
            gammaBase->setValue(1.0);
            gammaPhoto->setValue(1.0);
        }
        updateGammaTables(true);
        updateGammaTables(false);
        baseView->refresh();
        photoView->refresh();
    }
    previewView->refresh();
}

void manualAlignment::calculateScore()
{
    const int row = photoList->currentIndex();
    if (row < 0 || row >= pinPairs.size())
        return;
    const int type = transformType();
    // The smaller of the scores of the base pins and the photo pins of the current pair.
    const int score = std::min(pinScore(type, row, false), pinScore(type, row, true));
    scoreLabel->setText(QString("<b>%1 / 100</b>").arg(score));
    // The score is computed every time but shown only for the perspective method on screens taller
    // than 700 pixels.
    const bool visible = methodList->currentIndex() == 2 && availableArea().height() > 700;
    scoreLabel->setVisible(visible);
    explanationLabel->setVisible(visible);
}

void manualAlignment::incProgressSlot(int inc)
{
    // Adds inc to the bar's current value.
    progressBar->setValue(progressBar->value() + inc);
}
