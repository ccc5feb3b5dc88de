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

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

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

// Encodings the toolkit's writer does not make, made with libjpeg itself.
struct libjpegEncoding_t {
    bool arithmetic = false;
    bool progressive = false;
    // Sequential, each component in a scan of its own.
    bool scanPerComponent = false;
    int restartRows = 0;
};

QByteArray encodeWithLibjpeg(const QImage& img, const libjpegEncoding_t& e)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = JDIMENSION(img.width());
    cinfo.image_height = JDIMENSION(img.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.arith_code = e.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = e.restartRows;
    jpeg_scan_info perComponent[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    if (e.progressive)
        jpeg_simple_progression(&cinfo);
    else if (e.scanPerComponent) {
        cinfo.scan_info = perComponent;
        cinfo.num_scans = 3;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(img.width()) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, int(cinfo.next_scanline));
            row[size_t(x) * 3] = JSAMPLE(qRed(p));
            row[size_t(x) * 3 + 1] = JSAMPLE(qGreen(p));
            row[size_t(x) * 3 + 2] = JSAMPLE(qBlue(p));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    const QByteArray bytes(reinterpret_cast<const char*>(mem), int(size));
    std::free(mem);
    jpeg_destroy_compress(&cinfo);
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

// Every encoding libjpeg decodes: Huffman or arithmetic, sequential or
// progressive, all components in one scan or one scan each. Arithmetic-coded
// data may end before its last blocks when whole (the decoder supplies the
// zeros the coder left out), so a cut in its last row of blocks cannot be
// told from a whole file without its end marker; the cuts here are earlier.
TEST_F(JpegReaderTest, DataEndingBeforeTheLastRowIsToldAndWholeDataIsNot)
{
    const QImage picture = scene(320, 240, false);
    const struct {
        const char* label;
        QByteArray whole;
        bool arithmetic, severalScans;
    } encodings[] = {
        {"baseline", encode(picture, false), false, false},
        {"progressive", encode(picture, true), false, true},
        {"scan per component", encodeWithLibjpeg(picture, {false, false, true, 0}), false, true},
        {"restart markers", encodeWithLibjpeg(picture, {false, false, false, 2}), false, false},
        {"arithmetic", encodeWithLibjpeg(picture, {true, false, false, 0}), true, false},
        {"arithmetic progressive", encodeWithLibjpeg(picture, {true, true, false, 0}), true, true},
        {"arithmetic scan per component", encodeWithLibjpeg(picture, {true, false, true, 0}), true, true},
        {"arithmetic restart markers", encodeWithLibjpeg(picture, {true, false, false, 3}), true, false},
    };
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.label);
        const QByteArray& whole = e.whole;
        const int eoi = whole.lastIndexOf("\xFF\xD9");
        ASSERT_EQ(eoi, whole.size() - 2);
        const int firstScan = whole.indexOf("\xFF\xDA");
        const int secondScan = whole.indexOf("\xFF\xDA", firstScan + 2);
        const int lastScan = whole.lastIndexOf("\xFF\xDA");
        const int firstTable = whole.indexOf("\xFF\xDB");
        ASSERT_GT(firstTable, 0);
        ASSERT_EQ(secondScan > 0, e.severalScans);
        const jpegReadResult beforeLastScan = e.severalScans ? jpegReadResult::cutShort : jpegReadResult::failed;
        struct case_t {
            QString label;
            QByteArray bytes;
            jpegReadResult expected;
            bool intactRows = true;
        };
        std::vector<case_t> cases = {
            {"whole", whole, jpegReadResult::ok},
            {"cut at 60 %", whole.left(whole.size() * 6 / 10), jpegReadResult::cutShort},
            {"cut at 30 %", whole.left(whole.size() * 3 / 10), jpegReadResult::cutShort},
            {"without its end marker", whole.left(eoi), jpegReadResult::ok},
            {"stray bytes before a table", whole.left(firstTable) + QByteArray("\x00\x11", 2) + whole.mid(firstTable),
             jpegReadResult::ok},
            // Arithmetic-coded data that ends early when whole may take the
            // stray bytes as its own, in libjpeg as in the toolkit's reader.
            {"stray bytes before the end marker", whole.left(eoi) + QByteArray("\x12\x34\x56") + whole.mid(eoi),
             jpegReadResult::ok, !e.arithmetic},
            {"trailing data after the end marker", whole + QByteArray(100, '\x5A'), jpegReadResult::ok},
            {"cut inside its header", whole.left(firstTable + 10), jpegReadResult::failed},
            // Whole rows, but of coefficients (or components) whose scans
            // never came.
            {"cut before its last scan", whole.left(lastScan), beforeLastScan},
            {"cut halfway through its last scan", whole.left((lastScan + eoi) / 2), jpegReadResult::cutShort},
        };
        if (e.severalScans) {
            cases.push_back({"cut before its second scan", whole.left(secondScan), jpegReadResult::cutShort});
            cases.push_back({"cut halfway through its first scan", whole.left((firstScan + secondScan) / 2),
                             jpegReadResult::cutShort});
        }
        if (!e.arithmetic) {
            // Huffman-coded data says when it ends early, to the last bits.
            cases.push_back({"cut two bytes before the end marker", whole.left(eoi - 2), jpegReadResult::cutShort});
        }
        const QString reference = write("whole.jpg", whole);
        const std::vector<uint16_t> expectedRows = toolkitRows(reference, 320, 240, false);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label.toStdString());
            const QString path = write("case.jpg", c.bytes);
            std::vector<uint16_t> rows(size_t(320) * 240 * 3, 0);
            QString why;
            EXPECT_EQ(readJPEG16(path, rows.data(), 320, 240, false, &why), c.expected) << why.toStdString();
            if (c.expected == jpegReadResult::ok)
                EXPECT_TRUE(rows == (c.intactRows ? expectedRows : toolkitRows(path, 320, 240, false)));
            else
                EXPECT_FALSE(why.isEmpty());
            // Scaled reads tell the same.
            std::vector<uint16_t> half(size_t(160) * 120 * 3, 0);
            EXPECT_EQ(readJPEG16(path, half.data(), 160, 120, true), c.expected);
        }
    }
}

// The limits of arithmetic coding: the coder leaves out what the decoder
// makes up, so the data of a whole file whose bottom rows are flat ends
// before its last row of blocks, as a cut file's does. Without its end
// marker it is refused like a cut one (djpeg decodes it as the whole file);
// stray bytes before its marker are read as data, in libjpeg as in djpeg,
// and its flat rows come out wrong.
TEST_F(JpegReaderTest, ArithmeticDataEndingBeforeItsLastRowWhenWhole)
{
    const struct {
        int flatRows;
        jpegReadResult withoutEndMarker;
        bool strayBytesChangeRows;
    } rows[] = {
        {0, jpegReadResult::ok, false},
        {16, jpegReadResult::ok, false},
        {32, jpegReadResult::cutShort, true},
        {128, jpegReadResult::cutShort, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.flatRows);
        QImage picture = scene(320, 240, false);
        for (int y = 240 - r.flatRows; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                picture.setPixel(x, y, qRgb(120, 130, 140));
        const QByteArray whole = encodeWithLibjpeg(picture, {true, false, false, 0});
        const int eoi = whole.size() - 2;
        ASSERT_EQ(whole.mid(eoi), QByteArray("\xFF\xD9"));
        auto read = [&](const QString& name, const QByteArray& bytes, std::vector<uint16_t>* pixels) {
            pixels->assign(size_t(320) * 240 * 3, 0);
            return readJPEG16(write(name, bytes), pixels->data(), 320, 240, false);
        };
        std::vector<uint16_t> intact, noEnd, stray;
        ASSERT_EQ(read("whole.jpg", whole, &intact), jpegReadResult::ok);
        EXPECT_TRUE(intact == toolkitRows(dir.path() + "/whole.jpg", 320, 240, false));
        EXPECT_EQ(read("noend.jpg", whole.left(eoi), &noEnd), r.withoutEndMarker);
        if (r.withoutEndMarker == jpegReadResult::ok) {
            EXPECT_TRUE(noEnd == intact);
        }
        ASSERT_EQ(read("stray.jpg", whole.left(eoi) + QByteArray("\x12\x34\x56") + whole.mid(eoi), &stray),
                  jpegReadResult::ok);
        // Only bottom rows differ: from the row of blocks where the data ends.
        int firstChanged = 240;
        for (size_t i = 0; i < intact.size() && firstChanged == 240; ++i)
            if (intact[i] != stray[i])
                firstChanged = int(i / (320 * 3));
        EXPECT_EQ(firstChanged < 240, r.strayBytesChangeRows);
        if (r.strayBytesChangeRows) {
            EXPECT_GE(firstChanged, 240 - r.flatRows - 16);
        }
    }
}
