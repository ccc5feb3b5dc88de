#include "workflow/projectparts.h"

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/filetypes.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "workflow/projectglue.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QImage>

void lensKindComboState(int kind, int* index, bool* enabled)
{
    if (kind >= 1 && kind <= 7) {
        *index = kind - 1;
        *enabled = true;
    } else {
        *index = 4;
        *enabled = false;
    }
}

projectWindowParts::projectWindowParts(processingProject* project) : project(project) {}

projectWindowParts::~projectWindowParts() = default;

projectOptions_t projectWindowParts::currentOptions(int)
{
    projectOptions_t o = options;
    if (project) {
        o.autoAlign = project->aligned ? 1 : 0;
        o.lensCorrectionKind = uint8_t(project->lensCorrectionKind);
        o.defringe = project->defringeApplied ? 1 : 0;
        o.panorama = project->panoramaMode ? 1 : 0;
    }
    return o;
}

void projectWindowParts::applyOptions(const projectOptions_t& o, int)
{
    options = o;
    lensKindComboState(o.lensCorrectionKind, &lensKindIndex, &lensKindEnabled);
    lensAutomatic = o.lensCorrectionKind > 0;
    saveOutputHdr = false;
}

QString projectWindowParts::layerName(int layer)
{
    return layer >= 0 && layer < projectLayerSlots ? layerNames[layer] : QString();
}

int projectWindowParts::addLayer()
{
    if (!project)
        return -1;
    for (int u = 1; u < projectLayerSlots; ++u) {
        if (!project->layerInUse[u]) {
            project->layerInUse[u] = true;
            return u;
        }
    }
    return -1;
}

void projectWindowParts::setLayerName(int layer, const QString& name)
{
    if (layer >= 0 && layer < projectLayerSlots)
        layerNames[layer] = name;
}

bool projectWindowParts::holdsLoadedMasks() const
{
    for (const std::vector<uint8_t>& mask : loadedMasks)
        if (!mask.empty())
            return true;
    return false;
}

void projectWindowParts::dropLoadedMasks()
{
    for (std::vector<uint8_t>& mask : loadedMasks)
        std::vector<uint8_t>().swap(mask);
    loadedMaskWidth = loadedMaskHeight = 0;
}

void projectWindowParts::addHistoryStart(int, double) {}
void projectWindowParts::clearHistory() {}
void projectWindowParts::updateLayerThumbnails() {}
void projectWindowParts::skipDisabledHistoryItems() {}
void projectWindowParts::applySettingsToControls(tmSettings_t*, int) {}
void projectWindowParts::doToneMapping(bool) {}
void projectWindowParts::syncHistogramPoints() {}

bool projectWindowParts::pluginMode()
{
    return commandLineParams.plugin;
}

void projectWindowParts::setControlsEnabled(bool enabled)
{
    controlsEnabled = enabled;
}

void projectWindowParts::newProject(bool, bool)
{
    if (project)
        project->cleanupProject();
}

void projectWindowParts::addImages(const QStringList& names, const QList<bvpx_imageData_t>&)
{
    // The photo-adding step comes with the workflow; until then nothing loads.
    logMessage("%s: %d photos not added\n", "addImages", int(names.size()));
    addingPhotos.store(false);
}

void projectWindowParts::setPhotoEV(int index, double ev)
{
    if (project && index >= 0 && index < project->photos.size())
        project->photos[index].ev = ev;
}

void projectWindowParts::evChanged() {}

void projectWindowParts::hdrLoaded()
{
    hdrShown = true;
}

void projectWindowParts::showGenerateHDR()
{
    generateHdrShown = true;
}

void projectWindowParts::updateThumbnails() {}
void projectWindowParts::startProgress() {}

void projectWindowParts::finishProgress()
{
    progressCurrent.store(0);
}

void projectWindowParts::showBefore() {}

void projectWindowParts::batchSaved(const QString& fileName)
{
    logMessage("%s: %s\n", "Saved as", absoluteNativePath(fileName).toUtf8().constData());
}

QString projectWindowParts::askSaveFileName(const QString& startPath, const QString& filter)
{
    const int options = globalOptions ? globalOptions->fileDialogOptions : 0;
    return QFileDialog::getSaveFileName(nullptr, QObject::tr("Save as"), startPath, filter, nullptr,
                                        QFileDialog::Options(options));
}

QString projectWindowParts::askOpenFileName(const QString& startFolder, const QString& filter)
{
    const int options = globalOptions ? globalOptions->fileDialogOptions : 0;
    return QFileDialog::getOpenFileName(nullptr, QObject::tr("Load project"), startFolder, filter, nullptr,
                                        QFileDialog::Options(options));
}

bool projectWindowParts::askEmbedOptions(int photoCount, bool hdrAvailable, bool inputsAvailable, bool* embedPhotos,
                                         bool* embedHdr)
{
    saveProjectOpts dialog(nullptr, photoCount);
    dialog.hdrImage->setEnabled(hdrAvailable && inputsAvailable);
    dialog.inputImages->setEnabled(inputsAvailable);
    if (!dialog.hdrImage->isEnabled())
        dialog.hdrImage->setChecked(hdrAvailable);
    if (!dialog.inputImages->isEnabled())
        dialog.inputImages->setChecked(false);
    if (project && project->hdrHealed)
        dialog.keepHealing();
    dialog.checkValid();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *embedPhotos = dialog.inputImages->isChecked();
    *embedHdr = dialog.hdrImage->isChecked();
    return true;
}

QString projectWindowParts::makeMetadataCarrier(int i)
{
    if (!project || i < 0 || i >= project->photos.size() || !project->exiftool)
        return QString();
    const imageInfo_t& photo = project->photos[i];
    const int kind = getFileType(photo.path, true);
    if (kind != FILETYPE_JPEG && kind != FILETYPE_TIFF && kind != FILETYPE_RAW && kind != FILETYPE_FITS
        && kind != FILETYPE_PROJECT && kind != FILETYPE_JPEG2000 && kind != FILETYPE_HEIF && kind != FILETYPE_AVIF)
        return QString();
    const QString carrier = project->sessionPath + QStringLiteral("/dummy_%1.jpg").arg(i);
    QImage dummy(10, 10, QImage::Format_RGB32);
    dummy.fill(Qt::black);
    if (!dummy.save(carrier, "JPG"))
        return QString();
    const QString source =
        project->isLoadedFromProject() ? project->getExifFileName(i) : splitFileNameAndShot(photo.path);
    logMessage("Loading EXIF data from: '%s'\n", source.toUtf8().constData());
    bool ok;
    if (kind == FILETYPE_FITS)
        ok = project->exiftool->writeInfoTags(carrier, &photo.exif);
    else
        ok = project->exiftool->copyTags(carrier, source, QString(), false, true, 300, true, true, false);
    if (!ok)
        logMessage("%s: Exif transfer failed\n", "saveProjectSlot");
    if (globalOptions && globalOptions->colorManagementEnabled && project->colorManagementActive
        && !photo.profilePath.isEmpty() && !project->exiftool->embedIccProfile(carrier, photo.profilePath))
        logMessage("%s: Exif transfer failed\n", "saveProjectSlot");
    return carrier;
}
