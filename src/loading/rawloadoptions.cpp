#include "loading/rawloadoptions.h"

#include "core/imageinfo.h"
#include "widgets/slider.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <libraw/libraw.h>

rawLoadOptions::rawLoadOptions(QWidget* parent, processingProject* project) : QDialog(parent), project(project)
{
    librawVersion = QString::fromLatin1(libraw_version());
    flipHorizontal = new QPushButton(this);
    flipHorizontal->setCheckable(true);
    flipHorizontal->setToolTip(tr("Horizontal flip"));
    flipVertical = new QPushButton(this);
    flipVertical->setCheckable(true);
    flipVertical->setToolTip(tr("Vertical flip"));
    auto* flipRow = new QHBoxLayout;
    flipRow->addWidget(flipHorizontal);
    flipRow->addWidget(flipVertical);
    flipRow->addStretch(1);

    auto* colorGroup = new QGroupBox(tr("Output color space"), this);
    colorSpace = new QComboBox(colorGroup);
    colorSpace->addItem("sRGB", 1);
    colorSpace->addItem("Adobe RGB", 2);
    colorSpace->addItem("Wide Gamut", 3);
    colorSpace->addItem("Pro Photo", 4);
    colorSpace->addItem("ACES 2065-1", 5);
    colorSpace->addItem("DCI-P3", 7);
    auto* colorRow = new QHBoxLayout(colorGroup);
    colorRow->addWidget(new QLabel(tr("Convert to") + ":", colorGroup));
    colorRow->addWidget(colorSpace, 1);

    otherOptionsGroup = new QGroupBox(tr("Other options"), this);
    otherOptionsGroup->setCheckable(true);
    otherOptionsGroup->setChecked(true);
    brightness = new slider(otherOptionsGroup);
    brightness->setValue(1.0);
    contrast = new slider(otherOptionsGroup);
    contrast->setValue(1.0);
    auto* otherGrid = new QGridLayout(otherOptionsGroup);
    otherGrid->addWidget(new QLabel(tr("Brightness") + ":", otherOptionsGroup), 0, 0);
    otherGrid->addWidget(brightness, 0, 1);
    otherGrid->addWidget(new QLabel(tr("Contrast") + ":", otherOptionsGroup), 1, 0);
    otherGrid->addWidget(contrast, 1, 1);

    buildCalibFrameGroup(&darkFrame, tr("Dark frame"), this);
    buildCalibFrameGroup(&flatFrame, tr("Flat frame"), this);

    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(flipRow);
    layout->addWidget(colorGroup);
    layout->addWidget(otherOptionsGroup);
    layout->addWidget(darkFrame.group);
    layout->addWidget(flatFrame.group);
    layout->addLayout(bottom);

    connect(ok, &QPushButton::clicked, this, &rawLoadOptions::acceptLoad);
    connect(cancel, &QPushButton::clicked, this, &rawLoadOptions::rejectLoad);
}

rawLoadOptions::~rawLoadOptions()
{
    freeBuffers();
}

void rawLoadOptions::clearDarkFrame()
{
    clearCalibFrame(&darkFrame, &darkFrameBuffer);
}

void rawLoadOptions::clearFlatFrame()
{
    clearCalibFrame(&flatFrame, &flatFrameBuffer);
}

bool rawLoadOptions::isDarkFrameEnabled()
{
    return isCalibFrameEnabled(&darkFrame);
}

bool rawLoadOptions::isFlatFrameEnabled()
{
    return isCalibFrameEnabled(&flatFrame);
}

QString rawLoadOptions::calibFrameMismatchMessage(int kind, const QString& lightImagePath,
                                                  const exifInfo_t* lightInfo)
{
    const calibFrame_t* frame = kind == 0 ? &darkFrame : kind == 1 ? &flatFrame : nullptr;
    return calibFrameMismatchText(frame, tr(CALIB_FRAME_MISMATCH_TEMPLATE), lightImagePath, lightInfo);
}

void rawLoadOptions::freeBuffers()
{
    freePyramid(&previewBuffer);
    freePyramid(&darkFrameBuffer);
    freePyramid(&flatFrameBuffer);
}

int rawLoadOptions::colorSpaceChoice()
{
    if (!colorSpace || colorSpace->currentIndex() < 0)
        return 0;
    return colorSpace->currentData(Qt::UserRole).toInt();
}

void rawLoadOptions::fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options)
{
    if (otherOptionsGroup && otherOptionsGroup->isChecked() && contrast)
        options->rawContrast = contrast->value();
    options->rawFlipH = flipHorizontal && flipHorizontal->isChecked();
    options->rawFlipV = flipVertical && flipVertical->isChecked();
    copyCalibFrames(this, photo.path, &photo.exif, photo.isRaw, &options->rawFrames);
}

void rawLoadOptions::clearCalibFrames()
{
    clearDarkFrame();
    clearFlatFrame();
}

void rawLoadOptions::acceptLoad()
{
    accept();
}

void rawLoadOptions::rejectLoad()
{
    reject();
}

void rawLoadOptions::reject()
{
    clearDarkFrame();
    clearFlatFrame();
    QDialog::reject();
}
