// Photo preparation, the crop of loaded photos and thumbnails.
#include "core/project.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/cmdline.h"
#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/color/colormanagement.h"
#include "core/kernels/downsample.h"
#include "core/kernels/transform.h"
#include "core/loadoptions.h"
#include "core/photoload.h"
#include "formats/exiftool.h"
#include "formats/imageloader.h"
#include "core/batchtask.h"

namespace {

QByteArray local(const QString& s) { return s.toLocal8Bit(); }

// These are the formats for which a size-difference allowance may apply. loadPhotoPrepare uses
// this to decide whether to apply the allowance and whether to add the allowance hint to the size
// error. FITS, HDR, EXR and project photos always need an exact size match.
bool allowanceFormat(int f)
{
    switch (f) {
    case FILETYPE_JPEG:
    case FILETYPE_TIFF:
    case FILETYPE_BMP:
    case FILETYPE_PNG:
    case FILETYPE_RAW:
    case FILETYPE_JPEG2000:
    case FILETYPE_HEIF:
    case FILETYPE_AVIF:
        return true;
    default:
        return false;
    }
}

// Picks a whole-number divisor that keeps the longer preview side at or below 1400. For example,
// 4000 x 3000 gives a divisor of 4000/1400+1 = 3 and a preview of ceil(1333.3) = 1334 by 1000; a
// 1399-pixel side keeps a divisor of 1.
void previewSizeFor(int w, int h, int* pw, int* ph, int* divisor)
{
    *divisor = std::max(w, h) / 1400 + 1;
    *pw = int(std::ceil(w * (1.0 / *divisor)));
    *ph = int(std::ceil(h * (1.0 / *divisor)));
}

// The project's EXIF block of a photo taken from a project file, copied to
// its carrier file in the session folder.
bool copyProjectExif(processingProject* project, imageInfo_t* photo)
{
    const int slot = photo->projectData.index;
    // The slot count comes from the header's fixed offset array, so any index outside that array
    // is refused before it is read.
    const int slotCount = int(sizeof(photo->projectData.header.exifOffsets) / sizeof(uint64_t));
    if (slot < 0 || slot >= slotCount)
        return false;
    const uint64_t offset = photo->projectData.header.exifOffsets[slot];
    // An offset of 0 means the slot has no EXIF block. This counts as success, and no carrier file
    // is written.
    if (offset == 0)
        return true;
    // One failure path serves the open, read and write steps. It logs the slot and both file
    // names, then returns false.
    auto fail = [&]() {
        logMessage("%s: cannot copy EXIF block %d of '%s' from project '%s'\n", "loadPhotoPrepare", slot,
                   local(photo->path).constData(), local(photo->projectData.projectFile).constData());
        return false;
    };
    FILE* f = fopenQString(photo->projectData.projectFile, "rb");
    if (!f)
        return fail();
    // The block is an 8-byte length followed by that many bytes. The length is read straight into
    // a uint64_t, so it is taken in host byte order.
    uint64_t length = 0;
    bool ok = fseeko(f, off_t(offset), SEEK_SET) == 0 && fread(&length, 8, 1, f) == 1;
    // A length from the file is checked before it sizes anything.
    ok = ok && length <= uint64_t(64) * 1024 * 1024;
    QByteArray bytes;
    if (ok) {
        // The int cast cannot overflow because the length was capped at 64 MiB above. A length of
        // 0 skips the read and leaves an empty carrier.
        bytes.resize(int(length));
        ok = length == 0 || fread(bytes.data(), 1, size_t(length), f) == size_t(length);
    }
    // The file is closed before ok is checked, so every path releases it.
    fclose(f);
    if (!ok)
        return fail();
    // The carrier named by getExifFileName(slot) is truncated so no older content survives.
    // loadPhotoPrepare later reads it again to extract the colour profile.
    QFile carrier(project->getExifFileName(slot));
    if (!carrier.open(QIODevice::WriteOnly | QIODevice::Truncate) || carrier.write(bytes) != bytes.size())
        return fail();
    return true;
}

} // namespace

// Reads a photo's header, checks it against the project and colour settings, and assigns it an id.
// It returns 0 on success, 1 for an unreadable or unsupported file (logged only) and 2 when the
// photo is refused or the HDR options are cancelled. It returns 3 when the photo is accepted with
// a warning, or any nonzero code from checkInputProfile. The two notice flags are optional; when
// given, each warning is shown once across calls that share them.
int processingProject::loadPhotoPrepare(imageInfo_t* photo, int index, bool hdrPresentInList,
                                        bool* allowanceNoticeShown, bool* extensionNoticeShown, int* imageCount,
                                        int imageIndex)
{
    imageLoader loader(exiftool);
    const intakeReaders_t& readers = intakeReaders();
    int result = 0;

    // The record is reset first, so nothing from an earlier use of the slot survives a refusal.
    // The temp file pointers are only cleared, not deleted.
    lastMessage.clear();
    photo->inUse = true;
    photo->depthClass = 0;
    photo->isRaw = photo->isFits = photo->isHdr = photo->hdrGenerated = false;
    photo->exifEV = photo->aebEV = photo->ev = 0.0;
    photo->thumbnail = nullptr;
    photo->preview16 = nullptr;
    photo->preview8 = nullptr;
    photo->mergeBuffer = nullptr;
    photo->denoiseFlag = false;
    for (QTemporaryFile*& f : photo->tempFiles)
        f = nullptr;
    photo->previewFlags[0] = photo->previewFlags[1] = false;
    photo->profilePath.clear();
    const QByteArray path = local(photo->path);
    logMessage("Getting image info: %s...\n", path.constData());
    // EXIF is zeroed because only the RAW and FITS readers fill it here.
    std::memset(static_cast<void*>(&photo->exif), 0, sizeof(photo->exif));
    // This flag is shared by the project, and only the HDR and EXR readers set it again.
    hdrHasChromaticities = false;

    // Refusals store the text, show it as an error and return 2.
    auto refuse = [this](const QString& text) {
        lastMessage = text;
        showNotice(noticeError, text);
        return 2;
    };

    // n counts photos already loaded plus this photo's place in the current load. For example, 198
    // loaded plus index 2 gives 200, which is refused. An n of 0 marks the photo that defines the
    // project.
    const int n = photos.size() + index;
    if (n >= 200)
        return refuse(tr("Too many images!"));

    // e and f come from the two getFileType calls. The mismatch warning below treats e as the
    // extension's type and f as the detected one.
    const int e = getFileType(photo->path, true);
    // Only a regular file is opened: a pipe or a device would block the open
    // (and the window) until someone writes to it. Project photos have no
    // file of their own.
    if (e != FILETYPE_PROJECT && !regularFileOrMissing(photo->path)) {
        logMessage("%s: Not a regular file: '%s'.\n", "loadPhotoPrepare", path.constData());
        return 1;
    }
    const int f = getFileType(photo->path, false);
    photo->format = f;
    const QString typeName = fileTypeName(f);
    // A mismatch only warns, and only when the detected type has a name. Loading goes on with the
    // detected type f and the result becomes 3.
    if (e != f && !typeName.isEmpty()) {
        result = 3;
        lastMessage = tr("The file extension of the '%1' file doesn't match the detected image format '%2'.")
                          .arg(photoFileName(photo->path), typeName);
        // Batch runs never show this notice. A null flag pointer means it is shown on every call.
        if (!batchActive && !(extensionNoticeShown && *extensionNoticeShown)) {
            showNotice(noticeWarning, lastMessage, QStringLiteral("{B01FF9E4-AC0C-4D25-A2D4-7E3E493237CB}"));
            if (extensionNoticeShown)
                *extensionNoticeShown = true;
        }
    }

    // A record made without a factor loads at full size (no division by zero).
    const int factor = std::max(photo->resizeFactor, 1);
    int w = 0, h = 0;
    // Returns 1 after logging which reader failed.
    auto infoFailed = [&](const char* what) {
        logMessage("%s: Failed to get %s image info: '%s'.\n", "loadPhotoPrepare", what, path.constData());
        return 1;
    };

    // The HDR options, before an HDR photo is accepted; false when cancelled.
    // Unattended and batch runs set them instead of asking.
    auto hdrOptionsAccepted = [&](int kind) {
        // TIFF passes 1 here, while HDR and EXR pass their file type.
        hdrOptions->setInputKind(kind);
        // Unattended runs take precedence over batch runs. The noise filter stays on if it was
        // already chosen, or turns on if the command line asks for it.
        if (commandLineParams.autoProcess) {
            const hdrLoadChoices_t current = hdrOptions->choices();
            hdrOptions->setNoiseFilter(current.denoise || commandLineParams.noiseFilter,
                                       commandLineParams.noiseFilterStrength, commandLineParams.noiseFilterSoftness,
                                       commandLineParams.noiseFilterColors);
            if (commandLineParams.panoramaMode)
                hdrOptions->setPanorama(true);
            return true;
        }
        if (batchActive) {
            hdrOptions->setColorSpaceIndex(batchHdrColorSpace);
            if (batchTask != nullptr) {
                hdrOptions->setNoiseFilter(batchTask->denoise, batchTask->denoiseStrength, batchTask->denoiseSoftness,
                                           batchTask->denoiseColors);
                hdrOptions->setPanorama(batchTask->panoramaMode);
            }
            return true;
        }
        return hdrOptions->askUser(photoFileName(photo->path));
    };

    switch (f) {
    case FILETYPE_JPEG:
    case FILETYPE_BMP:
    case FILETYPE_PNG: {
        // The reader's format is forced to the detected type, because the extension can disagree
        // with it (result 3).
        QImageReader reader(photo->path, QByteArray());
        reader.setFormat(f == FILETYPE_JPEG ? "jpg" : f == FILETYPE_BMP ? "bmp" : "png");
        if (!reader.canRead()) {
            logMessage("%s: Failed to get image info: '%s'.\n", "loadPhotoPrepare", path.constData());
            return 1;
        }
        // A signature without readable headers (a file cut before its
        // picture) has no size: it fails as unreadable, not as too small.
        const QSize size = reader.size();
        if (!size.isValid()) {
            logMessage("%s: Failed to get image info: '%s'.\n", "loadPhotoPrepare", path.constData());
            return 1;
        }
        // The reduction is an integer division, so 4001 pixels at factor 2 becomes 2000.
        w = size.width() / factor;
        h = size.height() / factor;
        photo->depthClass = 1;
        break;
    }
    case FILETYPE_TIFF: {
        int bits = 0;
        if (!readers.tiffInfo(&loader, photo->path, &w, &h, &bits))
            return infoFailed("TIFF");
        photo->depthClass = bits == 16 ? 2 : 1;
        // 32-bit samples mark the TIFF as HDR, and it is accepted only once the HDR options are
        // accepted.
        if (bits == 32) {
            photo->isHdr = true;
            if (!hdrOptionsAccepted(1))
                return 2;
        }
        break;
    }
    case FILETYPE_RAW: {
        int hw = 0, hh = 0;
        // The reader is told whether a reduced size was requested. It returns the half sizes and
        // white balances and forwards the image count and index.
        if (!readers.rawInfo(&loader, photo->path, &w, &h, &hw, &hh, &photo->exif, photo->wbDaylight,
                             photo->wbCamera, factor != 1, photo->autoRotate, imageCount, imageIndex))
            return infoFailed("RAW");
        logMessage("RAW: (%d x %d)\n", w, h);
        photo->halfWidth = hw;
        photo->halfHeight = hh;
        photo->depthClass = 2;
        photo->isRaw = true;
        break;
    }
    case FILETYPE_FITS:
        if (!readers.fitsInfo(&loader, photo->path, &w, &h, &photo->exif))
            return infoFailed("FITS");
        photo->depthClass = 2;
        photo->isFits = true;
        break;
    case FILETYPE_HDR:
    case FILETYPE_EXR: {
        // The options are settled before the header is read, so a cancel returns 2 without reading
        // the file or showing a notice.
        if (!hdrOptionsAccepted(f))
            return 2;
        const bool ok = f == FILETYPE_HDR
                            ? readers.rgbeInfo(&loader, photo->path, &w, &h, hdrChromaticities, &hdrHasChromaticities)
                            : readers.exrInfo(&loader, photo->path, &w, &h, hdrChromaticities, &hdrHasChromaticities);
        if (!ok)
            return infoFailed(f == FILETYPE_HDR ? "Radiance RGBE" : "OpenEXR");
        photo->isHdr = true;
        break;
    }
    // Project photos take their size and depth from the project record. Their EXIF is copied out
    // so the profile step below has a file to read.
    case FILETYPE_PROJECT:
        w = photo->projectData.width;
        h = photo->projectData.height;
        photo->depthClass = photo->projectData.bytesPerSample;
        if (!copyProjectExif(this, photo))
            return 1;
        break;
    case FILETYPE_JPEG2000: {
        int precision = 0;
        // The reader gets a reduction level derived from the factor, so w and h come back already
        // reduced.
        if (!readers.j2kInfo(&loader, photo->path, intakeReductionLevel(factor), &w, &h, &precision))
            return infoFailed("JPEG 2000");
        photo->depthClass = precision;
        break;
    }
    case FILETYPE_HEIF:
    case FILETYPE_AVIF: {
        int bits = 0;
        if (!readers.imageIOInfo(&loader, photo->path, &w, &h, &bits))
            return infoFailed("HEIF");
        photo->depthClass = bits == 16 ? 2 : 1;
        break;
    }
    default:
        logMessage("%s: Unsupported image format: '%s'.\n", "loadPhotoPrepare", path.constData());
        return 1;
    }
    // The file size is stored before the size check, so even a refused record keeps it.
    photo->fileWidth = w;
    photo->fileHeight = h;

    if (w < 32 || h < 32) {
        // The translated text names 128 x 128, which is replaced with 32 x 32 before the numbers
        // are filled in. A 20 x 500 photo is refused.
        QString text = tr("The photo is too small (%1 x %2). The minimum required size is 128 x 128 pixels.");
        text.replace(QLatin1String("128 x 128"), QLatin1String("32 x 32"));
        return refuse(text.arg(w).arg(h));
    }

    if (n == 0) {
        // The first photo sets every project size field to its own size.
        width = baseWidth = lensCorrectedWidth = sourceWidth = w;
        height = baseHeight = lensCorrectedHeight = sourceHeight = h;
        logMessage("Allocating memory for new project. Image size: %d x %d.\n", w, h);
        // On a failed allocation, every pyramid and the HDR preview are freed and all sizes go
        // back to 0. This keeps the project from holding buffers or sizes for a photo it refused.
        if (!allocProjectBuffers() || !allocPreviewBuffers(0, 0)) {
            // Nothing of the refused photo may stay behind.
            for (pyramid_t* p : { &hdrImage, &luminance16, &image16, &contrastWork[0], &contrastWork[1],
                                  &contrastWork[2], &lumMask, &contrastDetail, &ghostMask })
                freePyramid(p);
            std::free(hdrRecord.preview16);
            hdrRecord.preview16 = nullptr;
            width = baseWidth = lensCorrectedWidth = sourceWidth = 0;
            height = baseHeight = lensCorrectedHeight = sourceHeight = 0;
            previewWidth = previewHeight = 0;
            return refuse(tr("Not enough memory!"));
        }
    } else {
        // An HDR photo can only be the first photo. While one is in the list, every further photo
        // is refused.
        if (hdrPresentInList)
            return refuse(tr("You can load only one HDR image."));
        if (photo->isHdr)
            return refuse(tr("Cannot load the HDR image right now."));
        // With orientation 0 or 2, the project's width and height are swapped to compare in the
        // file's orientation. For example, 3000 x 4000 at orientation 0 is compared as 4000 x
        // 3000.
        const bool turned = orientation == 0 || orientation == 2;
        const int rw = turned ? height : width;
        const int rh = turned ? width : height;
        const int allowance = globalOptions ? globalOptions->misc.allowedSizeDifference : 0;
        // The allowance needs a positive setting, a full-resolution load (factor at most 1) and a
        // format listed in allowanceFormat. Otherwise sizes must match exactly.
        const bool useAllowance = allowance > 0 && photo->resizeFactor <= 1 && allowanceFormat(f);
        if (!useAllowance) {
            if (w != rw || h != rh) {
                QString text = tr("Wrong image dimensions. All photos must be the same size.");
                // The allowance hint is added only when the allowance could have applied to this
                // format.
                if (allowanceFormat(f))
                    text += "\n\n" + tr("You can define the size difference allowance in the Program Options.") + " "
                            + tr("The allowance is valid only when the photos are loaded at full resolution.");
                return refuse(text);
            }
        } else if (!intakeWithinAllowance(w, h, rw, rh, allowance)) {
            return refuse(tr("The input photos must be of similar size. Allowed difference is %1%. You can change "
                             "the allowance in the Program Options. The allowance is valid for full resolution "
                             "photos of the following formats: %2.")
                              .arg(allowance)
                              .arg(QStringLiteral("JPEG, JPEG2000, TIFF, PNG, BMP, RAW")));
        } else if (w != rw || h != rh) {
            const QString warning =
                tr("Photos are not of the same size, but are within %1% allowance. Cropping will be applied.")
                    .arg(allowance);
            lastMessage = warning;
            if (!batchActive && !(allowanceNoticeShown && *allowanceNoticeShown)) {
                showNotice(noticeWarning, warning, QStringLiteral("{B0F1C2B2-33CC-4D44-8C31-56901C708011}"));
                if (allowanceNoticeShown)
                    *allowanceNoticeShown = true;
            }
            result = 3;
            // Loaded photos are cropped only when the new photo is smaller in some dimension. For
            // example, loaded 4000 x 3000 and new 3990 x 3000 give a crop to 3990 x 3000. A larger
            // new photo changes nothing here.
            if (w < rw || h < rh) {
                const int nw = std::min(w, rw);
                const int nh = std::min(h, rh);
                logMessage("Cropping already loaded photos, size before (%d x %d), size after (%d x %d)...\n", rw, rh,
                           nw, nh);
                // The crop size is turned back into project orientation, while the source size
                // stays in file orientation.
                const int cw = turned ? nh : nw;
                const int ch = turned ? nw : nh;
                // The photo is refused when the loaded photos cannot follow;
                // cropLoadedPhotos then left the project as it was.
                if (!cropLoadedPhotos(width, height, cw, ch)) {
                    // cropLoadedPhotos has put the failure reason in lastMessage.
                    showNotice(noticeError, lastMessage);
                    return 2;
                }
                width = baseWidth = lensCorrectedWidth = cw;
                height = baseHeight = lensCorrectedHeight = ch;
                sourceWidth = nw;
                sourceHeight = nh;
                resizeWorkingBuffers(cw, ch);
                // The warning is set again as the last message once the crop has been applied.
                lastMessage = warning;
            }
        }
    }

    // The id is taken here but nextPhotoId advances only at the end. A photo refused by the
    // profile check therefore uses no id.
    photo->id = nextPhotoId;
    // Without global options, colour management counts as enabled.
    const bool cm = globalOptions ? globalOptions->colorManagementEnabled : true;
    if (cm) {
        photo->profilePath = sessionPath + QString("/~profile%1.icc").arg(photo->id);
        // Project photos read their profile from the EXIF carrier written by copyProjectExif. HDR
        // TIFFs go through the HDR path instead.
        const bool embedded = f == FILETYPE_JPEG || f == FILETYPE_JPEG2000 || f == FILETYPE_HEIF
                              || f == FILETYPE_AVIF || f == FILETYPE_PROJECT || (f == FILETYPE_TIFF && !photo->isHdr);
        const bool hdrKind = f == FILETYPE_HDR || f == FILETYPE_EXR || (f == FILETYPE_TIFF && photo->isHdr);
        if (embedded) {
            const QString source = f == FILETYPE_PROJECT ? getExifFileName(photo->projectData.index) : photo->path;
            // A missing or unreadable embedded profile only warns, and loading continues assuming
            // sRGB.
            if (!extractEmbeddedProfile(exiftool, source, photo->profilePath)) {
                lastMessage = tr("Failed to get color profile embedded in") + ": " + photoFileName(photo->path) + ". "
                              + tr("Assuming sRGB") + ".";
                showNotice(noticeWarning, lastMessage, QStringLiteral("{241B1DB3-8979-4A23-BF1F-0025B6F3503E}"));
            }
        } else if (hdrKind) {
            prepareInputProfile(photo, f == FILETYPE_TIFF ? 1 : f);
        }
        if (embedded || hdrKind) {
            // A nonzero result is returned as is, before the id counter advances.
            const int check = checkInputProfile(photo, n);
            if (check != 0)
                return check;
        }
    }

    ++nextPhotoId;
    logMessage("Image info taken successfully, id=%d\n", photo->id);
    return result;
}

// Crops the level-0 temp file of every loaded photo from the old size to the new one and rebuilds
// each preview. This is all or nothing: on any failure it sets lastMessage, frees what it made and
// leaves every photo's file and preview unchanged.
bool processingProject::cropLoadedPhotos(int oldWidth, int oldHeight, int newWidth, int newHeight)
{
    int pw = 0, ph = 0, divisor = 1;
    previewSizeFor(newWidth, newHeight, &pw, &ph, &divisor);

    // The level-0 data of both pyramids is set to image16's buffer. Each photo is read, cropped
    // and written through that one buffer, so image16's contents are overwritten.
    pyramid_t work;
    initPyramid(&work, false);
    makePyramid(&work, oldWidth, oldHeight, 1, pyramidTypeU16, 3, false);
    work.levels[0].data = image16.levels[0].data;
    pyramid_t cropped;
    initPyramid(&cropped, false);
    makePyramid(&cropped, newWidth, newHeight, 1, pyramidTypeU16, 3, false);
    cropped.levels[0].data = image16.levels[0].data;

    std::vector<QTemporaryFile*> files;
    std::vector<uint16_t*> previews;
    auto dropAll = [&]() {
        for (QTemporaryFile* file : files)
            delete file;
        for (uint16_t* p : previews)
            std::free(p);
    };
    // Buffers are checked before any file is touched.
    if (!work.levels[0].data || !hdrImage.levels[0].data) {
        lastMessage = tr("Not enough memory!");
        return false;
    }
    // Every photo is cropped into a new file first; the slots change only
    // when all of them succeeded.
    for (imageInfo_t& photo : photos) {
        // Each pixel takes 6 bytes (three 16-bit channels). For example, 4000 x 3000 is 72,000,000
        // bytes; qint64 keeps the product from overflowing int.
        if (!readFromTempFile(&photo, 0, &work, qint64(oldWidth) * oldHeight * 6)) {
            lastMessage = tr("Cannot write temporary file (no write rights or not enough disk space).");
            dropAll();
            return false;
        }
        transformJob_t job;
        job.image = work.levels[0].data;
        // hdrImage's level-0 buffer serves as scratch space for the transform.
        job.scratch = hdrImage.levels[0].data;
        transformImage16(5, newWidth, newHeight, oldWidth, oldHeight, 0, 0.0, 0.0, job);
        // A new temp file is written while the old one stays attached until placeTempFile swaps it
        // in.
        QTemporaryFile* file = writeNewTempFile(&photo, 0, &cropped, qint64(newWidth) * newHeight * 6);
        if (!file) {
            lastMessage = tr("Cannot write temporary file (no write rights or not enough disk space).");
            dropAll();
            return false;
        }
        files.push_back(file);
        // Each preview is sized from previewSizeFor's result for the new size, with 6 bytes per
        // pixel.
        uint16_t* preview = static_cast<uint16_t*>(std::malloc(size_t(pw) * ph * 6));
        if (!preview) {
            lastMessage = tr("Not enough memory!");
            dropAll();
            return false;
        }
        previews.push_back(preview);
        downsampleImage16(divisor, newWidth, newHeight, static_cast<const uint16_t*>(cropped.levels[0].data), preview);
    }
    // The preview size changes before any photo is touched, so a failure here still leaves every
    // photo as it was.
    if (!setPreviewSize(newWidth, newHeight)) {
        lastMessage = tr("Not enough memory!");
        dropAll();
        return false;
    }
    // One file and one preview were pushed per photo in order, so index i matches photos[i].
    for (int i = 0; i < photos.size(); ++i) {
        imageInfo_t& photo = photos[i];
        placeTempFile(&photo, 0, files[size_t(i)]);
        // The old preview is freed only once its replacement is ready.
        std::free(photo.preview16);
        photo.preview16 = previews[size_t(i)];
    }
    return true;
}

// Builds an 8-bit RGB thumbnail at a quarter of the preview size by averaging 4 x 4 blocks of
// preview16. It also sets photo->brightness from the same pixels.
void processingProject::generateThumbnail(imageInfo_t* photo)
{
    if (!photo)
        return;
    delete photo->thumbnail;
    // Integer division drops leftover columns and rows. A 1334-pixel preview gives 333 thumbnail
    // columns, and the last 2 preview columns are ignored.
    const int tw = previewWidth / 4;
    const int th = previewHeight / 4;
    // The old thumbnail is always replaced, even with no preview, and the sizes are clamped at 0.
    photo->thumbnail = new QImage(std::max(tw, 0), std::max(th, 0), QImage::Format_RGB888);
    // score sums a weight per preview pixel read. It is later multiplied by 1/16 and divided by
    // the cell count, giving a per-pixel average between 0 and 1.
    double score = 0.0;
    const uint16_t* preview = photo->preview16;
    if (preview && tw > 0 && th > 0 && !photo->thumbnail->isNull()) {
        // Rows go through the monitor transform only when colour management is active and the
        // profiles differ.
        const bool toMonitor = colorManagementActive && !sameProfiles && toMonitorRGB8;
        // Scales the sum of three 16-bit channels to the range 0 to 1.
        constexpr double scale = 1.0 / (3.0 * 65535.0);
        for (int ty = 0; ty < th; ++ty) {
            uchar* out = photo->thumbnail->scanLine(ty);
            for (int tx = 0; tx < tw; ++tx) {
                int64_t sr = 0, sg = 0, sb = 0;
                for (int y = 4 * ty; y < 4 * ty + 4; ++y) {
                    // Points to the first of the 4 pixels in preview row y that belong to this 4 x
                    // 4 block, with 3 channels per pixel.
                    const uint16_t* px = preview + (size_t(y) * previewWidth + size_t(4) * tx) * 3;
                    for (int k = 0; k < 4; ++k, px += 3) {
                        sr += px[0];
                        sg += px[1];
                        sb += px[2];
                        // Pixels at or above 0.3 count fully, and those from 0.1 up to 0.3 count
                        // as d²/0.3 (d = 0.2 adds 0.1333). Darker pixels add nothing.
                        const double d = (int(px[0]) + px[1] + px[2]) * scale;
                        if (d >= 0.3)
                            score += d;
                        else if (d >= 0.1)
                            score += d * d / 0.3;
                    }
                }
                // The sum of 16 samples divided by 16 is their 16-bit mean, and shifting right by
                // 8 makes it 8-bit. For example, 16 values of 65535 give 255.
                out[3 * tx] = uchar((sr / 16) >> 8);
                out[3 * tx + 1] = uchar((sg / 16) >> 8);
                out[3 * tx + 2] = uchar((sb / 16) >> 8);
            }
            // Each finished row is converted in place to the monitor profile.
            if (toMonitor)
                cmsDoTransform(toMonitorRGB8, out, out, cmsUInt32Number(tw));
        }
    }
    // A thumbnail without pixels scores 0 instead of dividing by zero.
    photo->brightness = tw > 0 && th > 0 ? score * 0.0625 / (double(th) * tw) : 0.0;
}
