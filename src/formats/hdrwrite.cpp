#include "formats/hdrwrite.h"

#include "app/log.h"
#include "core/ompsupport.h"

#include <QSaveFile>

#include <cmath>

hdrOutputFile::hdrOutputFile(const QString& target) : file(new QSaveFile(target)) {}

hdrOutputFile::~hdrOutputFile()
{
    discard();
}

bool hdrOutputFile::open()
{
    // No direct-write fallback: a folder we cannot create files in fails here.
    file->setDirectWriteFallback(false);
    good = file->open(QIODevice::WriteOnly);
    return good;
}

bool hdrOutputFile::write(const void* data, int64_t size)
{
    if (!good)
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const qint64 n = file->write(p, size);
        if (n <= 0) {
            good = false;
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

bool hdrOutputFile::seek(int64_t position)
{
    if (!good)
        return false;
    if (!file->seek(position))
        good = false;
    return good;
}

int64_t hdrOutputFile::position() const
{
    return file->pos();
}

bool hdrOutputFile::commit()
{
    if (!file->isOpen())
        return false;
    if (!good) {
        file->cancelWriting();
        file->commit(); // removes the temporary file
        return false;
    }
    return file->commit();
}

void hdrOutputFile::discard()
{
    if (file && file->isOpen()) {
        file->cancelWriting();
        file->commit();
    }
    good = false;
}

QString hdrOutputFile::errorString() const
{
    return file->errorString();
}

hdrScale_t hdrMakeScale(const char* caller, double smallest, double largest, bool normalise)
{
    hdrScale_t s;
    if (normalise) {
        const double range = largest - smallest;
        s.offset = std::isfinite(smallest) ? smallest : 0.0;
        if (range > 0 && std::isfinite(range)) {
            s.factor = 1.0 / range;
        } else {
            s.factor = 1.0;
            logMessage("%s: no value range to normalise (smallest %g, largest %g), scale 1\n", caller, smallest,
                       largest);
        }
        s.restore = 1.0;
    } else {
        s.offset = 0.0;
        if (largest > 0 && std::isfinite(largest)) {
            s.factor = 1.0 / largest;
            s.restore = largest;
        } else {
            s.factor = 1.0;
            s.restore = 1.0;
            logMessage("%s: largest value %g gives no scale, scale 1\n", caller, largest);
        }
    }
    return s;
}

void hdrScaleRow(const hdrScale_t& scale, const float* in, int inChannels, float* out, int outChannels,
                 int64_t pixels, bool parallel)
{
    const int common = inChannels < outChannels ? inChannels : outChannels;
    const double offset = scale.offset, factor = scale.factor;
    if (parallel)
        ompBlocktimeZero();
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t p = 0; p < pixels; ++p) {
        const float* src = in + p * inChannels;
        float* dst = out + p * outChannels;
        for (int c = 0; c < common; ++c)
            dst[c] = float((double(src[c]) - offset) * factor);
        for (int c = common; c < outChannels; ++c)
            dst[c] = 1.0f;
    }
}

void hdrRestoreRow(const hdrScale_t& scale, float* row, int channels, int colourChannels, int64_t pixels,
                   bool parallel)
{
    if (scale.restore == 1.0)
        return;
    const double restore = scale.restore;
    if (parallel)
        ompBlocktimeZero();
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t p = 0; p < pixels; ++p) {
        float* px = row + p * channels;
        for (int c = 0; c < colourChannels; ++c)
            px[c] = float(double(px[c]) * restore);
    }
}
