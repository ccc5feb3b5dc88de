/*
 * Decides from the 34-byte header, read little-endian, whether an uncompressed BMP ends before the
 * rows its size calls for.
 */
#include "formats/bmp.h"

#include <QByteArray>
#include <QFile>

#include <cstdlib>

bool bmpCutShort(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray h = f.read(34);
    if (h.size() < 34 || h[0] != 'B' || h[1] != 'M')
        return false;
    auto u32 = [&h](int at) {
        return quint32(uchar(h[at])) | quint32(uchar(h[at + 1])) << 8 | quint32(uchar(h[at + 2])) << 16
               | quint32(uchar(h[at + 3])) << 24;
    };
    auto u16 = [&h](int at) { return quint32(uchar(h[at])) | quint32(uchar(h[at + 1])) << 8; };
    const quint32 headerSize = u32(14);
    if (headerSize < 40)
        return false;
    const quint32 compression = u32(30);
    if (compression != 0 && compression != 3)
        return false;
    const qint64 width = qint32(u32(18));
    // A negative height marks a top-down bitmap; only its magnitude matters here.
    const qint64 height = std::abs(qint64(qint32(u32(22))));
    const qint64 bits = u16(28);
    // Rows are padded to whole 32-bit words. Example: width 3 at 24 bits gives (72+31)/32*4 = 12
    // bytes per row.
    const qint64 stride = (width * bits + 31) / 32 * 4;
    if (width <= 0 || stride <= 0)
        return false;
    // Compared by division: stride * height may not fit in 64 bits.
    const qint64 room = f.size() - qint64(u32(10));
    // room below zero means the pixel-data offset lies past the end of the file.
    return room < 0 || height > room / stride;
}
