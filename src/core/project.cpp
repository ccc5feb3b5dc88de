/*
 * Builds, resets and tears down one processing project and sizes its working buffers. The
 * constructor starts every pyramid empty and takes the load-option sources from the services,
 * falling back to plain ones. It then allocates the tone-mapping tables, sweeps stale session
 * folders from the scratch folder, makes this run's own session folder, and creates the metadata
 * daemon and the lens database. It ends with cleanupProject, the shared reset that the destructor
 * also runs. The reset frees each photo, pyramid and table and empties the session folder; only
 * destruction removes that folder. allocPreviewBuffers and setPreviewSize size the preview-sized
 * buffers, allocProjectBuffers and resizeWorkingBuffers the full-size pyramids and merge tables.
 */
#include "core/project.h"

#include "core/tonemap/lut3d.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/scratchfolder.h"
#include "app/settings.h"
#include "core/loadoptions.h"
#include "formats/exiftool.h"
#include "lens/lensfundb.h"

namespace {

const char* const projectLogName = "processingProject";
// Must stay the literal prefix in isSessionName's pattern, or the sweep would find folders it then
// refuses.
const QString sessionPrefix = QStringLiteral("~brivalotmp");
// Number of names createSessionDir tries before giving up when each one already exists.
constexpr int sessionDirTries = 10;

QString scratchFolder() { return scratchFolderInUse(); }

// Without global options the ratio is 1.0, which gives the smallest level counts in
// workingLevelCount.
double pixelRatioSetting() { return globalOptions ? globalOptions->pixelRatio : 1.0; }

// A real directory, not a link to one: the sweep and the clean-up must never
// follow a planted link out of the scratch folder.
bool isRealDir(const QString& path)
{
    struct stat st;
    // lstat reports a symbolic link as a link rather than as its target, so a link to a directory
    // fails S_ISDIR and yields false.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode);
}

// Releases a malloc'd block and nulls the pointer, so a second call, or a later call on a
// never-allocated member, frees null, which does nothing.
template <typename T>
void freeAndNull(T*& p)
{
    std::free(p);
    p = nullptr;
}

} // namespace

processingProject::processingProject(const projectServices_t& services) : QObject(nullptr), services(services)
{
    // Every pyramid is put into its empty state before anything else runs, so cleanupProject's
    // frees at the end of the constructor start from initialised records.
    initPyramid(&hdrImage, false);
    initPyramid(&image16, false);
    initPyramid(&luminance16, false);
    initPyramid(&lumMask, false);
    initPyramid(&contrastDetail, false);
    for (pyramid_t& p : contrastWork)
        initPyramid(&p, false);
    initPyramid(&ghostMask, false);
    for (pyramid_t& p : layerMasks)
        initPyramid(&p, false);

    logMessage("Preparing environment...\n");
    startupFailed = false;

    // A factory may be missing or return null; the plain fallbacks below keep the header's rule
    // that these three pointers are never null.
    if (this->services.makeRawOptions)
        rawOptions = this->services.makeRawOptions(this);
    if (!rawOptions)
        rawOptions = new plainRawLoadOptions();
    logMessage("%s: #1\n", projectLogName);
    if (this->services.makeHdrOptions)
        hdrOptions = this->services.makeHdrOptions(this);
    if (!hdrOptions)
        hdrOptions = new plainHdrLoadOptions();
    logMessage("%s: #2\n", projectLogName);
    if (this->services.makeFitsOptions)
        fitsOptions = this->services.makeFitsOptions(this);
    if (!fitsOptions)
        fitsOptions = new plainFitsLoadOptions();
    logMessage("%s: #3\n", projectLogName);

    layersMode = false;
    batchActive = false;
    multiImageSource = false;
    currentLayer = 0;
    for (int i = 0; i < projectLayerCount; ++i)
        initTmSettings(&layerSettings[i], i);
    initTmSettings(&spareSettings, 0);
    std::fill(std::begin(mergeCurves), std::end(mergeCurves), nullptr);
    defaultResponse = hatWeights = highlightWeights = shadowWeights = nullptr;
    displayBuffers[0] = displayBuffers[1] = nullptr;
    logMessage("%s: #3\n", projectLogName);

    // One pass per layer plus a last one for spareSettings; a failed allocation marks
    // startupFailed but the other records are still attempted.
    for (int i = 0; i <= projectLayerCount; ++i) {
        tmSettings_t* s = i < projectLayerCount ? &layerSettings[i] : &spareSettings;
        if (!allocTmSettingsTables(s)) {
            startupFailed = true;
            logMessage("%s: Failed to allocate memory\n", projectLogName);
        }
    }

    logMessage("%s: #4\n", projectLogName);
    // The HDR record's buffer pointers start null so the frees in cleanupProject have nothing
    // stale to release.
    hdrRecord.id = hdrRecordId;
    hdrRecord.isHdr = true;
    hdrRecord.hdrGenerated = true;
    hdrRecord.thumbnail = nullptr;
    hdrRecord.preview16 = nullptr;
    hdrRecord.preview8 = nullptr;
    hdrRecord.mergeBuffer = nullptr;

    logMessage("%s: #5\n", projectLogName);
    // Folders older than sessionMaxAgeHours are removed before this run creates its own.
    sweepSessions();

    logMessage("%s: #6\n", projectLogName);
    // On failure sessionName is left empty, which makes every later session clean-up skip.
    if (!createSessionDir())
        startupFailed = true;

    logMessage("%s: #7\n", projectLogName);
    exiftool = this->services.makeExiftool ? this->services.makeExiftool() : new exiftoolDaemon();

    logMessage("%s: #8\n", projectLogName);
    const QString systemFolder = defaultLensfunSystemFolder();
    const QString userFolder = (globalOptions ? globalOptions->userFolder : QString()) + "/lensfun-user";
    lensDb = this->services.makeLensDb ? this->services.makeLensDb(systemFolder, userFolder)
                                       : new lensfunDb(systemFolder, userFolder);
    // A missing or unloadable lens database only logs a warning; start-up goes on without it.
    if (!lensDb || !lensDb->load())
        logMessage("WARNING: failed to load Lensfun database!");

    // Brings every field to the empty-project state and empties the new session folder.
    cleanupProject();
    logMessage("Environment ready.\n\n");
}

// The daemon and lens database go first; then the reset frees the photos and buffers, and the
// session folder is removed whatever its age (0 hours, delDir set). With no session name the
// removal does nothing.
processingProject::~processingProject()
{
    delete exiftool;
    exiftool = nullptr;
    delete lensDb;
    lensDb = nullptr;
    cleanupProject();
    cleanupSessions(sessionName, 0, true);
    logMessage("Project destroy #1\n");
    for (tmSettings_t& s : layerSettings) {
        freeTmSettingsTables(&s);
        freeTmLut3D(&s);
    }
    freeTmSettingsTables(&spareSettings);
    freeTmLut3D(&spareSettings);
    freeDisplayBuffers();
    freeViewBuffers();
    logMessage("Project destroy #2\n");
    delete rawOptions;
    delete hdrOptions;
    delete fitsOptions;
    rawOptions = nullptr;
    hdrOptions = nullptr;
    fitsOptions = nullptr;
}

QDateTime processingProject::currentTime() const
{
    // The services clock lets tests fix the time used for session names and ages.
    return services.now ? services.now() : QDateTime::currentDateTime();
}

bool processingProject::isSessionName(const QString& name)
{
    // The stamp format "yyyyMMddhhmmss_zzz" yields exactly 14 digits, an underscore and 3 digits,
    // so only names this code makes match.
    static const QRegularExpression re(QStringLiteral("^~brivalotmp\\d{14}_\\d{3}$"));
    return re.match(name).hasMatch();
}

void processingProject::sweepSessions()
{
    const QString folder = scratchFolder();
    if (folder.isEmpty())
        return;
    QDir dir(folder);
    // The glob only narrows the listing; each name is then checked against the full pattern and by
    // lstat, because the folder may hold entries of other runs or users.
    const QStringList names = dir.entryList(QStringList() << (sessionPrefix + "*"),
                                            QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden,
                                            QDir::Unsorted);
    const QDateTime now = currentTime();
    for (const QString& name : names) {
        if (!isSessionName(name) || !isRealDir(folder + "/" + name))
            continue;
        // Each matching folder is cleaned and removed only when its stamp is at least
        // sessionMaxAgeHours old.
        cleanupSessions(name, sessionMaxAgeHours, true, now);
    }
}

bool processingProject::createSessionDir()
{
    const QString folder = scratchFolder();
    QDateTime stamp = currentTime();
    // Set before the loop so the failure message below has a path even when there is no scratch
    // folder and no attempt runs.
    sessionName = sessionPrefix + stamp.toString("yyyyMMddhhmmss_zzz");
    sessionPath = folder + "/" + sessionName + "/";
    // No scratch folder: never fall back to the file-system root.
    for (int attempt = 0; attempt < sessionDirTries && !folder.isEmpty(); ++attempt) {
        sessionName = sessionPrefix + stamp.toString("yyyyMMddhhmmss_zzz");
        sessionPath = folder + "/" + sessionName + "/";
        // The folder must be new: an existing one may be another run's. Made
        // through the walk, never where another user's link points.
        if (makeNewFolder(folder + "/" + sessionName, 0700))
            return true;
        // Any error other than the folder already existing ends the attempts; only a name clash is
        // worth retrying.
        if (errno != EEXIST)
            break;
        QThread::msleep(1);
        const QDateTime next = currentTime();
        // If the clock has not moved past the last stamp, one millisecond is added so the next
        // name differs in its 3-digit part.
        stamp = next > stamp ? next : stamp.addMSecs(1);
    }
    logMessage("%s: Failed to create session dir: '%s'\n", projectLogName, sessionPath.toLocal8Bit().constData());
    // Not ours: the clean-ups must not empty or remove it.
    sessionName.clear();
    return false;
}

void processingProject::cleanupSessions(const QString& name, int ageHours, bool delDir)
{
    // Static, so it has no services: ages are measured against the system clock.
    cleanupSessions(name, ageHours, delDir, QDateTime::currentDateTime());
}

// The stamp is the 14 characters after the prefix, so the milliseconds are ignored. For example,
// with ageHours 168, a folder stamped 200 hours ago is cleaned and one stamped 100 hours ago is
// only logged.
void processingProject::cleanupSessions(const QString& name, int ageHours, bool delDir, const QDateTime& now)
{
    if (name.isEmpty())
        return;
    const int at = name.indexOf(sessionPrefix);
    QDateTime stamp;
    if (at >= 0)
        stamp = QDateTime::fromString(name.mid(at + sessionPrefix.size(), 14), "yyyyMMddhhmmss");
    // An invalid time is 0 seconds away from now.
    const double age = stamp.isValid() ? double(stamp.secsTo(now)) / 3600.0 : 0.0;
    const QString path = scratchFolder() + "/" + name;
    // ageHours 0 cleans unconditionally, which is how the reset and the destructor clean their own
    // session.
    if (ageHours == 0 || age >= ageHours) {
        logMessage("Cleaning up session: %s (delDir=%d)\n", path.toLocal8Bit().constData(), delDir ? 1 : 0);
        // A name holding a slash could reach outside the scratch folder, and a link could lead
        // anywhere, so both stop before any deletion.
        if (name.contains('/') || !isRealDir(path))
            return;
        deleteFilesRecursively(path);
        // Without delDir the folder stays, emptied, for the rest of the run.
        if (delDir)
            removeDir(path);
    } else {
        logMessage("Found session: %s (no cleaning)\n", path.toLocal8Bit().constData());
    }
}

void processingProject::showNotice(int type, const QString& text, const QString& dontShowAgainId)
{
    // Notices are dropped while a batch runs or when no hook was given; callers keep the text in
    // lastMessage themselves.
    if (batchActive || !services.notice)
        return;
    services.notice(type, text, dontShowAgainId);
}

bool processingProject::sessionDirExists() { return QDir(scratchFolder() + "/" + sessionName).exists(); }

void processingProject::deleteTransforms()
{
    // The transforms are only deleted while colour management is marked active; the flags are
    // cleared only on this path.
    if (!colorManagementActive)
        return;
    logMessage("Deleting profile transforms\n");
    // The loop goes through the members' addresses so each handle is deleted and nulled in place.
    for (cmsHTRANSFORM* t : { &toMonitorRGB8, &toMonitorBGRA8, &fromMonitorRGB8, &toSRGB16, &toAdobeRGB16,
                              &toWideGamut16, &toProPhoto16 }) {
        if (*t)
            cmsDeleteTransform(*t);
        *t = nullptr;
    }
    colorManagementActive = false;
    sameProfiles = false;
}

void processingProject::freePhotoBuffers(imageInfo_t* photo)
{
    // The thumbnail is an object and goes through delete; the previews, merge buffer and
    // histograms are malloc'd blocks.
    delete photo->thumbnail;
    photo->thumbnail = nullptr;
    freeAndNull(photo->preview16);
    freeAndNull(photo->preview8);
    freeAndNull(photo->mergeBuffer);
    freeExifStrips(&photo->exif);
    for (uint8_t*& h : photo->histograms)
        freeAndNull(h);
    closeAllTempFiles(photo);
    // The photo's own profile file is removed from disk along with its buffers.
    if (!photo->profilePath.isEmpty() && QFile::exists(photo->profilePath))
        QFile::remove(photo->profilePath);
}

void processingProject::cleanupProject()
{
    logMessage("Cleanup project...\n");
    hdrPresent = ldrPresent = hdrUpToDate = false;
    tmBuffersReady = false;
    nextPhotoId = 0;
    width = height = 0;
    baseWidth = baseHeight = 0;
    lensCorrectedWidth = lensCorrectedHeight = 0;
    sourceWidth = sourceHeight = 0;
    previewWidth = previewHeight = 0;
    previewDivisor = 0;
    orientation = -1;
    firstOrientationKnown = false;
    firstOrientation = -1;
    evMin = evMax = evMean = evMinLn = evMaxLn = evMeanLn = 0.0;
    referencePhoto = minEVPhoto = maxEVPhoto = 0;

    deleteTransforms();

    lumMaskPrepared = localContrastPrepared = false;
    hdrMedian = 0.0;
    // Every workflow flag but the first two.
    loadedFromProjectFile = imageTransformed = imageCropped = postProcessingActive = false;
    exifEVsAvailable = aebEVsDistinct = curvesSettled = aligned = alignedInLoadedProject = false;
    curvesSettledBy = 0;
    curvesFingerprint = 0;
    defringeApplied = defringeInLoadedProject = manualPinsInitialized = flatFieldApplied = false;
    lensCorrectionKind = lensKindInLoadedProject = 0;
    hdrHealed = hdrFromProjectFile = false;

    // Each record's buffers and temporary-file slots are released before the list drops the
    // records.
    for (imageInfo_t& photo : photos)
        freePhotoBuffers(&photo);
    photos.clear();

    if (rawOptions)
        rawOptions->clearCalibFrames();
    if (fitsOptions)
        fitsOptions->clearCalibFrames();

    freeAndNull(hdrRecord.preview16);
    freeAndNull(hdrRecord.preview8);
    delete hdrRecord.thumbnail;
    hdrRecord.thumbnail = nullptr;
    // Its files are deleted below with the rest of the folder; an open slot
    // would still read the old project's pixels.
    closeAllTempFiles(&hdrRecord);

    freePyramid(&hdrImage);
    freePyramid(&luminance16);
    freePyramid(&contrastDetail);
    freePyramid(&image16);
    freePyramid(&lumMask);
    for (pyramid_t& p : contrastWork)
        freePyramid(&p);
    freePyramid(&ghostMask);
    freeDisplayBuffers();

    // After the reset only layer 0 is in use and shown, with full opacity on every layer and no
    // mask undo entries.
    currentLayer = 0;
    for (int i = 0; i < projectLayerCount; ++i) {
        layerInUse[i] = i == 0;
        layerShown[i] = i == 0;
        layerSettings[i].layerOpacity = 1.0;
        freePyramid(&layerMasks[i]);
        layerUndoCount[i] = 0;
        layerUndoHighWater[i] = 0;
    }

    clearGhostMaskUndo();

    freeMergeTables();
    // Vignette tables are freed for every layer and for spareSettings; the histograms are zeroed
    // only for the layers, since the loop breaks at the spare record.
    for (int i = 0; i <= projectLayerCount; ++i) {
        tmSettings_t* s = i < projectLayerCount ? &layerSettings[i] : &spareSettings;
        allocTmVignetteTable(s, 0); // frees it, size 0
        if (i == projectLayerCount)
            break;
        for (uint32_t* h : { s->histL, s->histR, s->histG, s->histB })
            if (h)
                std::memset(h, 0, sizeof(uint32_t) * tmHistogramBins);
        for (double* h : { s->cumHistMean, s->cumHistR, s->cumHistG, s->cumHistB })
            if (h)
                std::memset(h, 0, sizeof(double) * tmHistogramBins);
    }

    // The session's files go, but the folder stays for the next project of this run.
    cleanupSessions(sessionName, 0, false, currentTime());
}

void processingProject::clearGhostMaskUndo()
{
    if (!sessionName.isEmpty()) {
        // Undo files are numbered from 1 and removed in order until the first missing number, so a
        // gap ends the walk.
        for (int n = 1;; ++n) {
            const QString f = sessionPath + QString::asprintf("ghostMaskUndo_%d", n);
            if (!QFile::exists(f))
                break;
            QFile::remove(f);
        }
    }
    ghostMaskUndoCount = 0;
}

void processingProject::clearLayersData()
{
    // Layer 0 is skipped: only the extra layers have masks and undo files to clear here.
    for (int layer = 1; layer < projectLayerCount; ++layer) {
        if (layerInUse[layer])
            clearPyramid(&layerMasks[layer], false);
        if (sessionName.isEmpty())
            continue;
        for (int n = 1;; ++n) {
            const QString f = sessionPath + QString::asprintf("layerUndo_%d_%d", layer, n);
            // Numbers up to the larger of the count and the high-water mark are always tried, then
            // the walk goes on while files exist. With count 2 and high water 5, files 1 to 5 are
            // removed, then 6, 7 and so on until one is missing.
            if (n > std::max(layerUndoCount[layer], layerUndoHighWater[layer]) && !QFile::exists(f))
                break;
            QFile::remove(f);
        }
    }
}

bool processingProject::allocPreviewBuffers(int w, int h)
{
    // Zero for either side means the project's full size.
    if (w == 0 || h == 0) {
        w = width;
        h = height;
    }
    // The divisor keeps the longer side at 1400 or less. For example, 6000 x 4000 gives divisor 5
    // and a 1200 x 800 preview.
    previewDivisor = std::max(w, h) / 1400 + 1;
    previewWidth = int(std::ceil(w * (1.0 / previewDivisor)));
    previewHeight = int(std::ceil(h * (1.0 / previewDivisor)));

    freeAndNull(hdrRecord.preview16);
    // 6 bytes per pixel: three 16-bit channels.
    hdrRecord.preview16 = static_cast<uint16_t*>(std::malloc(size_t(previewWidth) * previewHeight * 6));
    if (!hdrRecord.preview16)
        return false;

    // The shorter side is halved until at most 64, up to 16 times. 800 goes 400, 200, 100, 50,
    // giving 4; a side of 64 or less still gives 1.
    int n = std::min(previewWidth, previewHeight);
    if (n <= 64) {
        previewHalvings = 1;
    } else {
        previewHalvings = 0;
        while (n > 64 && previewHalvings < 16) {
            n /= 2;
            ++previewHalvings;
        }
    }

    freePyramid(&ghostMask);
    if (!allocPyramid(&ghostMask, previewWidth, previewHeight, 1, pyramidTypeU8, 1, 0))
        return false;
    clearPyramid(&ghostMask, false);
    return true;
}

bool processingProject::setPreviewSize(int w, int h)
{
    // Sizes are recomputed as in allocPreviewBuffers; the buffers are only replaced when the new
    // preview has more pixels than the old.
    const int64_t oldCount = int64_t(previewWidth) * previewHeight;
    previewDivisor = std::max(w, h) / 1400 + 1;
    previewWidth = int(std::ceil(w * (1.0 / previewDivisor)));
    previewHeight = int(std::ceil(h * (1.0 / previewDivisor)));
    if (oldCount >= int64_t(previewWidth) * previewHeight) {
        // The buffers stay, but the ghost mask is read and written at its
        // level's size: it takes the new preview size with them.
        if (ghostMask.levels[0].data)
            resizePyramid(&ghostMask, previewWidth, previewHeight);
        return true;
    }
    // A failure partway leaves the earlier photos with new buffers and the failing one with a null
    // buffer.
    if (!allocPreviewBuffers(w, h))
        return false;
    const size_t pixels = size_t(previewWidth) * previewHeight;
    for (imageInfo_t& photo : photos) {
        freeAndNull(photo.preview16);
        photo.preview16 = static_cast<uint16_t*>(std::malloc(pixels * 6));
        if (!photo.preview16)
            return false;
        freeAndNull(photo.preview8);
        photo.preview8 = static_cast<uint8_t*>(std::malloc(pixels));
        if (!photo.preview8)
            return false;
    }
    return true;
}

void processingProject::freeMergeTables()
{
    for (double*& t : mergeCurves)
        freeAndNull(t);
    freeAndNull(defaultResponse);
    freeAndNull(hatWeights);
    freeAndNull(highlightWeights);
    freeAndNull(shadowWeights);
}

void processingProject::freeDisplayBuffers()
{
    freeAndNull(displayBuffers[0]);
    freeAndNull(displayBuffers[1]);
}

bool processingProject::allocDisplayBuffers()
{
    freeDisplayBuffers();
    // The display buffers match the last, smallest level of the HDR pyramid, 3 bytes per pixel;
    // with no levels none are allocated.
    if (hdrImage.levelCnt <= 0)
        return false;
    const pyramidLevel_t& last = hdrImage.levels[hdrImage.levelCnt - 1];
    const size_t bytes = size_t(last.width) * last.height * 3;
    // Zeroed: LUT thumbnails may read the pre-LUT copy before the first render.
    for (uint8_t*& b : displayBuffers) {
        b = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (!b)
            return false;
    }
    return true;
}

void processingProject::freeViewBuffers()
{
    for (void*& b : viewBuffers)
        freeAndNull(b);
    for (uint8_t*& b : layerViewImage)
        freeAndNull(b);
    for (uint8_t*& b : layerViewMask)
        freeAndNull(b);
    for (void*& b : viewExtraBuffers)
        freeAndNull(b);
}

int processingProject::workingLevelCount(int w, int h, double pixelRatio)
{
    int levelCnt = 0;
    int c = std::max(w, h);
    // The do-while always counts at least one level. For 6000 on the longer side at ratio 1: 3000,
    // 1500, 750, 375, 187, giving 5 levels.
    do {
        c /= 2;
        ++levelCnt;
    } while (c > 300.0 * pixelRatio);
    return levelCnt;
}

int processingProject::workingExcessLevels(double pixelRatio)
{
    // One extra level, plus one at a ratio of 2 or more and one more at 3 or more; a ratio of 2.5
    // gives 2.
    return 1 + (pixelRatio >= 2.0 ? 1 : 0) + (pixelRatio >= 3.0 ? 1 : 0);
}

bool processingProject::allocProjectBuffers()
{
    const double s = pixelRatioSetting();
    const int levelCnt = workingLevelCount(width, height, s);
    const int excessLevels = workingExcessLevels(s);
    logMessage("levelCnt=%d, excessLevels=%d\n", levelCnt, excessLevels);
    // The computed count is capped at what a pyramid can hold.
    const int levels = std::min(levelCnt, pyramidMaxLevels);

    // Whatever a previous first photo left is released first, and a failure
    // releases the partial set, so repeating this never leaks.
    auto freeAll = [this]() {
        for (pyramid_t* p : { &hdrImage, &luminance16, &image16, &contrastWork[0], &contrastWork[1],
                              &contrastWork[2], &lumMask, &contrastDetail })
            freePyramid(p);
        freeDisplayBuffers();
        freeMergeTables();
        for (tmSettings_t& rec : layerSettings)
            allocTmVignetteTable(&rec, 0);
        allocTmVignetteTable(&spareSettings, 0);
    };
    freeAll();

    struct planned_t {
        pyramid_t* p;
        int type;
        int channels;
    };
    // All eight pyramids are allocated at the full size with the same level and excess counts;
    // only the sample type and channel count differ.
    const planned_t planned[] = {
        { &hdrImage, pyramidTypeF32, 3 },       { &luminance16, pyramidTypeU16, 1 },
        { &image16, pyramidTypeU16, 3 },        { &contrastWork[0], pyramidTypeU16, 1 },
        { &contrastWork[1], pyramidTypeU16, 1 }, { &contrastWork[2], pyramidTypeU16, 1 },
        { &lumMask, pyramidTypeU16, 1 },        { &contrastDetail, pyramidTypeS16, 1 },
    };
    for (const planned_t& p : planned) {
        if (!allocPyramid(p.p, width, height, levels, p.type, p.channels, excessLevels)) {
            freeAll();
            return false;
        }
    }

    if (!allocDisplayBuffers()) {
        freeAll();
        return false;
    }

    for (double** t : { &mergeCurves[0], &mergeCurves[1], &mergeCurves[2], &defaultResponse, &hatWeights,
                        &highlightWeights, &shadowWeights }) {
        *t = static_cast<double*>(std::malloc(sizeof(double) * projectMergeTableSize));
        if (!*t) {
            freeAll();
            return false;
        }
    }

    const double halfDiagonal = std::sqrt((double(width) * width + double(height) * height) / 4.0);
    // Radius of the vignette tables from the half diagonal. For 6000 x 4000 the half diagonal is
    // about 3605.55, so r is 36065.
    const int r = int(10.0 * halfDiagonal + 10.0);
    for (int i = 0; i <= projectLayerCount; ++i) {
        tmSettings_t* rec = i < projectLayerCount ? &layerSettings[i] : &spareSettings;
        if (!allocTmVignetteTable(rec, r)) {
            freeAll();
            return false;
        }
    }

    for (int i = 0; i < projectMergeTableSize; ++i) {
        const double x = i * 1.5259021896696422e-05;
        const double x2 = x * x;
        const double x3 = x2 * x;
        const double x4 = x3 * x;
        const double x5 = x4 * x;
        // A fifth-degree polynomial in x plus a term linear in the index.
        defaultResponse[i] = 0.011572206254299083 + 3.85255189519628e-06 * i + 0.8850015088202797 * x2
                             + 0.07465203573338197 * x3 - 0.19796856978236432 * x4 + 1.084440338878309 * x5;
        // The hat rises linearly to 1 at 32768 and falls back, with a floor of 0.01. Index 16384
        // gives 0.5; 65535 would give 1/32768 and is raised to 0.01.
        hatWeights[i] = i < 32768 ? i / 32768.0 : std::max((65536 - i) / 32768.0, 0.01);
        // Highlight weights are 1 above x 0.99 and fall off as a Gaussian below it; shadowWeights
        // mirror this about 0.01.
        highlightWeights[i] = x > 0.99 ? 1.0 : std::exp(-333.3333333333333 * (0.99 - x) * (0.99 - x));
        shadowWeights[i] = x < 0.01 ? 1.0 : std::exp(-333.3333333333333 * (x - 0.01) * (x - 0.01));
    }
    return true;
}

bool processingProject::resizeWorkingBuffers(int w, int h)
{
    // A failing resize returns at once, leaving the pyramids before it already at the new size.
    for (pyramid_t* p : { &hdrImage, &luminance16, &image16, &contrastWork[0], &contrastWork[1], &contrastWork[2],
                          &lumMask, &contrastDetail })
        if (!resizePyramid(p, w, h))
            return false;
    // Only the in-use extra layers have masks to resize.
    for (int layer = 1; layer < projectLayerCount; ++layer)
        if (layerInUse[layer] && !resizePyramid(&layerMasks[layer], w, h))
            return false;
    freeDisplayBuffers();
    if (hdrImage.levelCnt > 0)
        allocDisplayBuffers();
    return true;
}

int processingProject::getLayersCount()
{
    // Outside layers mode the answer is always 1; otherwise it is layer 0 plus every extra layer
    // in use.
    if (!layersMode)
        return 1;
    int n = 1;
    for (int layer = 1; layer < projectLayerCount; ++layer)
        if (layerInUse[layer])
            ++n;
    return n;
}

bool processingProject::isLoadedFromProject()
{
    if (photos.isEmpty())
        return false;
    // Decided by the first photo's file suffix alone.
    return getFileSuffix(photos.first().path).endsWith("-bvpx");
}

bool processingProject::removePhoto(int id)
{
    for (int i = 0; i < photos.size(); ++i) {
        // Only the first record with this id is removed, after its buffers are freed.
        if (photos[i].id != id)
            continue;
        freePhotoBuffers(&photos[i]);
        photos.removeAt(i);
        return true;
    }
    logMessage("%s: Id = %d not found\n", "removePhoto", id);
    return false;
}

int processingProject::getImageInfoIdx(int id)
{
    for (int i = 0; i < photos.size(); ++i)
        if (photos.at(i).id == id)
            return i;
    // -1 tells the caller the id is not in the list; the miss is also logged.
    logMessage("%s: Id = %d not found\n", "getImageInfoIdx", id);
    return -1;
}

void processingProject::copyTmSettings(tmSettings_t* target, const tmSettings_t* source)
{
    ::copyTmSettings(target, source);
}
