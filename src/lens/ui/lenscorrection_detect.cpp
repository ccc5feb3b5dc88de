// Camera and lens detection of one photo in the lens-correction dialog: the
// metadata tool's names, the best database camera and lens, and the photo's
// focal length and aperture.
#include "lens/ui/lenscorrectiondialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "core/project.h"
#include "formats/exiftool.h"
#include "lens/lensdetect.h"
#include "widgets/slider.h"

// Detects the camera and lens of photo imgIdx (-1 means the photo box's current one), selects them
// and sets the focal and aperture sliders. Returns -2 when there is no lens database, the index is
// out of range, or no specific camera matched (none, or only the full-frame fallback). Returns -1
// when the camera matched but the lens was not found or is generic. Returns 0 otherwise, and only
// then may disableAutoDetect disable the detect buttons.
int lensCorrection::setCameraAndLensFromExif(int imgIdx, bool disableAutoDetect)
{
    if (!project || !project->lensDb)
        return -2;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    if (imgIdx == -1)
        imgIdx = photoBox->currentIndex();
    // The index must stay below both the photo count and maxPhotos; the busy cursor is restored
    // before every return.
    if (imgIdx < 0 || imgIdx >= std::min(int(project->photos.size()), int(maxPhotos))) {
        QApplication::restoreOverrideCursor();
        return -2;
    }
    const QString file = metadataFile(imgIdx);
    QString cameraModel, lensName;
    double focal = 0.0, aperture = 0.0;
    const bool ok = project->exiftool &&
                    project->exiftool->detectCameraAndLens(file, &cameraModel, &lensName, &focal, &aperture);
    // A failed read that gave no model falls back on a crop-factor 1.0 name, so findBestCamera
    // still has a name to match.
    if (!ok && cameraModel.isEmpty())
        cameraModel = QStringLiteral("Crop-factor 1.0 (Full Frame)");

    int bestIndex = -1, fullFrameIndex = -1, lensIndex = -1;
    QList<int> genericLenses;
    // Resets the centre without a signal, so no paramsChanged runs before the new camera and lens
    // are set.
    resetCenter(true);
    const bool searchAll = !searchOnlyFavourites->isChecked();
    findBestCamera(*project, cameraModel, bestIndex, fullFrameIndex, searchAll);
    const int cameras = project->lensDb->cameras.size();
    if (bestIndex >= 0 && bestIndex < cameras)
        cameraSelectedSlot(bestIndex, false);
    else if (fullFrameIndex >= 0 && fullFrameIndex < cameras)
        cameraSelectedSlot(fullFrameIndex, false);
    // Must follow the camera selection, since it searches with currentCamera; if neither index was
    // valid, the previous camera stays.
    findBestLens(*project, currentCamera, cameraModel, lensName, lensIndex, genericLenses, searchAll);

    photoFocalLength[imgIdx] = focal;
    photoAperture[imgIdx] = aperture;
    // The old blocking state is restored afterwards, so a block that was already in place is kept.
    for (slider* sl : {focalLengthSlider, apertureSlider}) {
        const bool b = sl->blockSignals(true);
        if (sl == focalLengthSlider) {
            sl->setRange(1, 999);
            sl->setValue(focal);
        } else {
            sl->setRange(1, 60);
            sl->setValue(aperture);
        }
        sl->blockSignals(b);
    }

    const int lenses = project->lensDb->lenses.size();
    if (lensIndex >= 0 && lensIndex < lenses)
        lensSelectedSlot(lensIndex, imgIdx);
    else if (!genericLenses.isEmpty() && genericLenses.first() > 0 && genericLenses.first() < lenses)
        lensSelectedSlot(genericLenses.first(), imgIdx);
    QApplication::restoreOverrideCursor();

    // For example, bestIndex 3, fullFrameIndex 7 and lensIndex -1 give -1; bestIndex 7 equal to
    // fullFrameIndex gives -2 whatever the lens.
    if (bestIndex < 0 || lensIndex < 0 || bestIndex == fullFrameIndex || genericLenses.contains(lensIndex))
        return (bestIndex < 0 || bestIndex == fullFrameIndex) ? -2 : -1;
    if (disableAutoDetect) {
        detectSelectedButton->setEnabled(false);
        if (photoBox->count() == 1)
            detectAllButton->setEnabled(false);
    }
    return 0;
}
