// Photo intake: the readers used by preparation and loading, the load-option
// values handed to each worker, the band split of JPEG/PNG/BMP decoding and
// the photo loading worker itself.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/loadoptions.h"
#include "core/pyramid.h"
#include "formats/exif.h"

class imageLoader;
class processingProject;
struct imageInfo_t;

// The format readers behind preparation and loading; the defaults are the
// program's own. Tests swap in fakes through setIntakeReadersForTests.
struct intakeReaders_t {
    std::function<bool(imageLoader*, const QString&, int* w, int* h, int* bits)> tiffInfo;
    std::function<bool(imageLoader*, const QString&, int* w, int* h, int* halfW, int* halfH, exifInfo_t*,
                       double* daylight, double* camera, bool halfSize, bool autoRotate, int* imageCount,
                       int imageIndex)>
        rawInfo;
    std::function<bool(imageLoader*, const QString&, int* w, int* h, exifInfo_t*)> fitsInfo;
    std::function<bool(imageLoader*, const QString&, int* w, int* h, double* chroma, bool* present)> rgbeInfo;
    std::function<bool(imageLoader*, const QString&, int* w, int* h, double* chroma, bool* present)> exrInfo;
    std::function<bool(imageLoader*, const QString&, int reduction, int* w, int* h, int* precision)> j2kInfo;
    std::function<bool(imageLoader*, const QString&, int* w, int* h, int* bits)> imageIOInfo;

    // w x h is the size wanted; readers that can crop give the top-left part.
    std::function<bool(imageLoader*, const QString&, uint16_t* out16, float* outFloat, float* minimum,
                       float* maximum, exifInfo_t*, int w, int h)>
        loadTiff;
    // calibrationWidth x calibrationHeight: the frames' size (the sensor's,
    // which a turned photo's output size is not).
    std::function<bool(imageLoader*, const QStringList& args, int w, int h, int calibrationWidth,
                       int calibrationHeight, double brightness, uint16_t* out, QString* message,
                       const uint16_t* flat, const uint16_t* dark, bool flipH, bool flipV)>
        loadRaw;
    std::function<bool(imageLoader*, const QString&, int w, int h, uint16_t* out, double black, double white,
                       double inverseGamma, const uint16_t* dark, const uint16_t* flat, exifInfo_t*,
                       const double* whiteBalance, bool flipH, bool flipV)>
        loadFits;
    std::function<bool(imageLoader*, const QString&, int w, int h, float* out, float* minimum, float* maximum)>
        loadRgbe;
    std::function<bool(imageLoader*, const QString&, int w, int h, float* out, float* minimum, float* maximum)>
        loadExr;
    std::function<bool(imageLoader*, const QString&, int reduction, uint16_t* out, exifInfo_t*, int w, int h)> loadJ2k;
    // 0 on success, -1 on failure; decodes exactly w x h.
    std::function<int(imageLoader*, const QString&, int w, int h, uint16_t* out, exifInfo_t*)> loadImageIO;
    std::function<bool(imageLoader*, const QString&, exifInfo_t*)> exifFromFile;
};

const intakeReaders_t& intakeReaders();
const intakeReaders_t& defaultIntakeReaders();
// Null restores the program's readers.
void setIntakeReadersForTests(const intakeReaders_t* readers);

// Reduction level of a resize factor: trunc(ln(factor) x 1.4426950408889634).
int intakeReductionLevel(int resizeFactor);
// JPEG/PNG/BMP bands: 1 for 8-bit grey, else one per 30 million pixels.
int intakeBandCount(int width, int height, bool grey);
// Rows y0 .. y1 - 1 of band i of `bands` over `height` rows.
void intakeBandRows(int i, int bands, int height, int* y0, int* y1);
// The allowance test of preparation: |w - rw| <= A x rw / 100 and likewise for h.
bool intakeWithinAllowance(int w, int h, int rw, int rh, int allowance);
// EXIF orientation -> kernel mode (-1 none).
int intakeOrientationCode(int exifOrientation);

// Reads the project's load options for this photo (GUI thread). For an HDR
// input it also stores the HDR noise filter into the settings.
photoLoadOptions_t capturePhotoLoadOptions(processingProject* project, const imageInfo_t* photo);

class loadPhotoWorker : public QObject {
    Q_OBJECT
public:
    loadPhotoWorker(imageInfo_t* photo, const pyramid_t& buffer, int workerId, processingProject* project,
                    const photoLoadOptions_t& options);

    imageInfo_t* photo = nullptr;
    pyramid_t buffer;
    int workerId = 0;
    processingProject* project = nullptr;
    photoLoadOptions_t options;

    // Why the photo did not load, in words for whoever started an unattended
    // run (set before finished reports a failure; empty otherwise).
    QString failureReason;

    // Asks the worker to give up at its next step (any thread): it then
    // reports status 2 with the reason "the load was stopped".
    void requestStop() { stopRequested.store(true); }
    bool stopAsked() const { return stopRequested.load(); }
    // loadPhoto has returned: the worker uses its photo, buffer and project
    // no more (any thread).
    bool hasEnded() const { return ended.load(); }

public slots:
    // What the worker's thread runs: loadPhoto, then the end mark.
    void run();
    // Tests replace the decoding through a subclass (the window's worker factory).
    virtual int loadPhoto();

signals:
    void finished(int status, QString errorMessage, int workerId);

private:
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> ended{false};
    int finish(int status, const QString& message);
    // A failure whose reason is not for a box: status 2 with the reason kept.
    int fail(const QString& reason);
    // The end of a worker asked to stop.
    int stopped();
    bool decodeBanded(uint16_t* out, int w, int h);
};

// How many load workers one wave starts: the thread count, halved when the
// project's size truncated to whole megapixels is above 40, at least 1, at
// most the thread count, 200 and the photos waiting.
int loadWorkerCount(int threadCount, int width, int height, int pending);

// The decode buffer of load-worker slot `slot` (16-bit RGB, the project's
// source size, one level): slot 0 borrows the working image, slot 1 the first
// half of the HDR buffer's level 0 (both idle while photos load; never
// freed by the caller); slots 2 and up get a buffer of their own, which the
// caller frees. False when that allocation fails.
bool loadSlotBuffer(processingProject* project, int slot, pyramid_t* buffer);
// Tests: allocations for slots fromSlot and up fail (-1: none fail).
void setLoadSlotAllocationFailureForTests(int fromSlot);

// Starts the load workers for the given photos of the project (list indices),
// as the main window does, and waits for them on the calling (GUI) thread.
// report is called once per photo with its status and message. meanwhile,
// when given, runs once on the calling thread while the first workers run,
// before any report.
void runLoadWorkers(processingProject* project, const QList<int>& indices,
                    const std::function<void(int index, int status, const QString& message)>& report,
                    const std::function<void()>& meanwhile = nullptr);

// Why a file was refused before decoding, as far as the file shows: the
// system's text when it cannot be opened, not a regular file, empty, no
// signature of the format it is taken for, or a JPEG ending inside its
// headers (*fileAtFault set for these); else that the format's header
// cannot be read.
QString intakeRefusalReason(const QString& path, bool* fileAtFault = nullptr);

// Prepares and loads a list of photo files as one adding operation: every
// file is probed, RAW profiles are decided, the colour transforms are set up
// and the accepted photos are loaded; the outcome of each is logged. A
// refusal abandons the whole list. Returns the number of photos loaded, -1
// when the list was abandoned or a photo failed to load.
int intakePhotoFiles(processingProject* project, const QStringList& files);
