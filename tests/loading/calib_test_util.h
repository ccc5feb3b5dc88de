// Fixtures of the calibration-frame tests: small FITS files (one or three
// 16-bit planes, exposure cards) and one-channel TIFF frames by our writer.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include "common/test_util.h"
#include "formats/imagesaver.h"
#include "formats/tiffwriter.h"

namespace calibtest {

struct fitsSpec_t {
    int width = 16;
    int height = 12;
    int planes = 1;
    double exposure = 30.0; // EXPTIME
    int gain = 800;         // ISO
    double focalLength = 0.0;      // FOCALLEN, written when not 0
    double apertureDiameter = 0.0; // APTDIA, written when not 0 (f-number = FOCALLEN / APTDIA)
    // Unsigned 16-bit value of plane c at (x, y).
    std::function<int(int c, int x, int y)> value = [](int c, int x, int y) { return 1000 + 10 * c + x + 7 * y; };
};

inline QByteArray buildFits(const fitsSpec_t& s)
{
    QByteArray bytes;
    const auto card = [&bytes](const char* key, const QByteArray& value) {
        bytes += (QByteArray(key).leftJustified(8, ' ') + "= " + value.rightJustified(20, ' '))
                     .leftJustified(80, ' ', true);
    };
    card("SIMPLE", "T");
    card("BITPIX", "16");
    card("NAXIS", s.planes == 1 ? "2" : "3");
    card("NAXIS1", QByteArray::number(s.width));
    card("NAXIS2", QByteArray::number(s.height));
    if (s.planes != 1)
        card("NAXIS3", QByteArray::number(s.planes));
    card("EXPTIME", QByteArray::number(s.exposure, 'f', 6));
    card("SNAPSHOT", "1");
    card("GAIN", QByteArray::number(s.gain));
    if (s.focalLength != 0.0)
        card("FOCALLEN", QByteArray::number(s.focalLength, 'f', 3));
    if (s.apertureDiameter != 0.0)
        card("APTDIA", QByteArray::number(s.apertureDiameter, 'f', 3));
    bytes += QByteArray("END").leftJustified(80, ' ');
    while (bytes.size() % 2880)
        bytes += ' ';
    for (int c = 0; c < s.planes; ++c)
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const int v = s.value(c, x, y) - 32768;
                bytes.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
            }
    while (bytes.size() % 2880)
        bytes += char(0);
    return bytes;
}

inline QString writeFits(const QTemporaryDir& dir, const QString& name, const fitsSpec_t& spec = fitsSpec_t())
{
    const QString path = dir.filePath(name);
    testutil::writeFile(path, buildFits(spec));
    return path;
}

// A one-channel TIFF of w x h (bytesPerSample 1: 8-bit samples v * 255 / 65535).
inline QString writeGreyTiff(const QTemporaryDir& dir, const QString& name, int w, int h,
                             const std::function<uint16_t(int x, int y)>& value, int bytesPerSample = 2)
{
    std::vector<uint16_t> pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[size_t(y) * w + x] = value(x, y);
    const QString path = dir.filePath(name);
    imageSaver saver;
    saveTIFF(&saver, path, nullptr, pixels.data(), w, h, 0.0, 65535.0, bytesPerSample, 0, 72, false, 1);
    return path;
}

} // namespace calibtest
