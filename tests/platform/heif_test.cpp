// HEIF/AVIF decoding layer, on files written here with libheif's encoders.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <libheif/heif.h>

#include <functional>
#include <vector>

#include "common/test_util.h"
#include "formats/imageloader.h"
#include "platform/heif.h"

namespace {

using colourFn = std::function<void(int x, int y, int rgb[3])>;

// Encodes an RGB image (bits 8 or 10) with the first encoder for the format,
// lossless; optionally with an embedded thumbnail of thumbSize pixels.
bool writeHeif(const QString& path, heif_compression_format format, int w, int h, int bits, const colourFn& colour,
               int thumbSize = 0)
{
    heif_image* image = nullptr;
    // Depths above 8 use the interleaved little-endian layout with two bytes per channel, with the
    // value in the low bits.
    const bool high = bits > 8;
    if (heif_image_create(w, h, heif_colorspace_RGB,
                          high ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, &image)
            .code != heif_error_Ok)
        return false;
    // The interleaved plane is added with the requested bit depth.
    heif_image_add_plane(image, heif_channel_interleaved, w, h, bits);
    int stride = 0;
    // stride is the byte length of one row and can be larger than 3 * w or 6 * w.
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v[3];
            colour(x, y, v);
            for (int c = 0; c < 3; ++c) {
                if (high) {
                    // Low byte first. For example, 1023 is stored as 0xFF followed by 0x03.
                    plane[y * stride + 6 * x + 2 * c] = uint8_t(v[c] & 0xFF);
                    plane[y * stride + 6 * x + 2 * c + 1] = uint8_t(v[c] >> 8);
                } else {
                    plane[y * stride + 3 * x + c] = uint8_t(v[c]);
                }
            }
        }
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // If libheif has no encoder for the format, ok stays false and nothing is written.
    bool ok = heif_context_get_encoder_for_format(ctx, format, &encoder).code == heif_error_Ok;
    if (ok) {
        // Debian's libaom asserts on 10-bit input in any layout but 4:2:2
        // (its profile 2), which cannot be lossless: top quality instead.
        if (high && format == heif_compression_AV1) {
            heif_encoder_set_lossy_quality(encoder, 100);
            heif_encoder_set_parameter_string(encoder, "chroma", "422");
        }
        else
            heif_encoder_set_lossless(encoder, 1);
        heif_image_handle* handle = nullptr;
        ok = heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code == heif_error_Ok;
        if (ok && thumbSize > 0) {
            heif_image_handle* thumb = nullptr;
            // thumbSize bounds the thumbnail's longer side. A failure here fails the whole write,
            // which some tests turn into a skip.
            ok = heif_context_encode_thumbnail(ctx, image, handle, encoder, nullptr, thumbSize, &thumb).code ==
                 heif_error_Ok;
            if (thumb)
                heif_image_handle_release(thumb);
        }
        // The handles are released before writing; the encoded images stay in the context.
        if (handle)
            heif_image_handle_release(handle);
        heif_encoder_release(encoder);
        // The file is written only if every step before it succeeded.
        ok = ok && heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code == heif_error_Ok;
    }
    // The context and the source image are freed on every path that got past the image creation.
    heif_context_free(ctx);
    heif_image_release(image);
    return ok;
}

struct formatCase {
    const char* name;
    heif_compression_format format;
    const char* extension;
};

// Each parameterised test runs once for each entry here.
const formatCase kFormats[] = {{"HEVC", heif_compression_HEVC, "heic"}, {"AV1", heif_compression_AV1, "avif"}};

class HeifTest : public ::testing::TestWithParam<formatCase> {
protected:
    QTemporaryDir dir;
    imageLoader loader;

    void SetUp() override
    {
        // Skips when this libheif build has no encoder for the format.
        if (!heif_have_encoder_for_format(GetParam().format))
            GTEST_SKIP() << "libheif has no " << GetParam().name << " encoder";
    }
    QString path(const QString& base) const
    {
        // Each file goes into the test's temporary directory with the format's extension.
        return dir.filePath(base + "." + GetParam().extension);
    }
};

TEST_P(HeifTest, EightBitInfoAndSamples)
{
    const QString p = path("white");
    // A flat colour survives the colour conversion and coding exactly.
    ASSERT_TRUE(writeHeif(p, GetParam().format, 64, 48, 8, [](int, int, int v[3]) { v[0] = v[1] = v[2] = 255; }));
    int w = 0, h = 0, bits = 0, count = 0;
    // A readable HEIF file returns 1, here reporting a single image.
    ASSERT_EQ(getImageIOinfo(&loader, p, &w, &h, &bits, &count), 1);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(count, 1);
    // The buffer is pre-filled with 1, so any sample the loader left unwritten would show up.
    std::vector<uint16_t> rgb(size_t(w) * size_t(h) * 3, 1);
    ASSERT_EQ(loadImageIO(&loader, p, w, h, rgb.data(), nullptr, 0), 0);
    // 8-bit 255 arrives as 65280, that is 255 << 8: a shift, not a scale to 65535.
    EXPECT_EQ(rgb.front(), 65280);
    EXPECT_EQ(rgb.back(), 65280);
    size_t other = 0;
    for (uint16_t v : rgb)
        other += v != 65280;
    EXPECT_EQ(other, 0u);
}

TEST_P(HeifTest, TenBitSamplesAreShiftedToSixteen)
{
    const QString p = path("ten");
    if (!writeHeif(p, GetParam().format, 32, 16, 10, [](int, int, int v[3]) { v[0] = v[1] = v[2] = 1023; }))
        GTEST_SKIP() << "the " << GetParam().name << " encoder takes no 10-bit input";
    int w = 0, h = 0, bits = 0;
    ASSERT_EQ(getImageIOinfo(&loader, p, &w, &h, &bits, nullptr), 1);
    // A 10-bit source is reported as 16 bits deep.
    EXPECT_EQ(bits, 16);
    std::vector<uint16_t> rgb(size_t(w) * size_t(h) * 3, 1);
    ASSERT_EQ(loadImageIO(&loader, p, w, h, rgb.data(), nullptr, 0), 0);
    // 1023 << 6 = 65472.
    EXPECT_EQ(rgb.front(), 65472);
    EXPECT_EQ(rgb.back(), 65472);
    // Thumbnails are 8-bit whatever the depth.
    QImage* thumb = nullptr;
    ASSERT_TRUE(getImageIOthumbnail(&loader, p, &thumb, 1));
    // At this small size, the thumbnail keeps the image's full 32x16.
    EXPECT_EQ(thumb->size(), QSize(32, 16));
    EXPECT_EQ(thumb->pixel(3, 3), qRgba(255, 255, 255, 255));
    delete thumb;
}

TEST_P(HeifTest, SizeOtherThanAskedOrBadIndexFails)
{
    const QString p = path("grey");
    ASSERT_TRUE(writeHeif(p, GetParam().format, 40, 30, 8, [](int, int, int v[3]) { v[0] = v[1] = v[2] = 128; }));
    // The buffer is larger than either wrong size, so the failing calls cannot run past its end.
    std::vector<uint16_t> rgb(41 * 31 * 3);
    EXPECT_EQ(loadImageIO(&loader, p, 41, 30, rgb.data(), nullptr, 0), -1);
    EXPECT_EQ(loadImageIO(&loader, p, 40, 31, rgb.data(), nullptr, 0), -1);
    // A negative image index fails.
    EXPECT_EQ(loadImageIO(&loader, p, 40, 30, rgb.data(), nullptr, -1), -1);
    EXPECT_EQ(loadImageIO(&loader, p, 40, 30, rgb.data(), nullptr, 3), 0);
}

TEST_P(HeifTest, ThumbnailFromThePrimaryImage)
{
    const QString p = path("big");
    // The left half is strongly red and the right half hardly red at all, so the thumbnail's
    // orientation can be checked.
    ASSERT_TRUE(writeHeif(p, GetParam().format, 600, 400, 8, [](int x, int, int v[3]) {
        v[0] = x < 300 ? 250 : 10;
        v[1] = 128;
        v[2] = 20;
    }));
    QImage* thumb = nullptr;
    // With 0 as the last argument, no thumbnail is produced.
    EXPECT_FALSE(getImageIOthumbnail(&loader, p, &thumb, 0));
    ASSERT_TRUE(getImageIOthumbnail(&loader, p, &thumb, 1));
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->format(), QImage::Format_ARGB32);
    // The long side is scaled to 512, and 400 * 512 / 600 = 341.3 gives a height of 341.
    EXPECT_EQ(thumb->size(), QSize(512, 341));
    bool opaque = true;
    for (int y = 0; y < thumb->height(); ++y)
        for (int x = 0; x < thumb->width(); ++x)
            opaque = opaque && qAlpha(thumb->pixel(x, y)) == 255;
    EXPECT_TRUE(opaque);
    // High red on the left and low red on the right show the image was not mirrored.
    EXPECT_GT(qRed(thumb->pixel(10, 10)), 200);
    EXPECT_LT(qRed(thumb->pixel(500, 10)), 60);
    delete thumb;
}

TEST_P(HeifTest, EmbeddedThumbnailIsPreferred)
{
    const QString p = path("withthumb");
    if (!writeHeif(p, GetParam().format, 256, 128, 8, [](int, int, int v[3]) { v[0] = v[1] = v[2] = 90; }, 64))
        GTEST_SKIP() << "the " << GetParam().name << " encoder wrote no thumbnail";
    QImage* thumb = nullptr;
    ASSERT_TRUE(getImageIOthumbnail(&loader, p, &thumb, 2));
    ASSERT_NE(thumb, nullptr);
    // A size of 64x32 is the embedded thumbnail's own size, so the embedded one was used rather
    // than a scaled primary image.
    EXPECT_EQ(thumb->size(), QSize(64, 32));
    EXPECT_EQ(qAlpha(thumb->pixel(0, 0)), 255);
    delete thumb;
}

TEST_P(HeifTest, OnlyHeifContainersAreRead)
{
    const QString p = path("real");
    ASSERT_TRUE(writeHeif(p, GetParam().format, 16, 16, 8, [](int, int, int v[3]) { v[0] = v[1] = v[2] = 1; }));
    // The container counts, not the name.
    const QString renamed = dir.filePath("real.hevc");
    ASSERT_TRUE(QFile::copy(p, renamed));
    int w = 0, h = 0, bits = 0;
    EXPECT_EQ(getImageIOinfo(&loader, renamed, &w, &h, &bits, nullptr), 1);

    // An HEVC elementary stream (start code + VPS header) and other files are not.
    ASSERT_TRUE(testutil::writeFile(dir.filePath("stream.hevc"), QByteArray("\0\0\0\x01\x40\x01\x0c\x01\xff\xff\x01\x60", 12)));
    QImage png(8, 8, QImage::Format_RGB32);
    png.fill(Qt::red);
    // A real PNG that carries a .heic name.
    ASSERT_TRUE(png.save(dir.filePath("png.heic"), "PNG"));
    // Four bytes, too short to be a container.
    testutil::writeFile(dir.filePath("tiny.avif"), QByteArray("ftyp"));
    for (const char* name : {"stream.hevc", "png.heic", "tiny.avif", "absent.heic"}) {
        EXPECT_EQ(getImageIOinfo(&loader, dir.filePath(name), &w, &h, &bits, nullptr), 0) << name;
        std::vector<uint16_t> rgb(8 * 8 * 3);
        EXPECT_EQ(loadImageIO(&loader, dir.filePath(name), 8, 8, rgb.data(), nullptr, 0), -1) << name;
        QImage* thumb = nullptr;
        EXPECT_FALSE(getImageIOthumbnail(&loader, dir.filePath(name), &thumb, 1)) << name;
        // On failure the thumbnail pointer stays null.
        EXPECT_EQ(thumb, nullptr);
    }
}

// The name generator gives each instance a suffix taken from the case's name.
INSTANTIATE_TEST_SUITE_P(Formats, HeifTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<formatCase>& i) { return std::string(i.param.name); });

} // namespace
