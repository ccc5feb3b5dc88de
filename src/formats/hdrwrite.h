// Helpers shared by the file writers: a temporary output file renamed over
// the target only when complete (app/filebeside.h), and the value scaling of
// the float writers.
#pragma once

#include <QString>

#include "app/filebeside.h"

#include <cstdint>
#include <memory>

class QFile;

// Writes into a temporary file of its own (createTemporaryBeside). commit()
// syncs it and renames it over the target; without a successful commit (failed write, early return,
// destruction) the temporary file is removed and an existing target stays as
// it was, and the reason of a failed write becomes the save's reason
// (saveFailureReason) on the thread that commits or discards.
class hdrOutputFile
{
public:
    explicit hdrOutputFile(const QString& target);
    ~hdrOutputFile();
    hdrOutputFile(const hdrOutputFile&) = delete;
    hdrOutputFile& operator=(const hdrOutputFile&) = delete;

    bool open();
    // false once any write or seek has failed; later writes are skipped.
    bool write(const void* data, int64_t size);
    bool seek(int64_t position);
    int64_t position() const;
    bool ok() const { return good; }
    bool commit();
    void discard();
    QString errorString() const;

private:
    void fail(int code);
    QString target;
    QString temporary;
    int fd = -1;
    int error = 0; // errno of the first failed write or seek
    QString failure;
    bool good = false;
};

// Scaling of a float image before a colour transform: normalise maps
// [smallest, largest] to [0, 1]; otherwise values are divided by largest and
// multiplied by it again after the transform (restore).
struct hdrScale_t {
    double offset = 0.0;  // subtracted first
    double factor = 1.0;  // then multiplied
    double restore = 1.0; // applied after the transform (1 with normalise)
};

// A range that gives no usable scale (largest - smallest <= 0 with
// normalise, largest <= 0 without, or not finite) gives factor 1 and one log
// line "<caller>: ...".
hdrScale_t hdrMakeScale(const char* caller, double smallest, double largest, bool normalise);

// out[p * outChannels + c] = (in[p * inChannels + c] - offset) * factor for the
// first min(in, out) channels; further output channels get 1.0 (alpha).
void hdrScaleRow(const hdrScale_t& scale, const float* in, int inChannels, float* out, int outChannels,
                 int64_t pixels, bool parallel = false);
// Multiplies the first colourChannels of every pixel by scale.restore.
void hdrRestoreRow(const hdrScale_t& scale, float* row, int channels, int colourChannels, int64_t pixels,
                   bool parallel = false);
