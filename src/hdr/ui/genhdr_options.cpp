/*
 * Builds the HDR generation option panel and its two sub-groups. genHDR_selectivity holds the
 * pixel-weighting combo and the reject counts, and genHDR_smartMergeOptions holds a strength
 * slider. genHDR_options puts them together with the method combo and a denoise group. Mode 1 adds
 * its own ghost-removal group, 360° and EV selection; other modes add the ghost check box, a
 * hidden auto-tune box and the HDR save path. methodChanged alone decides visibility from the
 * method and the More options button, and the constructor calls it last, after loading settings.
 * Changes in any sub-control are forwarded as changed.
 */
#include "hdr/ui/genhdr_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/icons.h"
#include "app/settings.h"
#include "hdr/ui/deghostdialog.h"
#include "hdr/ui/evselection.h"
#include "hdr/ui/genhdr_denoise.h"
#include "widgets/numberspinbox.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/uimetrics.h"

// --- selectivity

genHDR_selectivity::genHDR_selectivity(QWidget* parent) : QGroupBox(tr("Selectivity"), parent)
{
    // uiScale multiplies fixed pixel sizes. Example: a 40 px minimum width becomes 80 at a scale
    // of 2.
    const double s = uiScale();
    selectivityCombo = new QComboBox(this);
    selectivityCombo->setObjectName("selectivityCombo");
    selectivityCombo->addItems({tr("None"), tr("Cut off over and under exposures"), tr("Balanced"),
                                tr("Get best exposed")});
    selectivityCombo->setToolTip("<html>" + tr("None") + ": " + tr("All pixels have equal weight.") + "<br>"
                                 + tr("Cut off over and under exposures") + ": "
                                 + tr("Most of pixels have the same weight, but the most underexposed and "
                                      "overexposed are cut off.")
                                 + "<br>" + tr("Balanced") + " (" + tr("default") + ") : "
                                 + tr("Better exposed pixels have higher weight. Some over or underexposures are "
                                      "rejected.")
                                 + "<br>" + tr("Get best exposed") + ": " + tr("Favours brighter pixels.")
                                 + "</html>");

    // The combo and the reject spin boxes sit in holders, so each set can be hidden as a unit.
    comboHolder = new QWidget(this);
    auto* comboLayout = new QHBoxLayout(comboHolder);
    comboLayout->setContentsMargins(0, 0, 0, 0);
    comboLayout->addWidget(selectivityCombo);

    rejectHolder = new QWidget(this);
    rejectHolder->setProperty("holder", "true");
    rejectHolder->setStyleSheet("QWidget[holder=\"true\"] {background-color: transparent;};");
    auto* rejectLayout = new QHBoxLayout(rejectHolder);
    rejectLayout->setContentsMargins(0, 0, 0, 0);
    const QString common = tr("The feature is useful mainly when processing deep sky photos to get rid of "
                              "artifacts caused by satellites or airplanes, but it also rejects hot pixels as well "
                              "as possible dark holes caused by dark frame subtraction.");
    rejectBrightest = new integerSpinBox(rejectHolder);
    rejectBrightest->setObjectName("rejectBrightest");
    // Up to three pixels at each end can be rejected.
    rejectBrightest->setRange(0, 3);
    rejectBrightest->setMinimumWidth(int(40 * s));
    rejectBrightest->setToolTip(
        "<html>"
        + tr("On pixel level for each input image, the defined number sets how many brightest pixels shall be "
             "rejected from HDR generation. It is useful when the image sequence consists of big number of photos, "
             "especially taken with the same exposure settings. If too many are set to be rejected, Brivalo clips "
             "this number.")
        + "<br><br>" + common + "</html>");
    rejectDarkest = new integerSpinBox(rejectHolder);
    rejectDarkest->setObjectName("rejectDarkest");
    rejectDarkest->setRange(0, 3);
    rejectDarkest->setMinimumWidth(int(40 * s));
    rejectDarkest->setToolTip(
        "<html>"
        + tr("On pixel level for each input image, the defined number sets how many darkest pixels shall be "
             "rejected from HDR generation. It is useful when the image sequence consists of big number of photos, "
             "especially taken with the same exposure settings. If too many are set to be rejected, Brivalo clips "
             "this number.")
        + "<br><br>" + common + "</html>");
    rejectLayout->addWidget(new QLabel(tr("Reject brightest") + ":", rejectHolder));
    rejectLayout->addWidget(rejectBrightest);
    rejectLayout->addSpacing(int(10 * s));
    rejectLayout->addWidget(new QLabel(tr("Reject darkest") + ":", rejectHolder));
    rejectLayout->addWidget(rejectDarkest);

    defaultButton = new QPushButton(tr("Default"), this);
    defaultButton->setObjectName("defaultButton");

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(comboHolder);
    layout->addWidget(rejectHolder);
    layout->addStretch(1);
    layout->addWidget(defaultButton);

    // Every control change checks again which holder is visible before emitting changed.
    connect(selectivityCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &genHDR_selectivity::selectivityChanged);
    connect(rejectBrightest, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &genHDR_selectivity::selectivityChanged);
    connect(rejectDarkest, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &genHDR_selectivity::selectivityChanged);
    connect(defaultButton, &QPushButton::clicked, this, &genHDR_selectivity::setDefault);
}

void genHDR_selectivity::selectivityChanged()
{
    // The combo shows only for True HDR (method 0). The reject counts show for other methods, or
    // for True HDR with selectivity None (index 0). Example: True HDR with Balanced shows only the
    // combo.
    comboHolder->setVisible(method == 0);
    rejectHolder->setVisible(method != 0 || selectivityCombo->currentIndex() == 0);
    emit changed();
}

// The default is no rejection and Balanced (index 2). These values reach selectivityChanged
// through the connected signals.
void genHDR_selectivity::setDefault()
{
    rejectBrightest->setValue(0);
    rejectDarkest->setValue(0);
    selectivityCombo->setCurrentIndex(2);
}

// --- Smart Merge

genHDR_smartMergeOptions::genHDR_smartMergeOptions(QWidget* parent) : QGroupBox(tr("Options"), parent)
{
    auto* layout = new QVBoxLayout(this);
    strength = new slider(this, tr("Strength") + ":  ", 6, 0, 0, 0, 5, 1, 1, QString(), 1);
    strength->setObjectName("smartMergeStrength");
    layout->addWidget(strength);
    // The stored strength is used only when settings exist.
    if (globalOptions != nullptr)
        strength->setValue(globalOptions->generateHDRSmartMerge_strength);
    connect(strength, &slider::valueChanged, this, &genHDR_smartMergeOptions::changed);
}

// --- options

genHDR_options::genHDR_options(int mode, QWidget* parent)
    : QGroupBox(tr("HDR image generation options"), parent), mode(mode)
{
    const double s = uiScale();
    auto* main = new QVBoxLayout(this);

    auto* top = new QHBoxLayout();
    top->setSpacing(5);
    methodLabel = new QLabel(tr("Method") + ":", this);
    methodLabel->setProperty("strong", "true");
    methodCombo = new QComboBox(this);
    methodCombo->setObjectName("methodCombo");
    methodCombo->setProperty("strong", "true");
    // The item order fixes the method indexes used elsewhere: 0 True HDR, 1 Smart Merge, 2 Stack.
    methodCombo->addItems({"True HDR", "Smart Merge", "Stack"});
    methodCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    moreOptions = new QPushButton(this);
    moreOptions->setObjectName("moreOptions");
    moreOptions->setIcon(makeIcon(":/resources/options.png"));
    moreOptions->setCheckable(true);
    // The button is as tall as the combo, so the two line up.
    moreOptions->setFixedSize(int(24 * s), methodCombo->sizeHint().height());
    moreOptions->setToolTip(tr("More options"));
    top->addWidget(methodLabel);
    top->addWidget(methodCombo);
    top->addWidget(moreOptions);
    top->addStretch(1);
    main->addLayout(top);

    // Descriptions exist only in mode 0; in other modes descriptionLabel stays unset, and
    // methodChanged checks it before use.
    if (mode == 0) {
        descriptions[0] = tr("Generates a HDR radiance map, that closely reproduces the photographed scene. The "
                             "result must be tone mapped.");
        descriptions[1] = tr("Smoothly merges the best exposed areas of each photo from the sequence. Tone mapping "
                             "gives further enhancement.");
        descriptions[2] = tr("Calculates the average of the photos. Great for noise reduction when used on a "
                             "sequence of photos taken with the same exposure parameters.");
        descriptionLabel = new QLabel(this);
        descriptionLabel->setWordWrap(true);
        descriptionLabel->setEnabled(false);
        main->addWidget(descriptionLabel);
    }

    connect(methodCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            QOverload<int>::of(&genHDR_options::methodChanged));
    connect(methodCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &genHDR_options::changed);
    connect(moreOptions, &QPushButton::clicked, this, &genHDR_options::moreOptionsToggle);

    selectivity = new genHDR_selectivity(this);
    main->addWidget(selectivity);
    connect(selectivity, &genHDR_selectivity::changed, this, &genHDR_options::changed);
    smartMerge = new genHDR_smartMergeOptions(this);
    main->addWidget(smartMerge);
    connect(smartMerge, &genHDR_smartMergeOptions::changed, this, &genHDR_options::changed);

    auto* grid = new QGridLayout();
    // The denoise group always reads and writes the HDR generation settings (mode 0), whatever
    // this panel's mode is.
    denoise = new genHDR_denoise(0, this);
    denoise->setObjectName("optionsDenoise");
    grid->addWidget(denoise, 0, 0, Qt::AlignTop);
    connect(denoise, &genHDR_denoise::changed, this, &genHDR_options::changed);
    const QString saveTip = "<html>"
                            + tr("In the Program Options you can select default HDR format as well as enable "
                                 "normalization and select output color space.")
                            + "</html>";

    // Mode 1 builds its own ghost-removal group with strength, smoothness, base photo and repair,
    // and adds EV selection. deghostBox, autoTune and hdrPath are not created in this branch.
    if (mode == 1) {
        deghostGroup = new QGroupBox(tr("Ghost removal"), this);
        deghostGroup->setCheckable(true);
        auto* ghostRow = new QHBoxLayout(deghostGroup);
        auto* ghostGrid = new QGridLayout();
        deghostStrength = new slider(deghostGroup, QString(), 6, 0, 0, 0, 9, 4, 1, QString(), 1);
        deghostSmoothness = new slider(deghostGroup, QString(), 6, 0, 0, 1, 10, 5, 1, QString(), 1);
        ghostGrid->addWidget(new QLabel(tr("Strength") + ":", deghostGroup), 0, 0);
        ghostGrid->addWidget(deghostStrength, 0, 1);
        ghostGrid->addWidget(new QLabel(tr("Smoothness") + ":", deghostGroup), 1, 0);
        ghostGrid->addWidget(deghostSmoothness, 1, 1);
        ghostRow->addLayout(ghostGrid);
        ghostRow->addSpacing(int(20 * s));
        auto* baseCol = new QVBoxLayout();
        baseCol->addWidget(new QLabel(tr("Base photo") + ":", deghostGroup));
        deghostBase = new QComboBox(deghostGroup);
        deghostBase->addItems({tr("Undefined"), "0 EV", tr("Brighter than 0 EV"), tr("Darker than 0 EV")});
        baseCol->addWidget(deghostBase);
        deghostRepair = new QCheckBox(tr("Repair over and underexposed"), deghostGroup);
        baseCol->addWidget(deghostRepair);
        ghostRow->addLayout(baseCol);
        main->addWidget(deghostGroup, 1);

        auto* col = new QVBoxLayout();
        saveHdrBox = new QCheckBox(tr("Save output HDR to file"), this);
        saveHdrBox->setToolTip(saveTip);
        panoramaBox = new QCheckBox(tr("360°"), this);
        panoramaBox->setToolTip("<html>"
                                + tr("360 degree panorama mode - assume that the left and right borders of the "
                                     "image are matching together.")
                                + "</html>");
        col->addWidget(saveHdrBox);
        col->addWidget(panoramaBox);
        col->addStretch(1);
        grid->addLayout(col, 0, 1, 1, 2);
        main->addLayout(grid);
        evSelection = new EVselection(this);
        main->addWidget(evSelection);

        connect(deghostGroup, &QGroupBox::toggled, this, &genHDR_options::changed);
        connect(deghostGroup, &QGroupBox::toggled, this, &genHDR_options::deghostToggled);
        connect(deghostStrength, &slider::valueChanged, this, &genHDR_options::changed);
        connect(deghostSmoothness, &slider::valueChanged, this, &genHDR_options::changed);
        connect(deghostRepair, &QCheckBox::stateChanged, this, &genHDR_options::changed);
        connect(deghostBase, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &genHDR_options::changed);
        connect(saveHdrBox, &QCheckBox::clicked, this, &genHDR_options::changed);
        connect(panoramaBox, &QCheckBox::clicked, this, &genHDR_options::changed);
        connect(evSelection, &EVselection::EVmanualSelect, this, &genHDR_options::changed);
        connect(evSelection, &EVselection::EVsetFromExif, this, &genHDR_options::changed);
        connect(evSelection, &EVselection::EVsetFromExifAEB, this, &genHDR_options::changed);
        connect(evSelection, &EVselection::EVauto, this, &genHDR_options::changed);
    } else {
        // Other modes use the genHDR_deghost check box and a save path. autoTune is created
        // hidden, which generateHDRrun reads as auto tune on.
        auto* col = new QVBoxLayout();
        deghostBox = new genHDR_deghost(this);
        deghostBox->setObjectName("deghostBox");
        autoTune = new QCheckBox("Auto tune", this);
        autoTune->setToolTip("<html>...</html>");
        autoTune->hide();
        col->addWidget(deghostBox);
        col->addWidget(autoTune);
        col->addStretch(1);
        grid->addLayout(col, 0, 1);
        main->addLayout(grid);

        saveHdrBox = new QCheckBox(tr("Save output HDR to file"), this);
        saveHdrBox->setObjectName("saveHdrBox");
        saveHdrBox->setToolTip(saveTip);
        hdrPath = new pathEdit(false, false, 2, QString(), true, this);
        hdrPath->setObjectName("hdrPath");
        hdrPath->setToolTip(saveTip);
        main->addWidget(saveHdrBox);
        main->addWidget(hdrPath);
        connect(saveHdrBox, &QCheckBox::stateChanged, this, &genHDR_options::saveHDRtoggled);
        connect(saveHdrBox, &QCheckBox::stateChanged, this, &genHDR_options::changed);
        connect(deghostBox, &QCheckBox::clicked, this, &genHDR_options::deghostToggled);
        connect(deghostBox, &QCheckBox::clicked, this, &genHDR_options::changed);
        deghostToggled();
    }

    if (globalOptions != nullptr) {
        const programOptionsSettings* o = globalOptions;
        // Stored indexes are clamped into the combos' ranges. Example: a stored method of 5
        // becomes 2 (Stack), and -1 becomes 0.
        methodCombo->setCurrentIndex(qBound(0, o->generateHDRMethod, 2));
        selectivity->selectivityCombo->setCurrentIndex(qBound(0, o->generateHDRTrueHDR_selectivity, 3));
        selectivity->rejectBrightest->setValue(o->generateHDRRejectBrightest);
        selectivity->rejectDarkest->setValue(o->generateHDRRejectDarkest);
        smartMerge->strength->setValue(o->generateHDRSmartMerge_strength);
        if (mode == 0)
            saveHdrBox->setChecked(o->generateHDRSaveHDRtoFile);
        // More options starts pressed when any option it reveals differs from its default, so
        // settings that are not defaults stay visible.
        if (o->generateHDRTrueHDR_selectivity != 2 || o->generateHDRMoreOptions || o->generateHDRRejectBrightest != 0
            || o->generateHDRRejectDarkest != 0)
            moreOptions->setChecked(true);
    } else {
        selectivity->selectivityCombo->setCurrentIndex(2);
    }
    // Sets the path edit's enabled state to match the loaded save setting.
    if (mode == 0)
        saveHDRtoggled();

    // Visibility is set last, once every control exists and the settings are loaded.
    methodChanged(methodCombo->currentIndex());
    main->addStretch(1);
}

genHDR_options::~genHDR_options()
{
    // The check box owns the ghost-removal dialog; it goes before the children.
    delete deghostBox;
    deghostBox = nullptr;
}

// hideOptions overrides every show request. Null widgets, which some modes lack, are skipped.
void genHDR_options::showControl(QWidget* w, bool on)
{
    if (w != nullptr)
        w->setVisible(on && !hideOptions);
}

// Every optional control is hidden first, and then only those allowed by the method and by More
// options are shown, so no control is left over from an earlier method.
void genHDR_options::methodChanged(int v)
{
    selectivity->hide();
    smartMerge->hide();
    for (QWidget* w : {static_cast<QWidget*>(deghostBox), static_cast<QWidget*>(deghostGroup),
                       static_cast<QWidget*>(saveHdrBox), static_cast<QWidget*>(hdrPath),
                       static_cast<QWidget*>(evSelection)}) {
        if (w != nullptr)
            w->hide();
    }
    if (descriptionLabel != nullptr && v >= 0 && v < 3) {
        descriptionLabel->setText(descriptions[v]);
        showControl(descriptionLabel, true);
    }
    moreOptions->setEnabled(true);
    showControl(moreOptions, true);
    const bool more = moreOptions->isChecked();

    selectivity->method = v;
    showControl(selectivity, more);
    selectivity->comboHolder->setVisible(v == 0);
    // This is the same rule as selectivityChanged, applied here without emitting changed.
    selectivity->rejectHolder->setVisible(v != 0 || selectivity->selectivityCombo->currentIndex() == 0);

    // Smart Merge options need method 1 and More options. Ghost removal and saving belong to True
    // HDR only.
    showControl(smartMerge, v == 1 && more);
    showControl(deghostBox, v == 0);
    showControl(deghostGroup, v == 0);
    showControl(saveHdrBox, v == 0);
    showControl(hdrPath, v == 0);
    showControl(evSelection, true);
    showControl(methodCombo, true);
    showControl(methodLabel, true);
}

// Toggling More options only works out visibility again.
void genHDR_options::moreOptionsToggle() { methodChanged(methodCombo->currentIndex()); }

void genHDR_options::deghostToggled()
{
    // This is called when either ghost control is toggled. Resetting to Balanced (index 2) goes
    // through the combo's signal, so visibility and changed follow.
    const bool on = (deghostBox != nullptr && deghostBox->isChecked())
                    || (deghostGroup != nullptr && deghostGroup->isChecked());
    // Ghost removal never runs with selectivity None.
    if (on && selectivity->selectivityCombo->currentIndex() == 0)
        selectivity->selectivityCombo->setCurrentIndex(2);
}

void genHDR_options::saveHDRtoggled()
{
    // The path edit is editable only while saving is on; in mode 1 there is no path edit, and
    // nothing changes.
    if (hdrPath != nullptr && saveHdrBox != nullptr)
        hdrPath->setEnabled(saveHdrBox->isChecked());
}
