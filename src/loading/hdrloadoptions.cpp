#include "loading/hdrloadoptions.h"

#include "hdr/ui/genhdr_denoise.h"
#include "widgets/slider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

hdrLoadOptions::hdrLoadOptions(QWidget* parent) : QDialog(parent)
{
    fileNameLabel = new QLabel(this);

    colorSpaceGroup = new QGroupBox(tr("Color space"), this);
    colorSpace = new QComboBox(colorSpaceGroup);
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
    cancelButton = new QPushButton(tr("Cancel"), this);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(panorama);
    bottom->addStretch(1);
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fileNameLabel);
    layout->addWidget(colorSpaceGroup);
    layout->addWidget(noiseFilter);
    layout->addLayout(bottom);

    connect(okButton, &QPushButton::clicked, this, &hdrLoadOptions::acceptLoad);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void hdrLoadOptions::acceptLoad()
{
    accept();
}

void hdrLoadOptions::setInputKind(int inputKind) { kind = inputKind; }

bool hdrLoadOptions::askUser(const QString& fileName)
{
    if (fileNameLabel)
        fileNameLabel->setText(fileName);
    setWindowTitle(fileName);
    return exec() != 0;
}

hdrLoadChoices_t hdrLoadOptions::choices()
{
    hdrLoadChoices_t c;
    c.colorSpace = colorSpace && colorSpace->currentIndex() >= 0 ? colorSpace->currentData(Qt::UserRole).toInt() : 0;
    if (genHDR_denoise* g = noiseFilter) {
        c.denoise = g->isChecked();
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
