/*
 * Provides a writer that sends bytes to a temporary file made beside the target and replaces the
 * target only in commit, after fsync and close succeed; open, write, seek and commit are meant to
 * run in that order. Any failure marks the object not good, so later writes are refused, and the
 * first errno is kept until commit or discard turns it into the reason errorString gives. The
 * scale helpers map float rows into and out of a range: hdrMakeScale picks offset, factor and
 * restore, hdrScaleRow applies them while changing the channel count, and hdrRestoreRow multiplies
 * colour back.
 */
#include "formats/hdrwrite.h"

#include "app/log.h"
#include "core/ompsupport.h"

#include <QFile>

#include <algorithm>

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
    // Reopening first removes any temporary file left from an earlier open.
    discard();
    failure.clear();
    error = 0;
    fd = createTemporaryBeside(target, &temporary);
    if (fd < 0) {
        failure = saveFailureReason();
        return false;
    }
    good = true;
    return true;
}

// Straight to the descriptor: the errno of a refused write is kept here,
// whichever thread wrote, and becomes the save's reason on the thread that
// commits or discards the file.
bool hdrOutputFile::write(const void* data, int64_t size)
{
    if (!good)
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // Chunks of at most 1 GiB per call; a partial write just advances the pointer and loops.
        const ssize_t n = ::write(fd, p, size_t(std::min<int64_t>(size, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that took nothing without an error means a full disk.
            fail(n < 0 ? errno : ENOSPC);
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
    if (::lseek(fd, off_t(position), SEEK_SET) < 0)
        fail(errno);
    return good;
}

int64_t hdrOutputFile::position() const
{
    // Without a descriptor the position is 0.
    return fd >= 0 ? int64_t(::lseek(fd, 0, SEEK_CUR)) : 0;
}

void hdrOutputFile::fail(int code)
{
    // Only the first error is kept, so later failures cannot hide the cause.
    if (error == 0)
        error = code;
    good = false;
}

bool hdrOutputFile::commit()
{
    if (fd < 0)
        return false;
    // Data is flushed before close so the rename never exposes an unsynced file.
    if (good && ::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0 && good)
        fail(errno);
    fd = -1;
    bool ok = good;
    if (ok && !renameTemporary(temporary, target)) {
        failure = saveFailureReason();
        ok = false;
    }
    // Cleared so the discard below does not remove the renamed file.
    if (ok)
        temporary.clear();
    discard();
    return ok;
}

void hdrOutputFile::discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    // A stored errno is reported once and becomes the failure text if none was set.
    if (error != 0) {
        noteSaveFailure(error);
        if (failure.isEmpty())
            failure = QString::fromLocal8Bit(strerror(error));
        error = 0;
    }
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
    return error != 0 ? QString::fromLocal8Bit(strerror(error)) : QString();
}

hdrScale_t hdrMakeScale(const char* caller, double smallest, double largest, bool normalise)
{
    hdrScale_t s;
    // Normalising maps smallest..largest to 0..1, e.g. 2 and 10 give offset 2 and factor 0.125, so
    // 6 becomes 0.5, and nothing is restored.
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
        // Otherwise values are divided by largest and multiplied back, e.g. largest 4 gives factor
        // 0.25 and restore 4.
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
    // Extra input channels are dropped; extra output channels are set to 1, e.g. RGB in and RGBA
    // out give an alpha of 1.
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
        // Only colour channels are restored, so a trailing alpha channel keeps its value.
        for (int c = 0; c < colourChannels; ++c)
            px[c] = float(double(px[c]) * restore);
    }
}
