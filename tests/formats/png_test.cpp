// loadPNG through the toolkit's PNG reader.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <vector>

#include "formats/hdr_test_support.h"
#include "formats/imageloader.h"
#include "formats/png.h"

namespace {

TEST(LoadPng, EightBitImagesScaleBy257)
{
    QTemporaryDir dir;
    imageLoader loader;
    QImage rgb(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            rgb.setPixel(x, y, qRgb(x * 60, y * 100, 255));
    // The grey image is black except its last pixel, so the first sample and the last and
    // third-to-last samples show that one grey value fills all three channels of the output.
    QImage grey(5, 3, QImage::Format_Grayscale8);
    grey.fill(0);
    grey.setPixel(4, 2, qRgb(200, 200, 200));
    ASSERT_TRUE(rgb.save(dir.filePath("rgb.png"), "PNG"));
    ASSERT_TRUE(grey.save(dir.filePath("grey.png"), "PNG"));

    // The output is interleaved RGB, three uint16 samples per pixel, row by row; both images reuse
    // this buffer.
    std::vector<uint16_t> out(5 * 3 * 3);
    ASSERT_EQ(loadPNG(&loader, dir.filePath("rgb.png"), 5, 3, out.data()), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint16_t* p = &out[size_t((y * 5 + x) * 3)];
            EXPECT_EQ(p[0], x * 60 * 257);
            EXPECT_EQ(p[1], y * 100 * 257);
            EXPECT_EQ(p[2], 65535);
        }
    ASSERT_EQ(loadPNG(&loader, dir.filePath("grey.png"), 5, 3, out.data()), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[out.size() - 1], 200 * 257);
    EXPECT_EQ(out[out.size() - 3], 200 * 257);

    // Another size than asked, or no PNG at all.
    EXPECT_EQ(loadPNG(&loader, dir.filePath("rgb.png"), 4, 3, out.data()), 0);
    EXPECT_EQ(loadPNG(&loader, dir.filePath("absent.png"), 5, 3, out.data()), 0);
}

TEST(LoadPng, SixteenBitDataIsRefused)
{
    QTemporaryDir dir;
    imageLoader loader;
    // RGBX64 is saved as a 16-bit PNG, which loadPNG turns down with 0 and a single log line
    // naming the file.
    QImage deep(4, 4, QImage::Format_RGBX64);
    deep.fill(QColor(10, 20, 30));
    ASSERT_TRUE(deep.save(dir.filePath("deep.png"), "PNG"));
    hdrtest::LogCapture log;
    std::vector<uint16_t> out(4 * 4 * 3);
    EXPECT_EQ(loadPNG(&loader, dir.filePath("deep.png"), 4, 4, out.data()), 0);
    EXPECT_EQ(log.lines, QStringList{QString("loadPNG: Failed to load image: '%1', UNSUPPORTED IMAGE DATA FORMAT.\n")
                                         .arg(dir.filePath("deep.png"))});
}

} // namespace
