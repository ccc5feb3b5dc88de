/*
 * Saves and restores 8-bit one-channel masks as zlib dumps, and converts buffer levels to and from
 * ordinary image files through QImage. A dump is an 8-byte little-endian length followed by one
 * compressed stream of level 0. Both savers write to a temporary file beside the target and rename
 * it over the target only once the file is complete; on failure they remove the temporary file
 * instead. sampleToByte and storeSample hold the per-sample conversions used by writeToImage and
 * readFromImage.
 */
#include "core/rawbuffer.h"

#include "app/filebeside.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/pyramid.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <cerrno>
#include <QtEndian>

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

// Lets unique_ptr release malloc'd blocks with free, so every early return in the dump and import
// paths releases the stream and pixel buffers.
struct freeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using mallocPtr = std::unique_ptr<unsigned char, freeDeleter>;

// Closes the FILE when filePtr leaves scope, including on each early false return in
// importRawData_b1.
struct fileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using filePtr = std::unique_ptr<FILE, fileCloser>;

// True only for a non-null u8 descriptor with one channel; both raw-data functions refuse
// everything else.
bool isMaskBuffer(const pyramid_t* b)
{
    return b && b->sampleType == pyramidTypeU8 && b->channels == 1;
}

// Level 0 bytes of a mask buffer; 0 when it holds nothing to read or write.
uint64_t maskBytes(const pyramid_t* b)
{
    const pyramidLevel_t& l = b->levels[0];
    if (!l.data || l.width <= 0 || l.height <= 0)
        return 0;
    // Widened before multiplying: 50000 x 50000 is 2.5e9, past INT_MAX but well within uint64.
    return uint64_t(l.width) * uint64_t(l.height);
}

// Clamps a 64-bit count for the %d log format, so anything above INT_MAX prints as INT_MAX.
int logInt(uint64_t v)
{
    return v > uint64_t(INT_MAX) ? INT_MAX : int(v);
}

// i counts samples, not bytes. u16 keeps its high byte (0xABCD gives 0xAB); s16 300 gives 1, and
// -300 gives -1, stored as 255. The callers pass only u8, u16 or s16 buffers.
inline uint8_t sampleToByte(const pyramid_t* b, const void* data, size_t i)
{
    switch (b->sampleType) {
    case pyramidTypeU8:
        return static_cast<const uint8_t*>(data)[i];
    case pyramidTypeU16:
        return uint8_t(static_cast<const uint16_t*>(data)[i] / 256);
    default: // s16: truncated toward zero, kept as its low byte
        return uint8_t(int(static_cast<const int16_t*>(data)[i]) / 256);
    }
}

// Writes only into level 0. readFromImage keeps value within 0..65280, so u16 holds it exactly,
// while s16 stores the same bit pattern (65280 is held as -256).
inline void storeSample(pyramid_t* b, size_t i, int value)
{
    if (b->sampleType == pyramidTypeU8)
        static_cast<uint8_t*>(b->levels[0].data)[i] = uint8_t(value);
    else if (b->sampleType == pyramidTypeU16)
        static_cast<uint16_t*>(b->levels[0].data)[i] = uint16_t(value);
    else // the 16-bit pattern: a byte written from s16 comes back as its value
        static_cast<int16_t*>(b->levels[0].data)[i] = int16_t(uint16_t(value));
}

} // namespace

bool dumpRawData_b1(pyramid_t* buffer, const QString& path)
{
    if (!isMaskBuffer(buffer))
        return false;
    const uint64_t n = maskBytes(buffer);
    // zlib takes sizes as uLong, so a level 0 larger than ULONG_MAX bytes cannot be dumped.
    if (n == 0 || n > uint64_t(ULONG_MAX))
        return false;

    // compressBound is the worst-case output size, so compress2 cannot run out of room; compress2
    // then overwrites length with the bytes actually produced.
    uLongf length = compressBound(uLong(n));
    mallocPtr stream(static_cast<unsigned char*>(std::malloc(length)));
    if (!stream) {
        logMessage("%s: failed to allocate memory\n", "dumpRawData_b1");
        return false;
    }
    // On success, length is the compressed size, and that is what the header records and what
    // follows it.
    if (compress2(stream.get(), &length, static_cast<const Bytef*>(buffer->levels[0].data), uLong(n), Z_BEST_SPEED) != Z_OK) {
        logMessage("%s: compress() failed\n", "dumpRawData_b1");
        return false;
    }
    // A name of its own beside the target, renamed over it once complete.
    QString temporary;
    const int fd = createTemporaryBeside(path, &temporary);
    if (fd < 0) {
        logMessage("%s: failed to open file for writing\n", "dumpRawData_b1");
        return false;
    }
    unsigned char lengthBytes[8];
    qToLittleEndian<quint64>(quint64(length), lengthBytes);
    // Both writes run first, then close runs even after a failed write so the descriptor is never
    // left open; a failing close also fails the save, and only a fully written, closed file is
    // renamed.
    bool ok = writeAllNoted(fd, lengthBytes, 8) && writeAllNoted(fd, stream.get(), length);
    ok = ::close(fd) == 0 && ok;
    ok = ok && syncAndRename(temporary, path);
    if (!ok) {
        // The target path is not touched on this path, so an earlier dump there stays readable.
        removeTemporary(temporary);
        logMessage("%s: failed to write file\n", "dumpRawData_b1");
        return false;
    }
    return true;
}

bool importRawData_b1(pyramid_t* buffer, const QString& path)
{
    if (!isMaskBuffer(buffer))
        return false;
    const uint64_t n = maskBytes(buffer);
    if (n == 0 || n > uint64_t(ULONG_MAX))
        return false;
    // A missing or unreadable file returns false without a log line.
    filePtr f(fopenQString(path, "rb"));
    if (!f)
        return false;

    unsigned char lengthBytes[8];
    if (std::fread(lengthBytes, 1, 8, f.get()) != 8) {
        logMessage("%s: failed to read file\n", "importRawData_b1");
        return false;
    }
    const uint64_t length = qFromLittleEndian<quint64>(lengthBytes);
    // Zero, or more than compressing n bytes could produce, means a damaged file or one dumped at
    // another size; the bound also caps the malloc below. For a 1000x1000 mask, any header much
    // above 1,000,000 is refused.
    if (length == 0 || length > uint64_t(compressBound(uLong(n)))) {
        logMessage("%s: bad length = %d/%d\n", "importRawData_b1", logInt(length), logInt(n));
        return false;
    }
    mallocPtr stream(static_cast<unsigned char*>(std::malloc(size_t(length))));
    // Decoded aside so a damaged stream leaves the buffer as it was.
    mallocPtr pixels(static_cast<unsigned char*>(std::malloc(size_t(n))));
    if (!stream || !pixels) {
        logMessage("%s: failed to allocate memory\n", "importRawData_b1");
        return false;
    }
    // A short read here means the file was cut off after its header.
    if (std::fread(stream.get(), 1, size_t(length), f.get()) != size_t(length)) {
        logMessage("%s: failed to read file\n", "importRawData_b1");
        return false;
    }
    uLongf produced = uLongf(n);
    // produced starts at the capacity n, so a stream that would expand past n fails inside
    // uncompress; produced != n catches one that gives fewer bytes.
    if (uncompress(pixels.get(), &produced, stream.get(), uLong(length)) != Z_OK || produced != uLongf(n)) {
        logMessage("%s: uncompress() failed\n", "importRawData_b1");
        return false;
    }
    // The only write into the buffer, reached after every check has passed.
    std::memcpy(buffer->levels[0].data, pixels.get(), size_t(n));
    return true;
}

bool writeToImage(pyramid_t* buffer, int level, const QString& path)
{
    // A failure before the file exists has its own reason or none, never an
    // earlier save's.
    clearSaveFailure();
    // Early failures here note no reason, since the previous one was already cleared.
    if (!buffer || level < 0 || level >= pyramidMaxLevels)
        return false;
    const pyramidLevel_t& l = buffer->levels[level];
    if (l.width <= 0 || l.height <= 0)
        return false;
    // RGB32 holds one 32-bit 0xAARRGGBB word per pixel; image.isNull() is how QImage reports that
    // the allocation failed.
    QImage image(l.width, l.height, QImage::Format_RGB32);
    if (image.isNull()) {
        noteSaveFailure(ENOMEM);
        logMessage("%s: failed to allocate memory\n", "writeToImage");
        return false;
    }
    // Unsupported buffers give a black image rather than uninitialised memory.
    image.fill(0xff000000u);
    const int ch = buffer->channels;
    // F32 samples, any other channel count, or a level without data all leave the image opaque
    // black.
    const bool supported = l.data && (ch == 1 || ch == 3 || ch == 4)
                           && (buffer->sampleType == pyramidTypeU8 || buffer->sampleType == pyramidTypeU16
                               || buffer->sampleType == pyramidTypeS16);
    if (supported) {
        for (int y = 0; y < l.height; ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            const size_t row = size_t(y) * size_t(l.width);
            for (int x = 0; x < l.width; ++x) {
                // Samples are interleaved: with width 10 and three channels, pixel (2, 1) starts
                // at sample (10 + 2) x 3 = 36.
                const size_t i = (row + size_t(x)) * size_t(ch);
                if (ch == 1) {
                    const uint8_t v = sampleToByte(buffer, l.data, i);
                    line[x] = qRgba(v, v, v, 255);
                } else {
                    const uint8_t a = ch == 4 ? sampleToByte(buffer, l.data, i + 3) : 255;
                    line[x] = qRgba(sampleToByte(buffer, l.data, i), sampleToByte(buffer, l.data, i + 1),
                                    sampleToByte(buffer, l.data, i + 2), a);
                }
            }
        }
    }

    // A name of its own beside the target, short whatever the target's
    // length; renamed over the target only when the image is complete.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    QString temporary;
    const int fd = createTemporaryBeside(path, &temporary);
    bool ok = fd >= 0;
    if (ok) {
        QFile file;
        // With AutoCloseHandle, QFile closes fd itself; if open fails, QFile does not own fd, so
        // it is closed by hand.
        ok = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
        if (!ok)
            ::close(fd);
        if (ok) {
            QImageWriter writer(&file, format);
            // Cleared so that noteSaveFailure reports an errno set by this write, or 0 when the
            // system set none.
            errno = 0;
            ok = writer.write(image) && file.flush();
            file.close();
            // close() flushes whatever is still buffered, so the error is checked only after it.
            ok = ok && file.error() == QFileDevice::NoError;
            if (!ok)
                noteSaveFailure(errno);
        }
        // Renamed only when every earlier step succeeded; otherwise the temporary file is removed
        // and the target stays as it was.
        ok = ok && syncAndRename(temporary, path);
        if (!ok)
            removeTemporary(temporary);
    }
    if (!ok)
        logMessage("%s: failed to save %s\n", "writeToImage", path.toLocal8Bit().constData());
    return ok;
}

int readFromImage(pyramid_t* buffer, const QString& path)
{
    QImage image;
    // Loading is tried before the buffer is checked, so an unreadable file fails even with a valid
    // buffer.
    if (!image.load(path)) {
        logMessage("%s: failed to load %s\n", "readFromImage", path.toLocal8Bit().constData());
        return -1;
    }
    const pyramidLevel_t* l = buffer ? &buffer->levels[0] : nullptr;
    // Unlike writeToImage, four-channel buffers are refused here.
    if (!l || (buffer->channels != 1 && buffer->channels != 3)
        || (buffer->sampleType != pyramidTypeU8 && buffer->sampleType != pyramidTypeU16
            && buffer->sampleType != pyramidTypeS16)
        || !l->data || l->width <= 0 || l->height <= 0) {
        logMessage("%s: bad buffer\n", "readFromImage");
        return -1;
    }
    const QImage::Format format = image.format();
    // Other formats QImage may load (paletted, greyscale, 64-bit) are refused rather than
    // converted.
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32) {
        logMessage("%s: bad format\n", "readFromImage");
        return -1;
    }
    int result = 0;
    // A size mismatch is not an error; the image is scaled, and the result of 1 tells the caller
    // so.
    if (image.width() != l->width || image.height() != l->height) {
        // Smooth scaling returns premultiplied pixels for ARGB; convert back so
        // alpha is applied once below.
        image = image.scaled(l->width, l->height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(format);
        if (image.isNull()) {
            logMessage("%s: failed to allocate memory\n", "readFromImage");
            return -1;
        }
        result = 1;
    }

    const bool eightBit = buffer->sampleType == pyramidTypeU8;
    const int ch = buffer->channels;
    for (int y = 0; y < l->height; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const size_t row = size_t(y) * size_t(l->width);
        for (int x = 0; x < l->width; ++x) {
            const QRgb px = line[x];
            const int r = qRed(px), g = qGreen(px), b = qBlue(px), alpha = qAlpha(px);
            const size_t i = (row + size_t(x)) * size_t(ch);
            if (ch == 3) {
                // For example, r = 200 with alpha 128 stores int(200 x 0.502) = 100 in u8 and
                // int(200 x 256 x 0.502) = 25700 in u16 or s16.
                const double a = alpha * (1.0 / 255.0);
                const double scale = eightBit ? 1.0 : 256.0;
                storeSample(buffer, i, int(r * scale * a));
                storeSample(buffer, i + 1, int(g * scale * a));
                storeSample(buffer, i + 2, int(b * scale * a));
            } else if (eightBit) {
                // The mean and the alpha factor are folded into one multiplier: opaque white gives
                // 765 x 255 / 765 = 255.
                storeSample(buffer, i, int((b + g + r) * (alpha * (1.0 / 765.0))));
            } else {
                // The integer mean is taken first, then scaled: opaque white gives 255 x 256 =
                // 65280.
                storeSample(buffer, i, int(((b + g + r) / 3) * 256 * (alpha * (1.0 / 255.0))));
            }
        }
    }
    return result;
}
