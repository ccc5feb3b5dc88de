/*
 * Tints interface icons for the active skin. makeTintedImages converts the source to a 32-bit
 * layout when needed and chooses a colour for the skin. It then scales each colour byte of three
 * copies by a per-look factor times that colour's component. makeTintedIcon loads the file, reads
 * skin and pixel ratio from globalOptions, and packs the three images into one QIcon; makeIcon is
 * its neutral-grey form.
 */
#include "app/icons.h"

#include "app/globals.h"
#include "app/settings.h"

#include <QPixmap>

#include <algorithm>
#include <cstdint>

namespace {

// These are the 32-bit formats the tint loop can walk directly, four bytes per pixel with alpha
// last; any other format is converted first.
bool isBgraLayout(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

// For the bright skin a coloured tint is made stronger: darker(120), then saturation times 5 and
// value times 1.2, each capped at 1. Qt's hue of -1 for a colour without hue is read as 0. Dark
// skins and near-greys (saturation at most 0.05) keep the colour, and (150,150,128) maps straight
// to (212,212,85).
QColor skinColour(const QColor& colour, bool bright)
{
    if (!bright || colour.hsvSaturationF() <= 0.05)
        return colour;
    if (colour.red() == 150 && colour.green() == 150 && colour.blue() == 128)
        return QColor(212, 212, 85);
    const QColor dark = colour.darker(120);
    const double hue = std::max(0.0, double(dark.hsvHueF()));
    QColor result;
    result.setHsvF(hue, std::min(1.0, double(dark.hsvSaturationF()) * 5.0),
                   std::min(1.0, double(dark.valueF()) * 1.2), 1.0);
    return result;
}

// The byte is read as signed, as the images were always tinted; values
// above 127 wrap.
inline uchar tint(uchar byte, double factorTimesComponent)
{
    // With factor 12 (dark skin, grey 128), byte 10 gives 120, and byte 30 gives 360, which the
    // mask keeps as 104.
    const int v = int(double(int8_t(byte)) * factorTimesComponent);
    return uchar(v & 0xff);
}

} // namespace

tintedImages_t makeTintedImages(const QImage& image, const QColor& colour, int style, int skin,
                                double pixelRatio)
{
    tintedImages_t out;
    if (image.isNull())
        return out;
    QImage source = isBgraLayout(image.format()) ? image : image.convertToFormat(QImage::Format_ARGB32);
    if (source.isNull())
        return out;

    // Bit 0 of the skin selects the bright variant, so skin 1 is bright while skins 0 and 2 are
    // dark.
    const bool bright = (skin & 1) != 0;
    QColor c = skinColour(colour, bright);
    if (style == 1 && bright)
        c = QColor(16, 16, 16);
    const QColor disabledColour = (style == 1) ? QColor(64, 64, 64) : c;

    // These are per-look scale factors. With the default grey 128 on a dark skin, the normal look
    // multiplies each byte by 12, disabled by 7 and active by 16; on the bright skin the
    // multipliers are 3, 9 and 1.
    const double fNormal = bright ? 0.0234375 : 0.09375;
    const double fDisabled = bright ? 0.0703125 : 0.0546875;
    const double fActive = bright ? 0.0078125 : 0.125;

    // Memory order blue, green, red.
    const double n[3] = {fNormal * c.blue(), fNormal * c.green(), fNormal * c.red()};
    const double d[3] = {fDisabled * disabledColour.blue(), fDisabled * disabledColour.green(),
                         fDisabled * disabledColour.red()};
    const double a[3] = {fActive * c.blue(), fActive * c.green(), fActive * c.red()};

    out.normal = source.copy();
    out.disabled = source.copy();
    out.active = source.copy();
    const int w = source.width();
    const int h = source.height();
    for (int y = 0; y < h; ++y) {
        uchar* pn = out.normal.scanLine(y);
        uchar* pd = out.disabled.scanLine(y);
        uchar* pa = out.active.scanLine(y);
        for (int x = 0; x < w; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                const int i = 4 * x + ch;
                pn[i] = tint(pn[i], n[ch]);
                pd[i] = tint(pd[i], d[ch]);
                pa[i] = tint(pa[i], a[ch]);
            }
        }
    }
    const double ratio = pixelRatio > 0.0 ? pixelRatio : 1.0;
    out.normal.setDevicePixelRatio(ratio);
    out.disabled.setDevicePixelRatio(ratio);
    out.active.setDevicePixelRatio(ratio);
    return out;
}

QIcon makeTintedIcon(const QString& path, const QColor& colour, int style)
{
    const int skin = globalOptions ? globalOptions->activeSkin : 0;
    const double ratio = globalOptions ? globalOptions->pixelRatio : 1.0;
    const tintedImages_t images = makeTintedImages(QImage(path), colour, style, skin, ratio);

    QIcon icon(QPixmap::fromImage(images.normal));
    // One active pixmap serves both the Active and the Selected modes, and every look is added for
    // the Off state only.
    const QPixmap active = QPixmap::fromImage(images.active);
    icon.addPixmap(QPixmap::fromImage(images.disabled), QIcon::Disabled, QIcon::Off);
    icon.addPixmap(active, QIcon::Active, QIcon::Off);
    icon.addPixmap(active, QIcon::Selected, QIcon::Off);
    return icon;
}

QIcon makeIcon(const QString& path)
{
    return makeTintedIcon(path, QColor(128, 128, 128), 0);
}
