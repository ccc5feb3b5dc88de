// Per-photo correction parameters of the lens-correction dialog: controls
// into records under the two locks, the resets, the correction centre, the
// defringe hue curve, loading the shown photo, and detection over all photos.
#include "lens/ui/lenscorrectiondialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include "app/log.h"
#include "app/paths.h"
#include "core/kernels/blur.h"
#include "core/kernels/sobel.h"
#include "core/ompsupport.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "lens/lenscrop.h"
#include "lens/lensdialogrules.h"
#include "lens/ui/lenscorrectionarea.h"
#include "lens/ui/lenscorrectionworkspace.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/zoomwidget.h"

namespace {

// A function-local static holding the test hook; it is empty until set, and paramsChanged calls it
// first with its own argument.
std::function<void(int)>& paramsHook()
{
    static std::function<void(int)> hook;
    return hook;
}

} // namespace

void lensCorrection::setParamsChangedHookForTests(std::function<void(int)> hook)
{
    paramsHook() = std::move(hook);
}

// Out-of-range indexes give an empty string. A project loaded from a file uses its stored metadata
// name, otherwise the photo's path is used. An empty result stays empty instead of being made
// absolute.
QString lensCorrection::metadataFile(int i) const
{
    if (!project || i < 0 || i >= project->photos.size())
        return QString();
    QString file = project->isLoadedFromProject() ? project->getExifFileName(i) : project->photos[i].path;
    file = splitFileNameAndShot(file);
    return file.isEmpty() ? file : QFileInfo(file).absoluteFilePath();
}

// Copies the controls into the records of photo imgIdx (-1 means the shown photo) and refreshes
// the preview only when that photo is shown. Calls for other photos, as in detection over all
// photos, update just the records.
void lensCorrection::paramsChanged(int imgIdx)
{
    if (paramsHook())
        paramsHook()(imgIdx);
    QObject* from = sender();
    const int n = photoCount();
    const int current = currentPhoto();
    const int k = imgIdx == -1 ? current : imgIdx;
    const bool valid = k >= 0 && k < n;

    if (valid) {
        const bool tcaOn = tcaGroup->isChecked();
        const int tcaModel = tcaModelBox->currentData().toInt();
        // A locked group writes every photo, otherwise only photo k: with n = 5 and k = 2, locked
        // gives 0..4 and unlocked gives 2..2.
        const int tcaFrom = tcaLock->isLocked() ? 0 : k, tcaTo = tcaLock->isLocked() ? n - 1 : k;
        for (int i = tcaFrom; i <= tcaTo; ++i) {
            lensCalibTca_t& t = calibData[i].tca;
            t.enabled = tcaOn;
            t.model = tcaModel;
            t.linear.kr = redCyanSlider->value();
            t.linear.kb = blueYellowSlider->value();
            t.poly3.br = brSlider->value();
            t.poly3.vr = vrSlider->value();
            t.poly3.bb = bbSlider->value();
            t.poly3.vb = vbSlider->value();
        }
        const bool distOn = distortionGroup->isChecked();
        const int distModel = distortionModelBox->currentData().toInt();
        const int dFrom = distortionLock->isLocked() ? 0 : k, dTo = distortionLock->isLocked() ? n - 1 : k;
        for (int i = dFrom; i <= dTo; ++i) {
            lensCalibDistortion_t& d = calibData[i].lens;
            d.enabled = distOn;
            d.model = distModel;
            d.ptlens.a = ptlensASlider->value();
            d.ptlens.b = ptlensBSlider->value();
            d.ptlens.c = ptlensCSlider->value();
            d.poly3.k1 = poly3K1Slider->value();
            d.poly5.k1 = poly5K1Slider->value();
            d.poly5.k2 = poly5K2Slider->value();
        }
        // The vignetting switch is shared by all photos with model forced to 0, while k1..k3
        // belong to photo k alone.
        for (int i = 0; i < n; ++i) {
            calibData[i].vignetting.enabled = vignettingGroup->isChecked();
            calibData[i].vignetting.model = 0;
        }
        lensCalibData_t& c = calibData[k];
        c.vignetting.pa.k1 = vignettingK1Slider->value();
        c.vignetting.pa.k2 = vignettingK2Slider->value();
        c.vignetting.pa.k3 = vignettingK3Slider->value();
        c.cropRatio = cropFactorSlider->value();
        // Mode index 1 forces an aspect ratio of 1.5 on this photo's distortion record.
        if (modeBox->currentIndex() == 1)
            c.lens.aspectRatio = 1.5;

        // The crop starts as the whole frame, e.g. 6000x4000 gives 0, 0, 5999, 3999. getCropRect
        // narrows it only with auto crop ticked, distortion or TCA enabled, and a frame larger
        // than one pixel.
        const int w = project ? project->width : 0, h = project ? project->height : 0;
        cropLeft[k] = 0;
        cropTop[k] = 0;
        cropRight[k] = w - 1;
        cropBottom[k] = h - 1;
        if (autoCropBox->isChecked() && (c.lens.enabled || c.tca.enabled) && w > 1 && h > 1) {
            processingProject* p = project;
            getCropRect(p, &c, &cropLeft[k], &cropTop[k], &cropRight[k], &cropBottom[k], lcCenterX, lcCenterY);
        }
    }

    // The hue table is rebuilt only when the curve sent the change. The defringe switch and edge
    // checkbox need the edge map rebuilt, which showImageChanged does.
    if (from == hueCurve) {
        QList<selKneePoints_t> points;
        hueCurve->area->getKneePoints(points);
        fillDefringeHueTable(hueTable, hueTableStepsPerDegree, points);
    }
    if (from == defringeGroup || from == strongerTowardsEdges)
        showImageChanged(current, false);

    // The preview points at photo k's record and crop, or at no record when k is out of range.
    if (imgIdx == -1 || imgIdx == current) {
        lensCorrectionArea* a = preview->area;
        a->hueTable = defringeGroup->isChecked() ? hueTable : nullptr;
        a->hueTableStepsPerDegree = hueTableStepsPerDegree;
        a->defringeStrength = defringeStrength->value();
        a->strongerTowardsEdges = strongerTowardsEdges->isChecked();
        if (valid) {
            a->cropLeft = cropLeft[k];
            a->cropTop = cropTop[k];
            a->cropRight = cropRight[k];
            a->cropBottom = cropBottom[k];
            a->calib = &calibData[k];
        } else {
            a->calib = nullptr;
        }
        a->autoCrop = autoCropBox->isChecked();
        a->gamma = gammaSlider->value();
        a->lcCenterX = lcCenterX;
        a->lcCenterY = lcCenterY;
        a->redraw(false);
        a->repaint();
    }

    // Changes from the defringe or auto-crop controls leave the detect buttons alone; any other
    // change enables them, so detection can run again after edits by hand.
    const bool defringeOnly = from == defringeStrength || from == hueCurve || from == defringeGroup ||
                              from == autoCropBox || from == strongerTowardsEdges;
    if (!defringeOnly) {
        detectSelectedButton->setEnabled(true);
        detectAllButton->setEnabled(true);
    }
    flatFieldLabel->setVisible(project && project->flatFieldApplied && vignettingGroup->isChecked());
}

// Records are neutralised before setParams(false, -1) runs. paramsChanged(-1) then copies the
// controls back into the records and redraws the preview.
void lensCorrection::resetParams()
{
    const int n = project ? std::min(int(project->photos.size()), int(maxPhotos)) : 0;
    for (int i = 0; i < n; ++i)
        neutralLensCoefficients(&calibData[i]);
    setParams(false, -1);
    applySliderVisibility();
    paramsChanged(-1);
}

// The centre is kept as a fraction of the image, 0.5 being the middle. noSignal skips
// paramsChanged, as detection needs.
void lensCorrection::resetCenter(bool noSignal)
{
    lcCenterX = 0.5;
    lcCenterY = 0.5;
    if (!noSignal)
        paramsChanged(-1);
}

void lensCorrection::LCcenterMovedSlot(double x, double y)
{
    lcCenterX = x;
    lcCenterY = y;
    paramsChanged(-1);
}

// Only reason 4 restores the default knee points; any other value is ignored.
void lensCorrection::defringeHueChanged(int reason)
{
    if (reason != 4)
        return;
    hueCurve->setKneePoints(defaultDefringeKneePoints());
    paramsChanged(-1);
}

// The argument i is unused; the shown photo is always loaded. The tooltip is built from its
// metadata whether or not the read succeeded.
void lensCorrection::showImageChanged(int i, bool indexChange)
{
    (void)i;
    const int current = currentPhoto();
    if (!project || current < 0)
        return;
    QApplication::setOverrideCursor(Qt::BusyCursor);

    QString camera, lens;
    double focal = 0.0, aperture = 0.0;
    const bool ok = project->exiftool &&
                    project->exiftool->detectCameraAndLens(metadataFile(current), &camera, &lens, &focal, &aperture);
    QString tip = ok ? "<b>" + tr("Data read from EXIF") + "</b><br><br><b>"
                     : tr("Failed to get camera and lens info from EXIF") + "<br><br><b>";
    tip += tr("Camera") + ":</b> %1<br><b>" + tr("Lens") + ":</b> %2<br><b>" + tr("Focal length") +
           ":</b> %3 mm<br><b>" + tr("Aperture") + ":</b> %4";
    photoBox->setToolTip(tip.arg(camera, lens).arg(focal, 0, 'f', 1).arg(aperture, 0, 'f', 1));

    pyramid_t* image = &project->image16;
    pyramid_t* edges = &project->luminance16;
    const int w = project->width, h = project->height;
    // readFromTempFile is only called when the level-0 buffer exists with the project's size.
    // Otherwise the preview is cleared and nothing is rebuilt.
    const bool read = image->levels[0].data && image->levels[0].width == w && image->levels[0].height == h &&
                      project->readFromTempFile(&project->photos[current], 0, image);
    if (!read) {
        logMessage("%s: cannot read photo %d for the preview\n", "showImageChanged", current);
        preview->clearImage();
        QApplication::restoreOverrideCursor();
        return;
    }
    // The edge map is rebuilt only with defringe ticked: Sobel edges from the image, a blur of
    // 4.0, then its pyramid.
    if (defringeGroup->isChecked() && edges->levels[0].data && edges->levels[0].width == w &&
        edges->levels[0].height == h) {
        ompBlocktimeZero();
        sobelEdgeMap(static_cast<const uint16_t*>(image->levels[0].data), static_cast<uint16_t*>(edges->levels[0].data),
                     w, h, strongerTowardsEdges->isChecked());
        recursiveBlur16(static_cast<uint16_t*>(edges->levels[0].data), w, h, false, 4.0);
        buildPyramid(edges, 0);
    }
    buildPyramid(image, 0);

    lensCorrectionArea* a = preview->area;
    // Only a change of photo hands the buffers to the preview and loads its records into the
    // controls. The fit scale is set only while the preview has never been ready.
    if (indexChange) {
        preview->setImage(image, edges);
        if (!a->ready)
            zoom->setFitScale(preview->fitScale());
        setParams(false, -1);
    }
    a->ready = true;
    a->redraw(true);
    a->repaint();
    preview->scrollPosX = preview->horizontalBar->value();
    preview->scrollPosY = preview->verticalBar->value();
    QApplication::restoreOverrideCursor();
}

// Runs detection for each photo up to maxPhotos and copies the controls into each photo's records
// right after its detection. The result is the last non-zero code: 0, -1, 0, -2 gives -2, and 0,
// -2, -1 gives -1.
int lensCorrection::setCameraAndLensFromExifAll()
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
    int result = 0;
    const int n = project ? std::min(int(project->photos.size()), int(maxPhotos)) : 0;
    for (int i = 0; i < n; ++i) {
        const int r = setCameraAndLensFromExif(i, false);
        if (r != 0)
            result = r;
        paramsChanged(i);
    }
    // The shown photo is reloaded as an index change so its records reach the controls. Both
    // detect buttons end disabled whatever the result.
    showImageChanged(currentPhoto(), true);
    detectSelectedButton->setEnabled(false);
    detectAllButton->setEnabled(false);
    QApplication::restoreOverrideCursor();
    return result;
}
