/*
 * Checks makeTintedImages and makeIcon through exact pixel values on 2x2 images. Each test builds
 * a flat grey image and tints it with a colour, style, skin and device pixel ratio. The normal,
 * disabled and active results are then compared with values worked out by hand from per-skin
 * factors. makeIcon is checked on a saved PNG, with its three looks read back as pixmap modes.
 */
#include <gtest/gtest.h>

#include "app/icons.h"

#include <QTemporaryDir>

#include <algorithm>

namespace {

// A 2x2 image with every channel at v.
QImage grey(int v, QImage::Format format = QImage::Format_ARGB32, int alpha = 200)
{
    // The image is filled as ARGB32 first so the channels get exact values, then converted to the
    // requested format, which lets tests feed in other pixel layouts.
    QImage img(2, 2, QImage::Format_ARGB32);
    img.fill(qRgba(v, v, v, alpha));
    return img.convertToFormat(format);
}

void expectPixel(const QImage& img, int r, int g, int b, int a = 200)
{
    ASSERT_FALSE(img.isNull());
    // Results are converted back to ARGB32 so that any format is compared the same way. The ASSERT
    // above leaves only this helper on a null image; the calling test goes on.
    const QImage c = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const QRgb p = c.pixel(x, y);
            EXPECT_EQ(qRed(p), r);
            EXPECT_EQ(qGreen(p), g);
            EXPECT_EQ(qBlue(p), b);
            EXPECT_EQ(qAlpha(p), a);
        }
}

// Mid grey. With the dark skin, grey 10 tinted by it becomes 120, 70 and 160, which are the
// factors 12, 7 and 16 times the grey value.
const QColor defaultGrey(128, 128, 128);

} // namespace

TEST(TintedIcon, FactorsBySkin)
{
    struct case_t {
        int skin;
        int normal, disabled, active;
    };
    // Per-skin multipliers for grey 128: skins 0 and 2 give 12, 7 and 16, and skin 1 gives 3, 9
    // and 1. For example, grey 10 at skin 1 comes out at 30 when normal.
    const case_t cases[] = {{0, 12, 7, 16}, {2, 12, 7, 16}, {1, 3, 9, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skin);
        const tintedImages_t t = makeTintedImages(grey(10), defaultGrey, 0, c.skin, 1.0);
        expectPixel(t.normal, 10 * c.normal, 10 * c.normal, 10 * c.normal);
        expectPixel(t.disabled, 10 * c.disabled, 10 * c.disabled, 10 * c.disabled);
        expectPixel(t.active, 10 * c.active, 10 * c.active, 10 * c.active);
    }
    // 21 * 12 = 252 is the largest normal value under 256, so no byte wraps; grey 22 would give
    // 264.
    const tintedImages_t t = makeTintedImages(grey(21), defaultGrey, 0, 0, 1.0);
    expectPixel(t.normal, 252, 252, 252);
}

TEST(TintedIcon, ChannelsTakeTheirOwnComponentAndBytesAreSigned)
{
    const tintedImages_t t = makeTintedImages(grey(10), QColor(200, 100, 8), 0, 0, 1.0);
    // 10 * 0.09375 * component, truncated.
    expectPixel(t.normal, 187, 93, 7);
    // 200 reads as -56: -56 * 12 = -672, low byte 96.
    const tintedImages_t w = makeTintedImages(grey(200), defaultGrey, 0, 0, 1.0);
    expectPixel(w.normal, 96, 96, 96);
    // -56 * 0.0546875 * 128 = -392, low byte 120.
    expectPixel(w.disabled, 120, 120, 120);
}

TEST(TintedIcon, BrightSkinColoursAndStyleOne)
{
    // (150, 150, 128) becomes (212, 212, 85) and is not darkened.
    const tintedImages_t s = makeTintedImages(grey(8), QColor(150, 150, 128), 0, 1, 1.0);
    expectPixel(s.normal, int(8 * 0.0234375 * 212), int(8 * 0.0234375 * 212), int(8 * 0.0234375 * 85));
    expectPixel(s.active, int(8 * 0.0078125 * 212), int(8 * 0.0078125 * 212), int(8 * 0.0078125 * 85));

    // Any other saturated colour: darker by 1.2, then saturation x5 and value x1.2.
    const QColor red(200, 150, 150);
    // The reference colour is computed with QColor's own HSV steps. The two checks after it pin
    // red at 200 and green below 100, so a change in those steps shows up.
    QColor expected;
    const QColor d = red.darker(120);
    expected.setHsvF(d.hsvHueF(), std::min(1.0, d.hsvSaturationF() * 5.0), std::min(1.0, d.valueF() * 1.2), 1.0);
    const tintedImages_t r = makeTintedImages(grey(40), red, 0, 1, 1.0);
    expectPixel(r.normal, int(40 * 0.0234375 * expected.red()), int(40 * 0.0234375 * expected.green()),
                int(40 * 0.0234375 * expected.blue()));
    EXPECT_EQ(expected.red(), 200);
    EXPECT_LT(expected.green(), 100);

    // Dark skin: the colour is kept, no HSV change.
    const tintedImages_t dark = makeTintedImages(grey(8), QColor(150, 150, 128), 0, 0, 1.0);
    expectPixel(dark.normal, int(8 * 0.09375 * 150), int(8 * 0.09375 * 150), int(8 * 0.09375 * 128));

    // Style 1: dark keeps the colour but disables in (64, 64, 64); bright uses (16, 16, 16).
    const tintedImages_t d1 = makeTintedImages(grey(10), QColor(100, 120, 140), 1, 0, 1.0);
    expectPixel(d1.normal, int(10 * 0.09375 * 100), int(10 * 0.09375 * 120), int(10 * 0.09375 * 140));
    expectPixel(d1.disabled, int(10 * 0.0546875 * 64), int(10 * 0.0546875 * 64), int(10 * 0.0546875 * 64));
    const tintedImages_t b1 = makeTintedImages(grey(50), QColor(100, 120, 140), 1, 1, 1.0);
    expectPixel(b1.normal, int(50 * 0.0234375 * 16), int(50 * 0.0234375 * 16), int(50 * 0.0234375 * 16));
    expectPixel(b1.active, int(50 * 0.0078125 * 16), int(50 * 0.0078125 * 16), int(50 * 0.0078125 * 16));
    expectPixel(b1.disabled, 225, 225, 225); // 50 * 0.0703125 * 64
}

TEST(TintedIcon, OtherFormatsAreConvertedFirst)
{
    // Byte order red-green-blue in memory would swap the components.
    const tintedImages_t t = makeTintedImages(grey(10, QImage::Format_RGBA8888), QColor(200, 100, 8), 0, 0, 2.0);
    expectPixel(t.normal, 187, 93, 7);
    // The device pixel ratio passed in is set on the results.
    EXPECT_EQ(t.normal.devicePixelRatio(), 2.0);
    QImage gray(2, 2, QImage::Format_Grayscale8);
    gray.fill(10);
    const tintedImages_t g = makeTintedImages(gray, defaultGrey, 0, 0, 1.0);
    // A Grayscale8 source has no alpha, so the result is fully opaque (255) while grey 10 still
    // gives 120.
    expectPixel(g.normal, 120, 120, 120, 255);
    const tintedImages_t none = makeTintedImages(QImage(), defaultGrey, 0, 0, 1.0);
    // A null source gives null images instead of failing.
    EXPECT_TRUE(none.normal.isNull());
}

TEST(TintedIcon, IconFromFileHasThreeLooks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("button.png");
    // Opaque, so the pixmaps' premultiplied form keeps the values exact.
    ASSERT_TRUE(grey(10, QImage::Format_ARGB32, 255).save(path));

    // No settings record: the dark skin.
    const QIcon icon = makeIcon(path);
    ASSERT_FALSE(icon.isNull());
    // 120, 70 and 160 are the dark-skin factors 12, 7 and 16 applied to grey 10.
    expectPixel(icon.pixmap(QSize(2, 2), QIcon::Normal, QIcon::Off).toImage(), 120, 120, 120, 255);
    expectPixel(icon.pixmap(QSize(2, 2), QIcon::Disabled, QIcon::Off).toImage(), 70, 70, 70, 255);
    expectPixel(icon.pixmap(QSize(2, 2), QIcon::Active, QIcon::Off).toImage(), 160, 160, 160, 255);
    // The Selected mode shows the same look as Active.
    expectPixel(icon.pixmap(QSize(2, 2), QIcon::Selected, QIcon::Off).toImage(), 160, 160, 160, 255);

    // A file that does not exist gives a null icon.
    EXPECT_TRUE(makeIcon(dir.filePath("missing.png")).isNull());
}
