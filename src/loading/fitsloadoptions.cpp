#include "loading/fitsloadoptions.h"

#include "app/paths.h"
#include "core/imageinfo.h"
#include "core/project.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

fitsLoadOptions::fitsLoadOptions(QWidget* parent, processingProject* project) : QDialog(parent), project(project)
{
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

    auto* wbGroup = new QGroupBox(tr("White balance"), this);
    temperature = new slider(wbGroup);
    temperature->setValue(1.0);
    tint = new slider(wbGroup);
    tint->setValue(1.0);
    auto* wbLayout = new QVBoxLayout(wbGroup);
    wbLayout->addWidget(temperature);
    wbLayout->addWidget(tint);

    auto* levelsGroup = new QGroupBox(this);
    blackPoint = new slider(levelsGroup);
    blackPoint->setValue(0.0);
    whitePoint = new slider(levelsGroup);
    whitePoint->setValue(0.0);
    gamma = new slider(levelsGroup);
    gamma->setValue(1.0);
    auto* levels = new QGridLayout(levelsGroup);
    levels->addWidget(new QLabel(tr("Black point") + ":", levelsGroup), 0, 0);
    levels->addWidget(blackPoint, 0, 1);
    levels->addWidget(new QLabel(tr("White point") + ":", levelsGroup), 1, 0);
    levels->addWidget(whitePoint, 1, 1);
    levels->addWidget(new QLabel(tr("Gamma") + ":", levelsGroup), 2, 0);
    levels->addWidget(gamma, 2, 1);

    buildCalibFrameGroup(&darkFrame, tr("Dark frame"), 6, true, this);
    buildCalibFrameGroup(&flatFrame, tr("Flat frame"), 6, true, this);
    darkFrame.make->setEnabled(false);
    flatFrame.make->setEnabled(false);

    sameSettingsCheck = new QCheckBox(
        tr("Use the same settings for the remaining RAW images in the currently loaded sequence").replace("RAW", "FITS"),
        this);
    sameSettingsCheck->setChecked(true);
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(sameSettingsCheck);
    bottom->addSpacing(20);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(flipRow);
    layout->addWidget(wbGroup);
    layout->addWidget(levelsGroup);
    layout->addWidget(darkFrame.group);
    layout->addWidget(flatFrame.group);
    layout->addLayout(bottom);

    setWindowTitle(tr("Load FITS image"));
    setModal(true);
    connect(darkFrame.group, &QGroupBox::clicked, this, &fitsLoadOptions::setDarkFrame);
    connect(flatFrame.group, &QGroupBox::clicked, this, &fitsLoadOptions::setFlatFrame);
    connect(ok, &QPushButton::clicked, this, &fitsLoadOptions::acceptLoad);
    connect(cancel, &QPushButton::clicked, this, &fitsLoadOptions::rejectLoad);
}

fitsLoadOptions::~fitsLoadOptions()
{
    freeBuffers();
}

void fitsLoadOptions::initialize(const QStringList& names, const QString& name, int w, int h, bool rotate)
{
    files = names;
    currentPath = name;
    currentIndex = names.indexOf(name);
    width = w;
    height = h;
    autoRotate = rotate;
    clearDarkFrame();
    clearFlatFrame();
}

namespace {

bool takeFrame(fitsLoadOptions* dialog, calibFrame_t* frame, pyramid_t* buffer, const char* caller)
{
    if (!frame->path->validatePath(!frame->group->isChecked(), true))
        return true;
    if (!frame->group->isChecked())
        return true;
    if (!readCalibFrame(frame, buffer, caller)) {
        if (!(dialog->project && dialog->project->batchActive)) {
            styledMessageBox box(dialog, styledMessageBox::Error,
                                 fitsLoadOptions::tr("Failed to prepare the calibration frame!"), styledMessageBox::Ok);
            box.exec();
        }
        clearCalibFrame(frame, buffer);
    }
    return true;
}

} // namespace

bool fitsLoadOptions::setDarkFrame()
{
    return takeFrame(this, &darkFrame, &darkFrameBuffer, "setDarkFrame");
}

bool fitsLoadOptions::setFlatFrame()
{
    return takeFrame(this, &flatFrame, &flatFrameBuffer, "setFlatFrame");
}

void fitsLoadOptions::clearDarkFrame()
{
    clearCalibFrame(&darkFrame, &darkFrameBuffer);
}

void fitsLoadOptions::clearFlatFrame()
{
    clearCalibFrame(&flatFrame, &flatFrameBuffer);
}

bool fitsLoadOptions::isDarkFrameEnabled()
{
    return isCalibFrameEnabled(&darkFrame);
}

bool fitsLoadOptions::isFlatFrameEnabled()
{
    return isCalibFrameEnabled(&flatFrame);
}

QString fitsLoadOptions::calibFrameMismatchMessage(int kind, const QString& lightImagePath,
                                                   const exifInfo_t* lightInfo)
{
    const calibFrame_t* frame = kind == 0 ? &darkFrame : kind == 1 ? &flatFrame : nullptr;
    return calibFrameMismatchText(frame, tr(CALIB_FRAME_MISMATCH_TEMPLATE), lightImagePath, lightInfo);
}

const double* fitsLoadOptions::getWhiteBalance(double* multipliers)
{
    // Neutral until the colour-temperature tables exist: the photo keeps its
    // own balance whatever the sliders say.
    wbMultipliers[0] = 1.0;
    wbMultipliers[1] = 1.0;
    wbMultipliers[2] = 1.0;
    if (multipliers != nullptr)
        for (int i = 0; i < 3; ++i)
            multipliers[i] = wbMultipliers[i];
    return wbMultipliers;
}

void fitsLoadOptions::freeBuffers()
{
    freePyramid(&previewBuffer);
    freePyramid(&darkFrameBuffer);
    freePyramid(&flatFrameBuffer);
}

void fitsLoadOptions::fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options)
{
    if (blackPoint)
        options->fitsBlack = blackPoint->value();
    if (whitePoint)
        options->fitsWhite = whitePoint->value();
    if (gamma)
        options->fitsGamma = gamma->value();
    getWhiteBalance(options->fitsWhiteBalance);
    options->fitsFlipH = flipHorizontal && flipHorizontal->isChecked();
    options->fitsFlipV = flipVertical && flipVertical->isChecked();
    copyCalibFrames(this, photo.path, &photo.exif, photo.isFits, &options->fitsFrames);
}

void fitsLoadOptions::clearCalibFrames()
{
    clearDarkFrame();
    clearFlatFrame();
}

void fitsLoadOptions::acceptLoad()
{
    currentPath.clear();
    accept();
}

void fitsLoadOptions::rejectLoad()
{
    reject();
}

void fitsLoadOptions::reject()
{
    clearDarkFrame();
    clearFlatFrame();
    QDialog::reject();
}
