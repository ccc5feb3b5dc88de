#include "formats/hdrwrite.h"

#include "app/log.h"
#include "core/ompsupport.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>

hdrOutputFile::hdrOutputFile(const QString& target) : target(target) {}

hdrOutputFile::~hdrOutputFile()
{
    discard();
}

bool hdrOutputFile::open()
{
    discard();
    failure.clear();
    const int fd = createTemporaryBeside(target, &temporary);
    if (fd < 0) {
        failure = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    file.reset(new QFile());
    good = file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (!good) {
        ::close(fd);
        discard();
    }
    return good;
}

bool hdrOutputFile::write(const void* data, int64_t size)
{
    if (!good)
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        errno = 0;
        const qint64 n = file->write(p, size);
        if (n <= 0) {
            noteSaveFailure(errno);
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
    // A seek writes out what the file buffered first.
    errno = 0;
    if (!file->seek(position)) {
        noteSaveFailure(errno);
        good = false;
    }
    return good;
}

int64_t hdrOutputFile::position() const
{
    return file ? file->pos() : 0;
}

bool hdrOutputFile::commit()
{
    if (!file || !file->isOpen())
        return false;
    errno = 0;
    bool ok = good && file->flush() && ::fsync(file->handle()) == 0;
    if (good && !ok)
        noteSaveFailure(errno);
    file->close();
    ok = ok && file->error() == QFileDevice::NoError;
    if (ok && !renameTemporary(temporary, target)) {
        failure = saveFailureReason();
        ok = false;
    }
    if (ok)
        temporary.clear();
    discard();
    return ok;
}

void hdrOutputFile::discard()
{
    if (file && file->isOpen())
        file->close();
    if (!temporary.isEmpty()) {
        removeTemporary(temporary);
        temporary.clear();
    }
    good = false;
}

QString hdrOutputFile::errorString() const
{
    if (!failure.isEmpty())
        return failure;
    return file ? file->errorString() : QString();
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
