// The JPEG photo reader: the toolkit reader's pixels, at the file's size and
// scaled, and a file whose data ends before its last row (or scan) told
// apart from one that only lacks its end marker or holds stray bytes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <vector>

#include "formats/jpegreader.h"

namespace {

// Detail everywhere, so that the scan data is most of the file.
QImage scene(int w, int h, bool grey)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = (x * 13 + y * 7 + (x * y) % 23) & 255;
            img.setPixel(x, y, grey ? qRgb(v, v, v) : qRgb(v, (y * 5 + x) & 255, (x ^ y) * 3 & 255));
        }
    return grey ? img.convertToFormat(QImage::Format_Grayscale8) : img;
}

QByteArray encode(const QImage& img, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(img));
    return bytes;
}

// The photo road's old reader: the toolkit's, limited to the top-left w x h
// part at the file's size, or scaled to w x h.
std::vector<uint16_t> toolkitRows(const QString& path, int w, int h, bool scaled)
{
    QImageReader reader(path);
    reader.setFormat("jpg");
    if (scaled)
        reader.setScaledSize(QSize(w, h));
    else
        reader.setClipRect(QRect(0, 0, w, h));
    QImage img;
    EXPECT_TRUE(reader.read(&img));
    img = img.convertToFormat(QImage::Format_RGB32);
    std::vector<uint16_t> rows(size_t(w) * h * 3, 0);
    for (int y = 0; y < std::min(h, img.height()); ++y)
        for (int x = 0; x < std::min(w, img.width()); ++x) {
            const QRgb p = img.pixel(x, y);
            uint16_t* o = &rows[(size_t(y) * w + x) * 3];
            o[0] = uint16_t(qRed(p) * 257);
            o[1] = uint16_t(qGreen(p) * 257);
            o[2] = uint16_t(qBlue(p) * 257);
        }
    return rows;
}

class JpegReaderTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(JpegReaderTest, RowsAreThoseOfTheToolkitReader)
{
    const struct {
        const char* label;
        bool grey, progressive, scaled;
        int w, h; // wanted size of a 200 x 150 file
    } cases[] = {
        {"colour", false, false, false, 200, 150},
        {"progressive", false, true, false, 200, 150},
        {"grey", true, false, false, 200, 150},
        {"top-left part of a larger file", false, false, false, 190, 140},
        {"smaller file: black beyond", false, false, false, 210, 160},
        {"scaled to a half", false, false, true, 100, 75},
        {"scaled by an odd factor", false, true, true, 67, 50},
        {"grey scaled", true, false, true, 100, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = write("p.jpg", encode(scene(200, 150, c.grey), c.progressive));
        std::vector<uint16_t> rows(size_t(c.w) * c.h * 3, 0xABCD);
        QString why;
        ASSERT_EQ(readJPEG16(path, rows.data(), c.w, c.h, c.scaled, &why), jpegReadResult::ok)
            << why.toStdString();
        EXPECT_TRUE(rows == toolkitRows(path, c.w, c.h, c.scaled));
    }
}

TEST_F(JpegReaderTest, DataEndingBeforeTheLastRowIsToldAndWholeDataIsNot)
{
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const QByteArray whole = encode(scene(320, 240, false), progressive);
        const int eoi = whole.lastIndexOf("\xFF\xD9");
        ASSERT_EQ(eoi, whole.size() - 2);
        const int lastScan = whole.lastIndexOf("\xFF\xDA");
        const int firstTable = whole.indexOf("\xFF\xDB");
        ASSERT_GT(firstTable, 0);
        const struct {
            const char* label;
            QByteArray bytes;
            jpegReadResult expected;
        } cases[] = {
            {"whole", whole, jpegReadResult::ok},
            {"cut at 60 %", whole.left(whole.size() * 6 / 10), jpegReadResult::cutShort},
            {"cut two bytes before the end marker", whole.left(eoi - 2), jpegReadResult::cutShort},
            {"without its end marker", whole.left(eoi), jpegReadResult::ok},
            {"stray bytes before the end marker", whole.left(eoi) + QByteArray("\x12\x34\x56") + whole.mid(eoi),
             jpegReadResult::ok},
            {"stray bytes before a table", whole.left(firstTable) + QByteArray("\x00\x11", 2) + whole.mid(firstTable),
             jpegReadResult::ok},
            {"cut inside its header", whole.left(firstTable + 10), jpegReadResult::failed},
            // A progressive file that ends before its last scan: whole rows,
            // but of coefficients not yet refined.
            {"cut before its last scan", whole.left(lastScan),
             progressive ? jpegReadResult::cutShort : jpegReadResult::failed},
        };
        const QString reference = write("whole.jpg", whole);
        const std::vector<uint16_t> expectedRows = toolkitRows(reference, 320, 240, false);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            const QString path = write("case.jpg", c.bytes);
            std::vector<uint16_t> rows(size_t(320) * 240 * 3, 0);
            QString why;
            EXPECT_EQ(readJPEG16(path, rows.data(), 320, 240, false, &why), c.expected) << why.toStdString();
            if (c.expected == jpegReadResult::ok)
                EXPECT_TRUE(rows == expectedRows);
            // Scaled reads tell the same.
            std::vector<uint16_t> half(size_t(160) * 120 * 3, 0);
            EXPECT_EQ(readJPEG16(path, half.data(), 160, 120, true), c.expected);
        }
    }
}
