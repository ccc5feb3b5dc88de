/*
 * Checks getFileType, isRawExtension and the name and output-format helpers against fixed tables.
 * When the file exists, its content decides among the formats the image reader recognises, while a
 * RAW or "-bvpx" name is settled by its ending alone. Missing paths and folders fall back to the
 * extension. Each test makes its own temporary folder and shares only the read-only fixtures
 * below, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include "app/filetypes.h"
#include "common/test_util.h"

namespace {

// Encodes a 4x4 red image in the given Qt format into memory. An empty result means that format
// could not be written, which the caller asserts against before using the bytes.
QByteArray encoded(const char* format)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The explicit length of 43 is needed because the literal contains zero bytes, and without a size
// QByteArray would stop at the first one.
const QByteArray kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
                      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                      43);
// Little- and big-endian TIFF and BigTIFF headers; the rest does not matter for the probe.
const QByteArray kTiffLE("II*\0\x08\0\0\0", 8);
// Each header is given its size of 8 for the same reason: zero bytes inside it would otherwise cut
// it short.
const QByteArray kTiffBE("MM\0*\0\0\0\x08", 8);
const QByteArray kBigTiffLE("II+\0\x08\0\0\0", 8);
const QByteArray kBigTiffBE("MM\0+\0\x08\0\0", 8);

} // namespace

TEST(FileTypes, ContentWinsForTheFourPlatformFormats)
{
    QTemporaryDir dir;
    const QByteArray jpeg = encoded("JPG");
    const QByteArray png = encoded("PNG");
    const QByteArray bmp = encoded("BMP");
    ASSERT_FALSE(jpeg.isEmpty());
    ASSERT_FALSE(png.isEmpty());
    ASSERT_FALSE(bmp.isEmpty());
    {
        // The GIF fixture must really be GIF to the reader for the x.gif case to mean anything.
        QBuffer b(const_cast<QByteArray*>(&kGif));
        // The const_cast only lets QBuffer wrap the shared fixture; opening it read-only keeps the
        // fixture from being written.
        b.open(QIODevice::ReadOnly);
        ASSERT_EQ(QImageReader::imageFormat(&b), QByteArray("gif"));
    }
    // Each case writes the bytes under the name and expects that type. extensionOnly is passed as
    // getFileType's second argument: "x.png" holding JPEG data gives 0 from content but 3 with
    // extensionOnly set.
    struct contentCase_t {
        const char* name;
        QByteArray bytes;
        bool extensionOnly;
        int type;
    } cases[] = {
        {"PHOTO.JPG", jpeg, false, 0},
        {"x.png", jpeg, false, 0},
        {"x.png", jpeg, true, 3},
        {"x.bmp", png, false, 3},
        {"x.jpg", bmp, false, 2},
        {"x.jpg", kTiffLE, false, 1},
        {"y.png", kTiffBE, false, 1},
        {"z.jpg", kBigTiffLE, false, 1},
        {"w.jpg", kBigTiffBE, false, 1},
        {"x.gif", kGif, false, -1},
        {"gif.png", kGif, false, 3},
        {"noise.tif", QByteArray("not an image at all"), false, 1},
        {"empty.jpg", QByteArray(), false, 0},
        // A RAW name is decided by its extension: JPEG content is never looked at.
        {"a.DNG", jpeg, false, 4},
        {"b.cr3", kTiffLE, false, 4},
        {"x.jpg-bvpx", jpeg, false, 8},
        {"x.TIF-bvpx", jpeg, true, 8},
    };
    // "gif.png" (3), "noise.tif" (1) and "empty.jpg" (0) show that the extension decides when the
    // content is empty or not one of the recognised formats. A TIFF header still beats ".jpg" and
    // ".png".
    for (const contentCase_t& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.extensionOnly ? " (extension only)" : ""));
        const QString path = dir.path() + "/" + c.name;
        ASSERT_TRUE(testutil::writeFile(path, c.bytes));
        EXPECT_EQ(getFileType(path, c.extensionOnly), c.type);
    }
}

TEST(FileTypes, MissingFilesAndFoldersAreJudgedByExtension)
{
    QTemporaryDir dir;
    // A folder named like an image must be judged by its name, giving 3, just as a missing file
    // is.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
    struct nameCase_t {
        const char* name;
        int type;
    } cases[] = {
        {"x.png", 3},   {"folder.png", 3}, {"a.jfif", 0},  {"a.TIFF", 1},  {"a.bmp", 2},   {"a.NEF", 4},
        {"a.fts", 5},   {"a.fits", 5},     {"a.hdr", 6},   {"a.exr", 7},   {"a.J2K", 9},   {"a.jp2", 9},
        {"a.hevc", 10}, {"a.heic", 10},    {"a.pgm", 11},  {"a.avifs", 12}, {"a.gif", -1}, {"README", -1},
        {"a.jpg.txt", -1}, {"a.txt.jpeg", 0}, {"x.png-bvpx", 8},
    };
    // Every name is asked with and without extensionOnly, and both answers must match because
    // there is no content to read. Extensions match in any case ("a.TIFF", "a.J2K"). Only the last
    // suffix counts: "a.jpg.txt" is -1 and "a.txt.jpeg" is 0.
    for (const nameCase_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getFileType(dir.path() + "/" + c.name), c.type);
        EXPECT_EQ(getFileType(dir.path() + "/" + c.name, true), c.type);
    }
}

TEST(FileTypes, RawExtensionsAreLowerCaseOnly)
{
    const char* raw[] = {"crw", "cr2", "cr3", "nef", "nrw", "raf", "orf", "srf", "sr2", "arw", "srw", "pef", "mrw",
                         "mdc", "dcr", "dcs", "kdc", "raw", "dng", "x3f", "3fr", "erf", "rw2", "rwl", "gpr"};
    for (const char* r : raw)
        EXPECT_TRUE(isRawExtension(r)) << r;
    // The bare extension is matched without a dot and only in lower case, yet "a.DNG" still gives
    // type 4 through getFileType in the first test.
    EXPECT_FALSE(isRawExtension("DNG"));
    EXPECT_FALSE(isRawExtension("jpg"));
    EXPECT_FALSE(isRawExtension(""));
}

TEST(FileTypes, Names)
{
    struct nameCase_t {
        int type;
        const char* shortName;
        const char* longName;
    } cases[] = {
        {0, "JPEG", "JPEG"}, {1, "TIFF", "TIFF"},          {2, "BMP", "BMP"},         {3, "PNG", "PNG"},
        {4, "RAW", "RAW"},   {5, "FIT", "FITS"},           {6, "HDR", "Radiance RGBE"}, {7, "EXR", "OpenEXR"},
        {8, "", ""},         {9, "JPEG2000", "JPEG 2000"}, {10, "HEIF", "HEIF"},      {11, "PGM", "PGM"},
        {12, "AVIF", "AVIF"}, {-1, "", ""},                {13, "", ""},
    };
    // Type 8 has empty names, as do -1 and 13, which lie outside the table; both the short and the
    // long name are checked for each type.
    for (const nameCase_t& c : cases) {
        EXPECT_EQ(fileTypeShortName(c.type), QString(c.shortName)) << c.type;
        EXPECT_EQ(fileTypeName(c.type), QString(c.longName)) << c.type;
    }
}

TEST(FileTypes, OutputFormats)
{
    const char* extensions[] = {".jpg", ".tif", ".png", ".jp2", ".j2k"};
    // Formats 0 to 4 map to these extensions in order; 5 and -1 lie outside and give an empty
    // string.
    for (int f = 0; f < 5; ++f)
        EXPECT_EQ(outputFormatExtension(f), QString(extensions[f]));
    EXPECT_EQ(outputFormatExtension(5), QString());
    EXPECT_EQ(outputFormatExtension(-1), QString());

    struct extCase_t {
        const char* path;
        int format;
        int codec;
    } cases[] = {
        {"out.JPEG", 0, -1},    {"/a/out.jpg", 0, -1}, {"out.Tiff", 1, -1}, {"out.tif", 1, -1},
        {"out.png", 2, -1},     {"out.jp2", 3, 1},     {"/x.y/out.J2K", 4, 0}, {"out.jpt", -1, 2},
        {"out.webp", -1, -1},   {"out", -1, -1},       {"out.jfif", -1, -1},
    };
    // Case is ignored and a dot in a folder name does not count ("/x.y/out.J2K" gives 4). ".jpt"
    // is no output format (-1) yet has JPEG 2000 codec 2, while ".jp2" and ".j2k" give codecs 1
    // and 0. ".jfif" is -1 here although getFileType reads it as JPEG.
    for (const extCase_t& c : cases) {
        EXPECT_EQ(outputFormatFromExtension(c.path), c.format) << c.path;
        EXPECT_EQ(jpeg2000CodecFromExtension(c.path), c.codec) << c.path;
    }
}
