// The lens-correction dialog: construction and layout, showing, hiding and
// closing, the two working modes and the interface to the generate-HDR dialog.
#include "lens/ui/lenscorrectiondialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdlib>

#include "app/globals.h"
#include "app/icons.h"
#include "app/kneepoints.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/project.h"
#include "lens/lensdialogrules.h"
#include "lens/ui/lenscorrectionarea.h"
#include "lens/ui/lenscorrectionworkspace.h"
#include "lens/ui/lensfilteroptions.h"
#include "widgets/numberspinbox.h"
#include "widgets/screens.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "widgets/stylesheet.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

namespace {

// A function-local static holding the test hook, so it exists before first use from any caller;
// exec checks it and, while it holds a callable, calls it instead of running the dialog's event
// loop.
std::function<int(lensCorrection&)>& execHook()
{
    static std::function<int(lensCorrection&)> hook;
    return hook;
}

// The available area of the screen that holds the widget.
QRect availableAreaOf(QWidget* widget)
{
    // Falls back in two steps: an index outside the screen list gives the primary screen, and no
    // screen at all gives a fixed 800 by 600 rectangle, so callers always get a usable size.
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int index = screenIndexOfWidget(widget);
    QScreen* screen = (index >= 0 && index < screens.size()) ? screens.at(index) : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// Settings prefix under which showEvent restores and hideEvent saves the window geometry; both
// convert it with fromLatin1, so it must stay plain ASCII.
const char* const settingsGroup = "GenerateHDR/LensCorrection/";

} // namespace

lensCorrection::lensCorrection(QWidget* parent, processingProject* project)
    : styledDialog(parent, false, true, true, true, true), project(project), parentWidgetGiven(parent)
{
    // The defringe hue table has one entry per hundredth of a degree, so 100 × 360 = 36000
    // doubles; it is filled at once from the default knee points and refilled from the curve on
    // each show.
    hueTableStepsPerDegree = 100;
    // Allocated with malloc because the destructor releases it with free; the two must stay
    // paired.
    hueTable = static_cast<double*>(std::malloc(sizeof(double) * size_t(hueTableStepsPerDegree) * 360));
    fillDefringeHueTable(hueTable, hueTableStepsPerDegree, defaultDefringeKneePoints());
    const QRect available = availableAreaOf(parent);
    // The layout choices (wide header, tabs or stacked groups) depend on the available area of the
    // parent's screen at construction time.
    buildControls(available.width(), available.height());
}

lensCorrection::~lensCorrection()
{
    // A running correction is waited for, never cut short.
    if (workerThread) {
        // Blocks until the worker thread finishes before deleting it, so the worker it runs is not
        // destroyed under it.
        workerThread->wait();
        delete workerThread.data();
    }
    // running() means the progress bar is still visible; in that case the progress timer is
    // stopped, the shared counter zeroed and one override cursor popped.
    if (running()) {
        progressTimer->stop();
        progressCurrent.store(0);
        QApplication::restoreOverrideCursor();
    }
    // The worker is deleted only after its thread has been waited for.
    delete worker;
    worker = nullptr;
    std::free(hueTable);
    hueTable = nullptr;
    cameraMenu->clear();
    lensMenu->clear();
}

void lensCorrection::buildControls(int W, int H)
{
    // Every pixel size below is a base value multiplied by the UI scale; at scale 1.5 the
    // 360-pixel column becomes 540.
    const double s = uiScale();
    const lensDialogSizes_t sizes = lensDialogSizes(W, H, s);
    // A provisional minimum; showEvent replaces it with one computed from the screen and the
    // laid-out controls.
    setMinimumSize(int(800 * s), int(600 * s));
    setWindowTitle(tr("Lens correction"));
    titleLabel->setText(tr("Lens correction"));
    // Modal, so the rest of the application waits while the correction is set up.
    setModal(true);

    // Top level: the two columns take all spare height (stretch 1), then a 10-pixel gap and the
    // bottom button row.
    auto* top = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout();
    top->addLayout(columns, 1);
    top->addSpacing(int(10 * s));
    auto* bottom = new QHBoxLayout();
    top->addLayout(bottom);

    // Left column: header, preview, footer.
    auto* left = new QVBoxLayout();
    columns->addLayout(left, 1);
    auto* header = new QHBoxLayout();
    left->addLayout(header);
    auto* modeWidget = new QWidget(this);
    auto* modeLayout = new QHBoxLayout(modeWidget);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLabel = new QLabel(tr("Mode") + ":", modeWidget);
    modeLabel->setProperty("strong", "true");
    modeBox = new QComboBox(modeWidget);
    modeBox->setObjectName("modeBox");
    modeBox->setProperty("strong", "true");
    modeBox->addItem(tr("Advanced, with auto detection"));
    modeBox->addItem(tr("Simple, manual"));
    modeLayout->addWidget(modeLabel);
    modeLayout->addWidget(modeBox, 1);
    auto* photoWidget = new QWidget(this);
    auto* photoLayout = new QHBoxLayout(photoWidget);
    photoLayout->setContentsMargins(0, 0, 0, 0);
    photoBox = new QComboBox(photoWidget);
    photoBox->setObjectName("photoBox");
    photoBox->setProperty("strong", "true");
    photoLayout->addWidget(photoBox);
    // wideHeader decides both the width policy here and, further down, whether the auto-detect row
    // sits in the header or on a second line.
    if (sizes.wideHeader) {
        modeWidget->setFixedWidth(int(360 * s));
        photoWidget->setFixedWidth(int(360 * s));
        photoBox->setFixedWidth(int(360 * s));
    } else {
        // A fixed 360 would not fit the narrower header.
        modeWidget->setMaximumWidth(int(300 * s));
        photoWidget->setMaximumWidth(int(300 * s));
        photoBox->setMaximumWidth(int(300 * s));
    }
    // The detection row is a single widget so changeMode can hide it in simple mode and
    // enableControls can disable it in one call.
    autoDetectRow = new QWidget(this);
    autoDetectRow->setObjectName("autoDetectRow");
    auto* detectLayout = new QHBoxLayout(autoDetectRow);
    detectLayout->setContentsMargins(0, 0, 0, 0);
    detectLayout->addWidget(new QLabel(tr("Auto detect from EXIF") + ": ", autoDetectRow));
    detectSelectedButton = new QPushButton(tr("Selected photo"), autoDetectRow);
    detectSelectedButton->setObjectName("detectSelectedButton");
    detectAllButton = new QPushButton(tr("All"), autoDetectRow);
    detectAllButton->setObjectName("detectAllButton");
    searchOnlyFavourites = new QCheckBox(tr("Search only in favourites and user"), autoDetectRow);
    searchOnlyFavourites->setObjectName("searchOnlyFavourites");
    searchOnlyFavourites->setToolTip(
        "<html>"
        + tr("When enabled, the automatic camera and lens detection is done only within the cameras and lenses "
             "marked as favourite and those user-defined (the camera and lens mounts must match as well). If you "
             "specify owned cameras and lenses as favourites, you should then avoid false detections.")
        + "</html>");
    detectLayout->addWidget(detectSelectedButton);
    detectLayout->addWidget(detectAllButton);
    detectLayout->addWidget(searchOnlyFavourites);
    header->addWidget(modeWidget);
    header->addWidget(photoWidget);
    header->addStretch(1);
    if (sizes.wideHeader) {
        header->addWidget(autoDetectRow);
    } else {
        // A narrower screen has no room for the detection row beside them.
        auto* second = new QHBoxLayout();
        second->addWidget(autoDetectRow);
        second->addStretch(1);
        left->addLayout(second);
    }

    // The preview gets stretch 1 in the left column, so it takes whatever height the header and
    // footer leave.
    preview = new lensCorrectionWorkspace(project, this);
    preview->setObjectName("preview");
    left->addWidget(preview, 1);
    auto* footer = new QHBoxLayout();
    // Gamma runs from 0.2 to 4.0 with two decimals and step 0.01, starting at 1.0; showEvent puts
    // it back to 1.0 on each show.
    gammaSlider = new slider(this, tr("Gamma") + ":", 6, 0, 2, 0.2, 4.0, 1.0, 0.01, QString(), 1);
    gammaSlider->setObjectName("gammaSlider");
    footer->addWidget(gammaSlider);
    footer->addSpacing(int(20 * s));
    footer->addStretch(1);
    zoom = new zoomWidget(tr("Zoom") + ":", false, this);
    zoom->setObjectName("zoom");
    footer->addWidget(zoom);
    left->addLayout(footer);

    // Right column: camera and lens, the correction groups, the database row.
    auto* right = new QVBoxLayout();
    columns->addLayout(right);
    // The double ampersand shows as a single "&" instead of being read as a mnemonic marker.
    cameraLensGroup = new QGroupBox(tr("Camera") + " && " + tr("Lens"), this);
    cameraLensGroup->setObjectName("cameraLensGroup");
    cameraLensGroup->setFixedWidth(int(360 * s));
    auto* cl = new QVBoxLayout(cameraLensGroup);
    cameraMenu = new QMenu(this);
    cameraMenu->setObjectName("cameraMenu");
    // Scrollable menus, since the camera and lens lists can be longer than the screen.
    cameraMenu->setStyleSheet("QMenu { menu-scrollable: 1; }");
    cameraMenu->setProperty("popup", "true");
    lensMenu = new QMenu(this);
    lensMenu->setObjectName("lensMenu");
    lensMenu->setStyleSheet("QMenu { menu-scrollable: 1; }");
    lensMenu->setProperty("popup", "true");
    const QString starTip = "<html>"
                            + tr("The favourite cameras and lenses can not only be marked and simply filtered on the "
                                 "drop-down list. They are also the way to select preferred models for the automatic "
                                 "detection.")
                            + "</html>";
    // Builds one row of a menu button and a checkable favourite star; it captures the group layout
    // and the star tooltip by reference, which is fine because it runs only during this function.
    auto selectorRow = [&](myTextSizeQPushButton*& button, QPushButton*& star, QMenu* menu, const char* name) {
        auto* row = new QHBoxLayout();
        row->setSpacing(int(2 * s));
        button = new myTextSizeQPushButton(this, cameraLensGroup);
        button->setObjectName(QString::fromLatin1(name) + "Button");
        button->setFocusPolicy(Qt::NoFocus);
        button->setMenu(menu);
        // The button height is frozen to its size hint so the star below can be sized against it.
        button->setFixedHeight(button->sizeHint().height());
        star = new QPushButton(cameraLensGroup);
        star->setObjectName(QString::fromLatin1(name) + "Star");
        star->setCheckable(true);
        star->setIcon(makeIcon(":/resources/star-filled.png"));
        star->setToolTip(starTip);
        star->setFocusPolicy(Qt::NoFocus);
        const int h = button->sizeHint().height();
        // The star is 90 % as wide as the button is tall; for a 30-pixel button it becomes 27 ×
        // 30.
        star->setFixedSize(int(0.9 * h), h);
        row->addWidget(button, 1);
        row->addWidget(star);
        cl->addLayout(row);
    };
    selectorRow(cameraButton, cameraStar, cameraMenu, "camera");
    selectorRow(lensButton, lensStar, lensMenu, "lens");
    auto* filterRow = new QHBoxLayout();
    filterRow->addStretch(1);
    filterButton = new QPushButton(tr("Filter"), cameraLensGroup);
    filterButton->setObjectName("filterButton");
    filterButton->setToolTip(tr("Filters which cameras and lenses to show in the drop down menus."));
    filterRow->addWidget(filterButton);
    cl->addLayout(filterRow);
    filterDialog = new filterOptions(this);
    filterDialog->setObjectName("filterDialog");
    shotGroup = new QGroupBox(cameraLensGroup);
    shotGroup->setObjectName("shotGroup");
    auto* shot = new QVBoxLayout(shotGroup);
    // Focal length 1 to 999 mm in steps of 1 (default 50), aperture 1 to 60 in steps of 0.1
    // (default 2), crop factor 0.01 to 8 with two decimals (default 1).
    focalLengthSlider = new slider(shotGroup, tr("Focal length [mm]") + ":", 6, 0, 1, 1, 999, 50, 1, QString(), 1);
    focalLengthSlider->setObjectName("focalLengthSlider");
    apertureSlider = new slider(shotGroup, tr("Aperture") + ":", 6, 0, 1, 1, 60, 2, 0.1, QString(), 1);
    apertureSlider->setObjectName("apertureSlider");
    cropFactorSlider = new slider(shotGroup, tr("Crop factor") + ":", 6, 0, 2, 0.01, 8, 1, 0.01, QString(), 1);
    cropFactorSlider->setObjectName("cropFactorSlider");
    shot->addWidget(focalLengthSlider);
    shot->addWidget(apertureSlider);
    shot->addWidget(cropFactorSlider);
    cl->addWidget(shotGroup);
    right->addWidget(cameraLensGroup);
    // A zero-height widget whose visibility changeMode toggles together with the camera and lens
    // group.
    spacerWidget = new QWidget(this);
    spacerWidget->setFixedHeight(0);
    right->addWidget(spacerWidget);

    // Each coefficient panel is a transparent widget with a margin-free grid; coefficient relies
    // on this grid when it casts the panel's layout.
    auto panel = [&](QWidget* parentWidget, const char* name) {
        auto* p = new QWidget(parentWidget);
        p->setObjectName(name);
        p->setStyleSheet("QWidget { background: transparent; }");
        auto* g = new QGridLayout(p);
        g->setContentsMargins(0, 0, 0, 0);
        return p;
    };
    // Appends a label and an unlabelled slider as a new grid row at rowCount, so successive calls
    // stack downwards in call order.
    auto coefficient = [&](QWidget* p, const QString& label, int decimals, double min, double max, double def,
                           double step, const char* name) {
        // static_cast is only valid because every panel passed in was made by panel above, which
        // installs a QGridLayout.
        auto* g = static_cast<QGridLayout*>(p->layout());
        const int row = g->rowCount();
        auto* sl = new slider(p, QString(), 6, 0, decimals, min, max, def, step, QString(), 1);
        sl->setObjectName(name);
        g->addWidget(new QLabel(label, p), row, 0);
        g->addWidget(sl, row, 1);
        return sl;
    };

    tcaGroup = new QGroupBox(tr("Chromatic aberration correction"), this);
    tcaGroup->setObjectName("tcaGroup");
    tcaGroup->setCheckable(true);
    auto* tcaLayout = new QVBoxLayout(tcaGroup);
    auto* tcaRow = new QHBoxLayout();
    tcaModelBox = new QComboBox(tcaGroup);
    tcaModelBox->setObjectName("tcaModelBox");
    // The item data 0 and 1 (not the text) is what applySliderVisibility reads to pick the linear
    // or polynomial panel.
    tcaModelBox->addItem(tr("Linear"), 0);
    tcaModelBox->addItem(tr("Polynomial"), 1);
    const QString lockTip =
        "<html>" + tr("When locked, use the same parameters for all photos.") + "<br><br>"
        + tr("Typically all photos in a HDR sequence are taken with the same lens and if it is a zoom lens, at the "
             "same focal length. That means the chromatic aberration and distortion correction parameters are "
             "common. The vignetting, on the other hand, varies with lens aperture, which may be different for each "
             "photo in the sequence.")
        + "</html>";
    // The lock button takes the combo box's height so both sit flush in one row.
    tcaLock = new myLockButton(tcaModelBox->sizeHint().height(), tcaGroup);
    tcaLock->setObjectName("tcaLock");
    tcaLock->setToolTip(lockTip);
    tcaRow->addWidget(tcaModelBox, 1);
    tcaRow->addWidget(tcaLock);
    tcaLayout->addLayout(tcaRow);
    tcaLinearPanel = panel(tcaGroup, "tcaLinearPanel");
    // Range 0.995 to 1.005 at step 0.00002 gives (1.005 − 0.995) / 0.00002 = 500 steps, shown with
    // 7 decimals.
    redCyanSlider = coefficient(tcaLinearPanel, tr("Red-cyan") + ":", 7, 0.995, 1.005, 1, 0.00002, "redCyanSlider");
    blueYellowSlider =
        coefficient(tcaLinearPanel, tr("Blue-yellow") + ":", 7, 0.995, 1.005, 1, 0.00002, "blueYellowSlider");
    tcaPolyPanel = panel(tcaGroup, "tcaPolyPanel");
    brSlider = coefficient(tcaPolyPanel, "BR:", 7, -0.005, 0.005, 0, 0.00002, "brSlider");
    vrSlider = coefficient(tcaPolyPanel, "VR:", 7, 0.995, 1.005, 1, 0.00002, "vrSlider");
    bbSlider = coefficient(tcaPolyPanel, "BB:", 7, -0.005, 0.005, 0, 0.00002, "bbSlider");
    vbSlider = coefficient(tcaPolyPanel, "VB:", 7, 0.995, 1.005, 1, 0.00002, "vbSlider");
    tcaLayout->addWidget(tcaLinearPanel);
    tcaLayout->addWidget(tcaPolyPanel);

    defringeGroup = new QGroupBox(tr("Defringe"), this);
    defringeGroup->setObjectName("defringeGroup");
    defringeGroup->setCheckable(true);
    defringeGroup->setToolTip(tr("Eliminate chromatic aberrations aureola."));
    auto* defringeLayout = new QVBoxLayout(defringeGroup);
    // Constructed without a parent and reparented to the group right after, so the group owns and
    // deletes it.
    hueCurve = new selectiveCurveTool(2);
    hueCurve->setParent(defringeGroup);
    hueCurve->setObjectName("hueCurve");
    defringeLayout->addWidget(hueCurve);
    auto* strengthRow = new QHBoxLayout();
    strongerTowardsEdges = new QCheckBox(tr("Stronger towards edges"), defringeGroup);
    strongerTowardsEdges->setObjectName("strongerTowardsEdges");
    strongerTowardsEdges->setToolTip(tr("When set, the defringing is weaker towards the middle of the photo."));
    // Strength from 1 to 4 in steps of 0.1, default 2; showEvent overwrites it from the saved
    // options when they exist.
    defringeStrength = new slider(defringeGroup, QString(), 6, 0, 1, 1, 4, 2, 0.1, QString(), 1);
    defringeStrength->setObjectName("defringeStrength");
    strengthRow->addWidget(strongerTowardsEdges);
    strengthRow->addStretch(1);
    strengthRow->addWidget(new QLabel(tr("Strength") + ":", defringeGroup));
    strengthRow->addWidget(defringeStrength);
    defringeLayout->addLayout(strengthRow);

    distortionGroup = new QGroupBox(tr("Distortion correction"), this);
    distortionGroup->setObjectName("distortionGroup");
    distortionGroup->setCheckable(true);
    auto* distortionLayout = new QVBoxLayout(distortionGroup);
    auto* distortionRow = new QHBoxLayout();
    distortionModelBox = new QComboBox(distortionGroup);
    distortionModelBox->setObjectName("distortionModelBox");
    // Data 0, 1 and 2 select the PanoTools, 3rd-order and 5th-order panels in
    // applySliderVisibility; changeMode forces index 1 in simple mode.
    distortionModelBox->addItem(tr("PanoTools lens model"), 0);
    distortionModelBox->addItem(tr("3rd order polynomial"), 1);
    distortionModelBox->addItem(tr("5th order polynomial"), 2);
    distortionLock = new myLockButton(distortionModelBox->sizeHint().height(), distortionGroup);
    distortionLock->setObjectName("distortionLock");
    distortionLock->setToolTip(lockTip);
    distortionRow->addWidget(distortionModelBox, 1);
    distortionRow->addWidget(distortionLock);
    distortionLayout->addLayout(distortionRow);
    ptlensPanel = panel(distortionGroup, "ptlensPanel");
    ptlensASlider = coefficient(ptlensPanel, "a:", 7, -0.2, 0.2, 0, 0.00002, "ptlensASlider");
    ptlensBSlider = coefficient(ptlensPanel, "b:", 7, -0.2, 0.2, 0, 0.00002, "ptlensBSlider");
    ptlensCSlider = coefficient(ptlensPanel, "c:", 7, -0.2, 0.2, 0, 0.00002, "ptlensCSlider");
    poly3Panel = panel(distortionGroup, "poly3Panel");
    poly3K1Slider = coefficient(poly3Panel, "k1:", 7, -0.2, 0.2, 0, 0.00002, "poly3K1Slider");
    poly5Panel = panel(distortionGroup, "poly5Panel");
    poly5K1Slider = coefficient(poly5Panel, "k1:", 7, -0.2, 0.2, 0, 0.00002, "poly5K1Slider");
    poly5K2Slider = coefficient(poly5Panel, "k2:", 7, -0.2, 0.2, 0, 0.00002, "poly5K2Slider");
    distortionLayout->addWidget(ptlensPanel);
    distortionLayout->addWidget(poly3Panel);
    distortionLayout->addWidget(poly5Panel);

    vignettingGroup = new QGroupBox(tr("Vignette correction"), this);
    vignettingGroup->setObjectName("vignettingGroup");
    vignettingGroup->setCheckable(true);
    auto* vignettingLayout = new QVBoxLayout(vignettingGroup);
    vignettingPanel = panel(vignettingGroup, "vignettingPanel");
    // Vignetting coefficients span −2 to 2 at step 0.0001 with 4 decimals, coarser than the
    // distortion ones.
    vignettingK1Slider = coefficient(vignettingPanel, "k1:", 4, -2, 2, 0, 0.0001, "vignettingK1Slider");
    vignettingK2Slider = coefficient(vignettingPanel, "k2:", 4, -2, 2, 0, 0.0001, "vignettingK2Slider");
    vignettingK3Slider = coefficient(vignettingPanel, "k3:", 4, -2, 2, 0, 0.0001, "vignettingK3Slider");
    vignettingLayout->addWidget(vignettingPanel);
    flatFieldLabel = new QLabel("The flat field correction has been applied when RAW was imported. Applying "
                                "vignette correction does no longer make sense.",
                                vignettingGroup);
    flatFieldLabel->setObjectName("flatFieldLabel");
    flatFieldLabel->setWordWrap(true);
    // Disabled label, so the text shows greyed.
    flatFieldLabel->setEnabled(false);
    vignettingLayout->addWidget(flatFieldLabel);

    // The order here must match the tab titles below: defringe, chromatic aberration, distortion,
    // vignetting.
    QGroupBox* const groups[4] = {defringeGroup, tcaGroup, distortionGroup, vignettingGroup};
    if (sizes.tabs) {
        groupTabs = new QTabWidget(this);
        groupTabs->setObjectName("groupTabs");
        groupTabs->setMaximumWidth(int(360 * s));
        groupTabs->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
        const QString titles[4] = {tr("Defringe"), tr("Chromatic aberration"), tr("Distortion"), tr("Vignetting")};
        for (int i = 0; i < 4; ++i) {
            auto* page = new QWidget(groupTabs);
            auto* pageLayout = new QVBoxLayout(page);
            pageLayout->addWidget(groups[i]);
            pageLayout->addStretch(1);
            // Inside a tab the page title already names the correction, so the group's checkbox
            // title becomes "Enabled".
            groups[i]->setTitle(tr("Enabled"));
            groups[i]->setStyleSheet("QGroupBox { background: transparent; }");
            groupTabs->addTab(page, titles[i]);
        }
        // Index 1 opens on the chromatic aberration page.
        groupTabs->setCurrentIndex(1);
        groupTabs->adjustSize();
        right->addWidget(groupTabs);
    } else {
        for (QGroupBox* g : groups) {
            g->setFixedWidth(int(360 * s));
            right->addWidget(g);
        }
    }

    auto* databaseRow = new QWidget(this);
    databaseRow->setFixedWidth(int(360 * s));
    auto* dbLayout = new QHBoxLayout(databaseRow);
    dbLayout->setContentsMargins(0, 0, 0, 0);
    dbLayout->addStretch(1);
    databaseButton = new QPushButton(tr("LensFun database"), databaseRow);
    databaseButton->setObjectName("databaseButton");
    databaseButton->setFocusPolicy(Qt::NoFocus);
    databaseMenu = new QMenu(this);
    databaseMenu->setProperty("popup", "true");
    QAction* newEntry = databaseMenu->addAction(tr("New from current settings"));
    databaseMenu->addSeparator();
    QAction* showUser = databaseMenu->addAction(tr("Show user LensFun files"));
    QAction* showDb = databaseMenu->addAction(tr("Show LensFun database files"));
    databaseMenu->addSeparator();
    QAction* reload = databaseMenu->addAction(tr("Reload LensFun database"));
    databaseButton->setMenu(databaseMenu);
    resetButton = new QPushButton(tr("Reset"), databaseRow);
    resetButton->setObjectName("resetButton");
    resetButton->setFocusPolicy(Qt::NoFocus);
    resetMenu = new QMenu(this);
    resetMenu->setProperty("popup", "true");
    QAction* resetCentre = resetMenu->addAction(tr("Reset center point"));
    QAction* resetParameters = resetMenu->addAction(tr("Reset parameters"));
    resetButton->setMenu(resetMenu);
    dbLayout->addWidget(databaseButton);
    dbLayout->addWidget(resetButton);
    right->addWidget(databaseRow);
    right->addStretch(1);

    // Called once here so only the panels of the initial models (index 0: linear and PanoTools)
    // show before any signal is connected.
    applySliderVisibility();
    // The preview reads its zoom widget through this pointer, then starts without any image.
    preview->zoom = zoom;
    preview->clearImage();

    // Bottom row.
    creditLabel = new QLabel(this);
    creditLabel->setObjectName("creditLabel");
    creditLabel->setFixedWidth(int(360 * s));
    const QString lensfunPage = QStringLiteral("https://lensfun.github.io/");
    QString credit = tr("Brivalo uses lens database from <a style=\"color: #588058\" href=\"%1\">LensFun</a> under "
                        "Creative Commons Attribution-ShareAlike 3.0 license.")
                         .arg(lensfunPage);
    // adaptStyleSheet runs over the whole rich text first; the link target is then swapped for a
    // different one.
    credit = adaptStyleSheet(credit);
    credit.replace(lensfunPage, QStringLiteral("https://github.com/lensfun/lensfun"));
    creditLabel->setText(credit);
    creditLabel->setWordWrap(true);
    creditLabel->setTextFormat(Qt::RichText);
    creditLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // External links are not opened by the label itself; activation goes through the lambda below,
    // which hands the link to QDesktopServices.
    creditLabel->setOpenExternalLinks(false);
    creditLabel->setStyleSheet(adaptStyleSheet("QLabel { color: #777777; }"));
    connect(creditLabel, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    warningLabel = new QLabel(tr("When applying lens correction please make sure that it hasn't been applied before "
                                 "(i.e. by the camera itself or by other software)."),
                              this);
    warningLabel->setObjectName("warningLabel");
    // Below 1024 pixels the row has no room for that width; the text wraps.
    warningLabel->setMinimumWidth(W < 1024 ? 0 : int(540 * s));
    warningLabel->setWordWrap(true);
    warningLabel->setStyleSheet("QLabel { color: #777777; }");
    autoCropBox = new QCheckBox(tr("Crop automatically"), this);
    autoCropBox->setObjectName("autoCropBox");
    // Automatic cropping is on by default; toggling it triggers paramsChanged.
    autoCropBox->setChecked(true);
    applyButton = new QPushButton(tr("Apply"), this);
    applyButton->setObjectName("applyButton");
    applyButton->setStyleSheet("QWidget { font: bold; }");
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName("cancelButton");
    bottom->addWidget(creditLabel);
    bottom->addStretch(1);
    bottom->addWidget(warningLabel);
    bottom->addStretch(1);
    bottom->addWidget(autoCropBox);
    bottom->addWidget(applyButton);
    bottom->addWidget(cancelButton);

    progressTimer = new QTimer(this);
    // A 250 ms interval gives four progress updates per second while the correction runs.
    progressTimer->setInterval(250);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    progressBar->setMaximum(100);
    // Hidden until a correction runs; running(), reject() and closeEvent() all key off this
    // visibility.
    progressBar->hide();
    top->addWidget(progressBar);

    // The connections of the table; those of the correction controls are
    // made on every show by connectControls.
    connect(resetParameters, SIGNAL(triggered()), this, SLOT(resetParams()));
    connect(photoBox, SIGNAL(currentIndexChanged(int)), this, SLOT(showImageChanged(int)));
    connect(cameraStar, SIGNAL(clicked()), this, SLOT(markFavourite()));
    connect(lensStar, SIGNAL(clicked()), this, SLOT(markFavourite()));
    connect(resetCentre, SIGNAL(triggered()), this, SLOT(resetCenter()));
    connect(newEntry, SIGNAL(triggered()), this, SLOT(newLensfunUser()));
    connect(showUser, SIGNAL(triggered()), this, SLOT(showLensfunUser()));
    connect(showDb, SIGNAL(triggered()), this, SLOT(showLensfunDb()));
    connect(reload, SIGNAL(triggered()), this, SLOT(reloadLensfunDb()));
    connect(preview, SIGNAL(LCcenterMoved(double, double)), this, SLOT(LCcenterMovedSlot(double, double)));
    connect(applyButton, SIGNAL(clicked()), this, SLOT(applyCorrection()));
    // Apply becomes the default button, so pressing Enter applies the correction.
    makeAcceptDefault(applyButton);
    connect(detectAllButton, SIGNAL(clicked()), this, SLOT(setCameraAndLensFromExifAll()));
    connect(detectSelectedButton, SIGNAL(clicked()), this, SLOT(setCameraAndLensFromExif()));
    connect(progressTimer, SIGNAL(timeout()), this, SLOT(updateProgress()));
    connect(cameraMenu, SIGNAL(aboutToShow()), this, SLOT(selectCameraSlot()));
    connect(lensMenu, SIGNAL(aboutToShow()), this, SLOT(selectLensSlot()));
    connect(modeBox, SIGNAL(currentIndexChanged(int)), this, SLOT(changeMode(int)));
    // Focal length and aperture go to setParams on both final and live changes, while crop factor
    // and auto crop only call paramsChanged.
    connect(focalLengthSlider, SIGNAL(valueChanged(bool)), this, SLOT(setParams()));
    connect(focalLengthSlider, SIGNAL(valueChangedLive()), this, SLOT(setParams()));
    connect(apertureSlider, SIGNAL(valueChanged(bool)), this, SLOT(setParams()));
    connect(apertureSlider, SIGNAL(valueChangedLive()), this, SLOT(setParams()));
    connect(filterButton, SIGNAL(clicked()), this, SLOT(selectFilter()));
    connect(searchOnlyFavourites, SIGNAL(stateChanged(int)), this, SLOT(enableAutoDetect()));
    connect(cropFactorSlider, SIGNAL(valueChanged(bool)), this, SLOT(paramsChanged()));
    connect(cropFactorSlider, SIGNAL(valueChangedLive()), this, SLOT(paramsChanged()));
    connect(autoCropBox, SIGNAL(clicked()), this, SLOT(paramsChanged()));
    connect(cancelButton, SIGNAL(clicked()), this, SLOT(reject()));
    // Wheel turns over the preview step the zoom, the zoom sets the preview's scale, and the
    // colour under the mouse is shown on the hue curve.
    connect(preview, &lensCorrectionWorkspace::wheelChanged, zoom, &zoomWidget::incDecZoom);
    connect(zoom, &zoomWidget::zoomChanged, preview, &lensCorrectionWorkspace::setScale);
    connect(preview, &lensCorrectionWorkspace::mouseMoved, hueCurve, &selectiveCurveTool::setSampleValue);
    adjustSize();
}

QList<slider*> lensCorrection::coefficientSliders() const
{
    // Fifteen sliders: linear and polynomial chromatic aberration, the three distortion models and
    // vignetting; connectControls uses this list for both connecting and disconnecting.
    return {redCyanSlider, blueYellowSlider, vrSlider,      brSlider,      vbSlider,
            bbSlider,      ptlensASlider,    ptlensBSlider, ptlensCSlider, poly3K1Slider,
            poly5K1Slider, poly5K2Slider,    vignettingK1Slider, vignettingK2Slider, vignettingK3Slider};
}

// With on false it removes every connection from these senders to the dialog; showEvent calls
// false then true so repeated shows never stack duplicate connections, which SIGNAL/SLOT connects
// would otherwise allow.
void lensCorrection::connectControls(bool on)
{
    QList<QObject*> senders = {defringeGroup, tcaGroup,   distortionGroup,      vignettingGroup, tcaModelBox,
                               distortionModelBox, hueCurve, defringeStrength, strongerTowardsEdges, gammaSlider};
    for (slider* sl : coefficientSliders())
        senders.append(sl);
    if (!on) {
        for (QObject* o : senders)
            disconnect(o, nullptr, this, nullptr);
        // The lock buttons are not in the sender list, so only their toggled() connections are
        // removed here.
        disconnect(tcaLock, SIGNAL(toggled()), this, nullptr);
        disconnect(distortionLock, SIGNAL(toggled()), this, nullptr);
        return;
    }
    // Checking or unchecking any of the four correction groups re-runs paramsChanged.
    for (QObject* o : {static_cast<QObject*>(defringeGroup), static_cast<QObject*>(tcaGroup),
                       static_cast<QObject*>(distortionGroup), static_cast<QObject*>(vignettingGroup)})
        connect(o, SIGNAL(toggled(bool)), this, SLOT(paramsChanged()));
    connect(strongerTowardsEdges, SIGNAL(toggled(bool)), this, SLOT(paramsChanged()));
    connect(tcaLock, SIGNAL(toggled()), this, SLOT(paramsChanged()));
    connect(distortionLock, SIGNAL(toggled()), this, SLOT(paramsChanged()));
    // A model change both re-runs the correction and swaps the visible coefficient panel.
    for (QComboBox* box : {tcaModelBox, distortionModelBox}) {
        connect(box, SIGNAL(currentIndexChanged(int)), this, SLOT(paramsChanged()));
        connect(box, SIGNAL(currentIndexChanged(int)), this, SLOT(applySliderVisibility()));
    }
    connect(hueCurve, SIGNAL(curveChanged()), this, SLOT(paramsChanged()));
    // changed(int) goes to defringeHueChanged, separate from curveChanged, which only re-runs the
    // correction.
    connect(hueCurve, SIGNAL(changed(int)), this, SLOT(defringeHueChanged(int)));
    QList<slider*> valued = coefficientSliders();
    // The value sliders are the defringe strength, the fifteen coefficients and gamma, seventeen
    // in all.
    valued.prepend(defringeStrength);
    valued.append(gammaSlider);
    for (slider* sl : valued)
        connect(sl, SIGNAL(valueChanged(bool)), this, SLOT(paramsChanged()));
    // Live updates while dragging are wired only when the live tone mapping performance option is
    // set; otherwise only finished changes re-render.
    if (globalOptions && globalOptions->performanceLiveToneMapping) {
        connect(hueCurve, SIGNAL(curveChangedLive()), this, SLOT(paramsChanged()));
        for (slider* sl : valued)
            connect(sl, SIGNAL(valueChangedLive()), this, SLOT(paramsChanged()));
    }
}

void lensCorrection::enableControls(bool enable)
{
    // These seventeen widgets cover every user-reachable control, Cancel included, so a disabled
    // dialog accepts no input.
    for (QWidget* w : std::initializer_list<QWidget*>{
             cameraLensGroup, autoDetectRow, autoCropBox, resetButton, databaseButton, modeBox, modeLabel, tcaGroup,
             defringeGroup, distortionGroup, vignettingGroup, preview, zoom, photoBox, gammaSlider, applyButton,
             cancelButton})
        w->setEnabled(enable);
}

void lensCorrection::applySliderVisibility()
{
    // Repaints are suspended while panels are hidden and shown, so the groups don't flicker
    // through intermediate layouts.
    setUpdatesEnabled(false);
    const int tca = tcaModelBox->currentData().toInt();
    tcaLinearPanel->setVisible(tca == 0);
    tcaPolyPanel->setVisible(tca == 1);
    const int dist = distortionModelBox->currentData().toInt();
    ptlensPanel->setVisible(dist == 0);
    poly3Panel->setVisible(dist == 1);
    poly5Panel->setVisible(dist == 2);
    // Vignetting has a single model, so its panel stays visible whatever the combo boxes say.
    vignettingPanel->setVisible(true);
    setUpdatesEnabled(true);
}

void lensCorrection::changeMode(int mode)
{
    // Signals are blocked so the index changes below don't fire paramsChanged and
    // applySliderVisibility one by one; both run once at the end.
    const bool tb = tcaModelBox->blockSignals(true);
    const bool db = distortionModelBox->blockSignals(true);
    if (mode == 1) {
        // Entering simple mode remembers the advanced choices, then forces linear chromatic
        // aberration (index 0) and the 3rd-order polynomial (index 1).
        savedTcaModelIndex = tcaModelBox->currentIndex();
        savedDistortionModelIndex = distortionModelBox->currentIndex();
        tcaModelBox->setCurrentIndex(0);
        distortionModelBox->setCurrentIndex(1);
    } else {
        // Leaving simple mode restores whatever indexes were last saved, even if no switch to
        // simple mode happened since they were stored.
        tcaModelBox->setCurrentIndex(savedTcaModelIndex);
        distortionModelBox->setCurrentIndex(savedDistortionModelIndex);
    }
    // Simple mode hides camera and lens selection, detection and the database button, and locks
    // the model boxes at their forced values.
    const bool advanced = mode == 0;
    cameraLensGroup->setVisible(advanced);
    spacerWidget->setVisible(advanced);
    autoDetectRow->setVisible(advanced);
    databaseButton->setVisible(advanced);
    tcaModelBox->setEnabled(advanced);
    distortionModelBox->setEnabled(advanced);
    tcaModelBox->blockSignals(tb);
    distortionModelBox->blockSignals(db);
    applySliderVisibility();
    paramsChanged(-1);
}

void lensCorrection::selectFilter()
{
    filterDialog->exec();
}

void lensCorrection::enableAutoDetect()
{
    // Both detection buttons are made usable again whenever the favourites-only option changes.
    detectSelectedButton->setEnabled(true);
    detectAllButton->setEnabled(true);
}

void lensCorrection::beforeExec() {}

int lensCorrection::getCorrectionMode(bool* autoCrop, bool* defringe)
{
    // Either out-pointer may be null to skip that value; the return packs the three correction
    // groups' checked states through lensCorrectionKindCode.
    if (autoCrop != nullptr)
        *autoCrop = autoCropBox->isChecked();
    if (defringe != nullptr)
        *defringe = defringeGroup->isChecked();
    return lensCorrectionKindCode(distortionGroup->isChecked(), tcaGroup->isChecked(), vignettingGroup->isChecked());
}

void lensCorrection::setExecHookForTests(std::function<int(lensCorrection&)> hook)
{
    execHook() = std::move(hook);
}

int lensCorrection::exec()
{
    // While a hook is set it replaces the event loop entirely and its return value becomes the
    // dialog result.
    if (execHook())
        return execHook()(*this);
    return styledDialog::exec();
}

bool lensCorrection::running() const
{
    // A visible progress bar is the only signal that a correction is in progress.
    return !progressBar->isHidden();
}

void lensCorrection::reject()
{
    // Escape and Cancel do nothing while a correction runs.
    if (running())
        return;
    styledDialog::reject();
}

void lensCorrection::closeEvent(QCloseEvent* event)
{
    if (running()) {
        // Closing the window is refused while running; otherwise the result is forced to Rejected
        // before the close is accepted.
        event->ignore();
        return;
    }
    setResult(QDialog::Rejected);
    event->accept();
}

int lensCorrection::photoCount() const
{
    // The smallest of the list entries, the maxPhotos limit and the project's photos; with 5
    // entries and 3 project photos it returns 3.
    int n = std::min(photoBox->count(), int(maxPhotos));
    if (project)
        n = std::min(n, int(project->photos.size()));
    return n;
}

int lensCorrection::currentPhoto() const
{
    const int i = photoBox->currentIndex();
    // Gives −1 for an empty list (current index −1) or an index beyond photoCount, so callers can
    // test one value.
    return (i >= 0 && i < photoCount()) ? i : -1;
}

void lensCorrection::showEvent(QShowEvent* event)
{
    // Only shows started by the program run the setup; spontaneous shows from the window system
    // just reach the base class.
    const bool own = !event->spontaneous();
    if (own) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        searchOnlyFavourites->setChecked(globalOptions && globalOptions->lensFavourites.favouriteSearchOnly);

        // The saved defringe settings are loaded with these four controls' signals blocked, so
        // loading them starts no re-render.
        QObject* const defringeControls[4] = {defringeStrength, hueCurve, defringeGroup, strongerTowardsEdges};
        bool blocked[4];
        for (int i = 0; i < 4; ++i)
            blocked[i] = defringeControls[i]->blockSignals(true);
        if (globalOptions) {
            defringeGroup->setChecked(globalOptions->generateHDRDefringe);
            strongerTowardsEdges->setChecked(globalOptions->generateHDRDefringeStrongerOnBorders);
            defringeStrength->setValue(globalOptions->generateHDRDefringeStrength);
            QList<selKneePoints_t> points;
            // Null entries in the saved knee-point list are skipped.
            for (const selKneePoints_t* k : globalOptions->generateHDRDefringeHueKneePoints)
                if (k)
                    points.append(*k);
            hueCurve->setKneePoints(points);
        }
        QList<selKneePoints_t> current;
        // The table is refilled from what the curve actually holds, so it matches the curve even
        // when no options were loaded.
        hueCurve->area->getKneePoints(current);
        fillDefringeHueTable(hueTable, hueTableStepsPerDegree, current);
        for (int i = 0; i < 4; ++i)
            defringeControls[i]->blockSignals(blocked[i]);

        connectControls(false);
        connectControls(true);

        // The warning appears only when the project's first photo is not RAW.
        warningLabel->setVisible(project && !project->photos.isEmpty() && !project->photos.first().isRaw);

        // The list is rebuilt with signals blocked so neither clearing nor adding nor selecting
        // the reference photo calls showImageChanged; it is called once explicitly further down.
        const bool pb = photoBox->blockSignals(true);
        photoBox->clear();
        if (project) {
            for (int i = 0; i < project->photos.size() && i < maxPhotos; ++i)
                photoBox->addItem(photoListEntryText(project->photos[i].path, project->photos[i].ev));
        }
        photoBox->adjustSize();
        if (project)
            photoBox->setCurrentIndex(project->referencePhoto);
        photoBox->blockSignals(pb);

        const bool gb = gammaSlider->blockSignals(true);
        gammaSlider->setValue(1.0);
        gammaSlider->blockSignals(gb);

        const QRect available = availableAreaOf(parentWidgetGiven);
        const lensDialogSizes_t sizes = lensDialogSizes(available.width(), available.height(), uiScale());
        preview->setMinimumSize(sizes.previewMinimum);
        // Buttons and boxes keep their whole texts (measured in the style now in effect).
        for (QWidget* b : std::initializer_list<QWidget*>{detectSelectedButton, detectAllButton, searchOnlyFavourites,
                                                         applyButton, cancelButton}) {
            // Polishing first makes sizeHint reflect the style sheet now in effect.
            b->ensurePolished();
            // The style sheet's check-box indicator takes a little more than measured.
            b->setMinimumWidth(b->sizeHint().width() + (b == searchOnlyFavourites ? int(10 * uiScale()) : 0));
        }
        // Never narrower than the controls need, as far as the screen allows.
        ensurePolished();
        layout()->activate();
        const QSize needed = layout()->minimumSize();
        // The larger of the layout minimum and the size rules' minimum, capped by the screen; a
        // need of 1300 against a minimum of 1000 on a 1280-wide area gives 1280.
        setMinimumSize(std::min(std::max(sizes.minimum.width(), needed.width()), available.width()),
                       std::min(std::max(sizes.minimum.height(), needed.height()), available.height()));
        adjustSize();

        // Every crop rectangle is reset to the full frame, 0 to width − 1 and 0 to height − 1;
        // without a project the right and bottom edges become −1.
        const int w = project ? project->width : 0, h = project ? project->height : 0;
        for (int i = 0; i < maxPhotos; ++i) {
            cropLeft[i] = 0;
            cropTop[i] = 0;
            cropRight[i] = w - 1;
            cropBottom[i] = h - 1;
        }

        // Both locks start locked on each show, set with signals blocked so no paramsChanged
        // follows.
        for (myLockButton* lock : {tcaLock, distortionLock}) {
            const bool lb = lock->blockSignals(true);
            lock->setLocked(true);
            lock->blockSignals(lb);
        }

        // The image is loaded before detection, and the fit scale is read only after both, from
        // the preview's current state.
        showImageChanged(currentPhoto(), true);
        const int r = setCameraAndLensFromExifAll();
        zoom->setFitScale(preview->fitScale());
        zoom->setFit();
        QApplication::restoreOverrideCursor();

        // A zero result from detection selects advanced mode; any other result shows the warning
        // and enables chromatic aberration and distortion with vignetting off.
        if (r == 0) {
            modeBox->setCurrentIndex(0);
        } else {
            const bool searchOnly = globalOptions && globalOptions->lensFavourites.favouriteSearchOnly;
            const QString reason =
                searchOnly ? "<b>"
                                 + tr("The option to search only within favourites and user cameras and lenses is "
                                      "enabled, which also may be the reason.")
                                 + "</b>"
                           : QString();
            const QString text =
                tr("Camera and lens models not found in the LensFun database, or cannot be determined, because of "
                   "lack of information in photo EXIF. %1")
                    .arg(reason)
                + "<br><br>"
                + tr("Please select them from the lists to use the correction parameters from the database, or set "
                     "the distortion and chromatic aberration correction parameters manually.");
            styledMessageBox box(this, styledMessageBox::Warning, QStringLiteral("{107E41E3-9CDF-4E98-840D-D73451F1ADE4}"),
                                 text, styledMessageBox::Ok);
            box.exec();
            tcaGroup->setChecked(true);
            distortionGroup->setChecked(true);
            vignettingGroup->setChecked(false);
            // For −1 the mode is set before the model boxes, because a switch to advanced runs
            // changeMode, which restores the saved indexes and would overwrite boxes set earlier.
            if (r == -1) {
                modeBox->setCurrentIndex(0);
                tcaModelBox->setCurrentIndex(0);
                savedTcaModelIndex = 0;
                savedDistortionModelIndex = 0;
                distortionModelBox->setCurrentIndex(1);
            } else {
                // Any other non-zero result selects simple mode, whose changeMode forces linear
                // chromatic aberration and the 3rd-order polynomial.
                modeBox->setCurrentIndex(1);
            }
            vignettingGroup->setChecked(false);
        }
        applyButton->setFocus();
    }
    styledDialog::showEvent(event);
    // Geometry is restored after the base class has shown the window, and only for the program's
    // own shows.
    if (own)
        restoreWindowGeometry(QString::fromLatin1(settingsGroup));
}

void lensCorrection::hideEvent(QHideEvent* event)
{
    // Only hides made by the program save state; spontaneous hides such as minimising leave the
    // options untouched.
    if (!event->spontaneous()) {
        saveWindowGeometry(QString::fromLatin1(settingsGroup));
        if (globalOptions) {
            globalOptions->misc.requireCameraAndLensMountsMatching = filterDialog->compatibleOnly->isChecked();
            globalOptions->lensFavourites.favouriteShowOnly = filterDialog->favouritesOnly->isChecked();
            globalOptions->lensFavourites.favouriteSearchOnly = searchOnlyFavourites->isChecked();
            globalOptions->generateHDRDefringe = defringeGroup->isChecked();
            globalOptions->generateHDRDefringeStrongerOnBorders = strongerTowardsEdges->isChecked();
            globalOptions->generateHDRDefringeStrength = defringeStrength->value();
            QStringList searches;
            // All entries of the filter's text box are stored as the list of searches.
            for (int i = 0; i < filterDialog->filterText->count(); ++i)
                searches.append(filterDialog->filterText->itemText(i));
            globalOptions->misc.lensSearches = searches;
            QList<selKneePoints_t> points;
            hueCurve->area->getKneePoints(points);
            QList<selKneePoints_t*> owned;
            // Each knee point is copied into a new heap object before the list is passed to
            // setDefringeHueKneePoints.
            for (const selKneePoints_t& k : points)
                owned.append(new selKneePoints_t(k));
            globalOptions->setDefringeHueKneePoints(owned);
        }
        // The project's buffers are lent to the preview only while it shows.
        preview->clearImage();
    }
    styledDialog::hideEvent(event);
}
