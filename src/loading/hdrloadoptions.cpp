/*
 * A modal dialog asks how an HDR image is loaded: its colour space, the noise filter and
 * 360-degree panorama mode. Each non-spontaneous show resets the colour space from the global
 * settings, and "Ok" writes it back. askUser sets the file name and runs the dialog through
 * execLoadOptionsDialog. choices() then reads the widgets into an hdrLoadChoices_t, and the
 * setters preset the widgets before a run.
 */
#include "loading/hdrloadoptions.h"
#include "loading/importoptions.h"

#include "app/globals.h"
#include "app/settings.h"
#include "hdr/ui/genhdr_denoise.h"
#include "widgets/numberspinbox.h"
#include "widgets/slider.h"
#include "widgets/uimetrics.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// With no global options, colour management counts as enabled.
bool colorManagementOn()
{
    return globalOptions ? globalOptions->colorManagementEnabled : true;
}

} // namespace

hdrLoadOptions::hdrLoadOptions(QWidget* parent) : styledDialog(parent, false, false, true, false, true)
{
    const double s = uiScale();
    setModal(true);
    // The file name is shown in the styled dialog's own title label rather than in a separate
    // label.
    fileNameLabel = titleLabel;

    colorSpaceGroup = new QGroupBox(tr("Color space"), this);
    colorSpaceGroup->setMinimumWidth(int(300 * s));
    colorSpace = new QComboBox(colorSpaceGroup);
    // The item data, not the row, is what is stored and returned, so the rows could be reordered
    // without changing saved values.
    colorSpace->addItem(tr("As embedded"), 0);
    colorSpace->addItem("sRGB", 1);
    colorSpace->addItem("Adobe RGB", 2);
    colorSpace->addItem("Wide Gamut", 3);
    colorSpace->addItem("Pro Photo", 4);
    colorSpace->addItem("ACES 2065-1", 5);
    colorSpace->addItem("ACEScg", 6);
    auto* groupRow = new QHBoxLayout(colorSpaceGroup);
    groupRow->addWidget(new QLabel(tr("Image's color space") + ":", colorSpaceGroup));
    groupRow->addWidget(colorSpace, 1);

    noiseFilter = new genHDR_denoise(1, this);

    panorama = new QCheckBox(tr("360°"), this);
    panorama->setToolTip(
        tr("360 degree panorama mode - assume that the left and right borders of the image are matching together."));
    okButton = new QPushButton("Ok", this);
    okButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    cancelButton = new QPushButton(tr("Cancel"), this);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(panorama);
    bottom->addStretch(1);
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(colorSpaceGroup);
    layout->addWidget(noiseFilter);
    layout->addLayout(bottom);

    connect(okButton, &QPushButton::clicked, this, &hdrLoadOptions::acceptLoad);
    makeAcceptDefault(okButton);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void hdrLoadOptions::showEvent(QShowEvent* event)
{
    // Spontaneous show events, such as a restore by the window system, skip the reset, so a choice
    // made during this run is kept.
    if (!event->spontaneous()) {
        const bool cm = colorManagementOn();
        colorSpaceGroup->setEnabled(cm);
        if (cm) {
            // The stored value is looked up by item data. An unknown value, or no global options,
            // selects row 0, "As embedded".
            const int index = colorSpace->findData(globalOptions ? globalOptions->loadHDRColorSpace : 0);
            colorSpace->setCurrentIndex(index >= 0 ? index : 0);
        } else {
            // Without colour management the combo is fixed to row 1, sRGB, and the whole group is
            // disabled.
            colorSpace->setCurrentIndex(1);
        }
        okButton->setFocus();
    }
    styledDialog::showEvent(event);
}

void hdrLoadOptions::acceptLoad()
{
    // The choice is saved only while colour management is on, so the forced sRGB never overwrites
    // the stored colour space.
    if (colorManagementOn() && globalOptions)
        globalOptions->loadHDRColorSpace = colorSpace->currentData().toInt();
    accept();
}

void hdrLoadOptions::setInputKind(int inputKind) { kind = inputKind; }

bool hdrLoadOptions::askUser(const QString& fileName)
{
    fileNameLabel->setText(fileName);
    setWindowTitle(fileName);
    // Any non-zero result, such as QDialog::Accepted, counts as accepted; a test hook can answer
    // in place of the modal loop.
    return execLoadOptionsDialog(this) != 0;
}

hdrLoadChoices_t hdrLoadOptions::choices()
{
    hdrLoadChoices_t c;
    // With no combo or no current row, the colour space defaults to 0.
    c.colorSpace = colorSpace && colorSpace->currentIndex() >= 0 ? colorSpace->currentData(Qt::UserRole).toInt() : 0;
    if (genHDR_denoise* g = noiseFilter) {
        c.denoise = g->isChecked();
        // The slider values are truncated to int, and a missing slider gives 0.
        c.denoiseStrength = g->strength ? int(g->strength->value()) : 0;
        c.denoiseSoftness = g->softness ? int(g->softness->value()) : 0;
        c.denoiseColors = g->colors ? int(g->colors->value()) : 0;
    }
    c.panorama = panorama && panorama->isChecked();
    return c;
}

void hdrLoadOptions::setNoiseFilter(bool on, int strength, int softness, int colors)
{
    genHDR_denoise* g = noiseFilter;
    if (!g)
        return;
    // Each missing sub-widget is skipped, so the remaining values are still applied.
    g->setChecked(on);
    if (g->softness)
        g->softness->setValue(softness);
    if (g->strength)
        g->strength->setValue(strength);
    if (g->colors)
        g->colors->setValue(colors);
}

void hdrLoadOptions::setPanorama(bool on)
{
    if (panorama)
        panorama->setChecked(on);
}

void hdrLoadOptions::setColorSpaceIndex(int index)
{
    if (colorSpace)
        colorSpace->setCurrentIndex(index);
}
