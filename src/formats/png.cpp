/*
 * Reads a PNG through QImageReader, checks its size against the caller's width and height, and
 * widens each 8-bit sample into the caller's interleaved 16-bit RGB buffer, which must hold width
 * x height x 3 samples.
 */
#include "formats/png.h"

#include "app/log.h"

#include <QImage>
#include <QImageReader>

int loadPNG(imageLoader* /*loader*/, const QString& path, int width, int height, uint16_t* rgb)
{
    QImageReader reader(path, "png");
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return 0;
    // A size mismatch or a null output buffer fails without a log message, unlike an unsupported
    // pixel format.
    if (image.width() != width || image.height() != height || !rgb)
        return 0;
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        break;
    default:
        logMessage("%s: Failed to load image: '%s', UNSUPPORTED IMAGE DATA FORMAT.\n", "loadPNG",
                   qUtf8Printable(path));
        return 0;
    }
    // Alpha is dropped as it is stored (no blending against a background).
    if (image.format() == QImage::Format_ARGB32_Premultiplied ||
        image.format() == QImage::Format_RGBA8888_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32);
    const QImage rgb8 = image.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        const uchar* in = rgb8.constScanLine(y);
        uint16_t* out = rgb + size_t(y) * size_t(width) * 3;
        for (int i = 0; i < width * 3; ++i)
            out[i] = uint16_t(in[i] * 257);
    }
    return 1;
}
