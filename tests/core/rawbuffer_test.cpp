/*
 * Checks two ways of storing a pyramid's level 0 on disk. The first is dumpRawData_b1 and
 * importRawData_b1, which keep a one-channel 8-bit buffer as an 8-byte little-endian length
 * followed by one zlib stream. The second is writeToImage and readFromImage, which move buffers
 * through image files. Tests build buffers with ownedPyramid, fill them with fillRandom's seeded
 * bytes where contents matter, and list the temporary folder with folderEntries to show that no
 * stray or partial file remains. Log output is caught with logCapture_t around the calls whose
 * messages are checked.
 */
#include <gtest/gtest.h>

#include "app/filebeside.h"

#include "app/log.h"
#include "core/pyramid.h"
#include "core/rawbuffer.h"
#include "common/test_util.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

// Owns one pyramid for the length of a test. The constructor checks allocation with EXPECT_TRUE
// rather than aborting, so a failed allocation is reported and the test goes on; the helpers only
// touch level 0.
struct ownedPyramid {
    pyramid_t p;
    ownedPyramid(int w, int h, int type, int channels) { EXPECT_TRUE(allocPyramid(&p, w, h, 1, type, channels)); }
    ~ownedPyramid() { freePyramid(&p); }
    template <typename T>
    T* data()
    {
        // Casts level 0's untyped data to the sample type; the caller must pick the type matching
        // the pyramid's own, as nothing here checks it.
        return static_cast<T*>(p.levels[0].data);
    }
    // Counts samples, not bytes: width x height x channels of level 0, widened to size_t before
    // multiplying so large buffers do not overflow int. For a 1200x800 one-channel mask it gives
    // 960,000.
    size_t samples() const { return size_t(p.levels[0].width) * p.levels[0].height * p.channels; }
};

// Sends log lines into lines while it lives; the destructor turns capture off, so a test keeps it
// in scope across every call whose messages it checks.
struct logCapture_t {
    QStringList lines;
    logCapture_t() { setLogCaptureForTests(&lines); }
    ~logCapture_t() { setLogCaptureForTests(nullptr); }
};

// Writes one byte per sample from a seeded Mersenne Twister, so each run sees the same data; it
// fills whole buffers only for 8-bit types, since samples() counts samples while the writes are
// bytes.
void fillRandom(ownedPyramid& b, unsigned seed)
{
    std::mt19937 rng(seed);
    uint8_t* d = b.data<uint8_t>();
    for (size_t i = 0; i < b.samples(); ++i)
        d[i] = uint8_t(rng());
}

QStringList folderEntries(const QString& dir)
{
    // Hidden entries are listed too, so a hidden leftover would also show up in the comparisons.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// A blank 1200x800 mask is 960,000 zero bytes, which must compress to under 1% (9,600 bytes); the
// header length must match the file size exactly and the file must be the only entry in the
// folder.
TEST(RawBuffer, ZeroMaskDumpsSmallAndImportsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ghostMaskUndo_1");
    ownedPyramid mask(1200, 800, pyramidTypeU8, 1);
    dumpRawData_b1(&mask.p, path);

    const QByteArray file = testutil::readFile(path);
    ASSERT_GT(file.size(), 8);
    // The 8-byte little-endian header gives the length of the zlib payload that follows it.
    const quint64 length = qFromLittleEndian<quint64>(reinterpret_cast<const uchar*>(file.constData()));
    EXPECT_EQ(length + 8, quint64(file.size()));
    EXPECT_LT(length, 960000u / 100);
    // The payload is one plain zlib stream of the 960,000 bytes.
    std::vector<uint8_t> plain(960000, 0xff);
    uLongf produced = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &produced, reinterpret_cast<const Bytef*>(file.constData() + 8), uLong(length)),
              Z_OK);
    EXPECT_EQ(produced, 960000u);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), 0), 960000);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"ghostMaskUndo_1"});

    // Filling with 7s means a successful import shows only if every byte returns to 0.
    std::memset(mask.data<uint8_t>(), 7, mask.samples());
    ASSERT_TRUE(importRawData_b1(&mask.p, path));
    const uint8_t* d = mask.data<uint8_t>();
    EXPECT_EQ(std::count(d, d + mask.samples(), 0), 960000);
}

// Writes 301x97 = 29,197 random samples over a 5,000,000-byte file; because the new file ends
// exactly at header plus payload, the dump replaces the old contents instead of writing into them.
TEST(RawBuffer, RandomMaskRoundTripsAndOverwritesWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("layerUndo_1_2");
    ASSERT_TRUE(testutil::writeFile(path, QByteArray(5000000, 'x'))); // an older, larger file
    ownedPyramid mask(301, 97, pyramidTypeU8, 1);
    fillRandom(mask, 42);
    std::vector<uint8_t> original(mask.data<uint8_t>(), mask.data<uint8_t>() + mask.samples());
    dumpRawData_b1(&mask.p, path);

    const QByteArray file = testutil::readFile(path);
    const quint64 length = qFromLittleEndian<quint64>(reinterpret_cast<const uchar*>(file.constData()));
    EXPECT_GT(length, quint64(mask.samples())); // random bytes do not compress
    EXPECT_EQ(length + 8, quint64(file.size()));

    // Cleared so the comparison can only pass if import restores every byte.
    std::memset(mask.data<uint8_t>(), 0, mask.samples());
    ASSERT_TRUE(importRawData_b1(&mask.p, path));
    EXPECT_EQ(std::memcmp(mask.data<uint8_t>(), original.data(), original.size()), 0);
    EXPECT_EQ(folderEntries(dir.path()).size(), 1);
}

// Only 8-bit one-channel buffers are handled: for 16-bit, three-channel 8-bit and float buffers,
// dump creates no file and import refuses even a valid file, and neither writes a log line.
TEST(RawBuffer, OtherBufferKindsAreIgnored)
{
    QTemporaryDir dir;
    const QString valid = dir.filePath("valid");
    ownedPyramid mask(16, 8, pyramidTypeU8, 1);
    dumpRawData_b1(&mask.p, valid);
    ASSERT_TRUE(QFile::exists(valid));

    logCapture_t log;
    struct kind_t {
        int type, channels;
    } kinds[] = {{pyramidTypeU16, 1}, {pyramidTypeU8, 3}, {pyramidTypeF32, 1}};
    for (const kind_t& k : kinds) {
        ownedPyramid other(16, 8, k.type, k.channels);
        dumpRawData_b1(&other.p, dir.filePath("other"));
        EXPECT_FALSE(QFile::exists(dir.filePath("other")));
        EXPECT_FALSE(importRawData_b1(&other.p, valid));
    }
    EXPECT_TRUE(log.lines.isEmpty());
}

// Each damaged variant of a valid 64x48 dump must be refused with exactly one log line while the
// buffer keeps its bytes; 3072 in the messages is the buffer's sample count, 64 x 48.
TEST(RawBuffer, DamagedFilesAreRefusedAndLeaveTheBuffer)
{
    QTemporaryDir dir;
    ownedPyramid mask(64, 48, pyramidTypeU8, 1);
    fillRandom(mask, 7);
    const QString goodPath = dir.filePath("good");
    dumpRawData_b1(&mask.p, goodPath);
    const QByteArray good = testutil::readFile(goodPath);
    ASSERT_GT(good.size(), 100);

    // One row shorter (3,008 samples), so its file is well formed but decodes to the wrong size
    // for the 64x48 buffer.
    ownedPyramid smaller(64, 47, pyramidTypeU8, 1);
    const QString smallPath = dir.filePath("small");
    dumpRawData_b1(&smaller.p, smallPath);

    // Builds a file from an 8-byte little-endian length chosen by the test and any payload.
    auto withLength = [](quint64 length, const QByteArray& rest) {
        uchar bytes[8];
        qToLittleEndian<quint64>(length, bytes);
        return QByteArray(reinterpret_cast<const char*>(bytes), 8) + rest;
    };
    // Flips 20 bytes inside the zlib stream (the header ends at byte 8), so the length stays
    // plausible but decoding fails.
    QByteArray corrupted = good;
    for (int i = 20; i < 40; ++i)
        corrupted[i] = char(corrupted[i] ^ 0x5a);
    // The largest payload zlib can produce from 3,072 input bytes; a claimed length one above it
    // is refused, and that case is padded so the bound check, not a short read, is what refuses
    // it.
    const quint64 bound = compressBound(64 * 48);

    struct case_t {
        const char* name;
        QByteArray bytes;
        const char* log;
    } cases[] = {
        {"empty", QByteArray(), "importRawData_b1: failed to read file\n"},
        {"half a length", good.left(4), "importRawData_b1: failed to read file\n"},
        {"truncated stream", good.left(good.size() - 10), "importRawData_b1: failed to read file\n"},
        {"zero length", withLength(0, good.mid(8)), "importRawData_b1: bad length = 0/3072\n"},
        {"length over bound", withLength(bound + 1, good.mid(8) + QByteArray(100, 0)), nullptr},
        {"corrupted stream", corrupted, "importRawData_b1: uncompress() failed\n"},
        {"smaller image", testutil::readFile(smallPath), "importRawData_b1: uncompress() failed\n"},
    };
    // Snapshot of the random contents, compared after each failed import.
    std::vector<uint8_t> before(mask.data<uint8_t>(), mask.data<uint8_t>() + mask.samples());
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("damaged");
        ASSERT_TRUE(testutil::writeFile(path, c.bytes));
        logCapture_t log;
        EXPECT_FALSE(importRawData_b1(&mask.p, path));
        // A null expected text marks the over-bound case, whose message carries the computed bound
        // plus one instead of a fixed string.
        ASSERT_EQ(log.lines.size(), 1);
        if (c.log)
            EXPECT_EQ(log.lines[0], c.log);
        else
            EXPECT_EQ(log.lines[0], QString("importRawData_b1: bad length = %1/3072\n").arg(bound + 1));
        EXPECT_EQ(std::memcmp(mask.data<uint8_t>(), before.data(), before.size()), 0);
    }

    logCapture_t log;
    // A missing file is refused silently, unlike the damaged ones.
    EXPECT_FALSE(importRawData_b1(&mask.p, dir.filePath("missing")));
    EXPECT_TRUE(log.lines.isEmpty());
}

// Dumping into a folder that does not exist logs one line and must create neither the folder nor
// any file.
TEST(RawBuffer, DumpIntoMissingFolderLogsAndLeavesNothing)
{
    QTemporaryDir dir;
    ownedPyramid mask(8, 8, pyramidTypeU8, 1);
    logCapture_t log;
    dumpRawData_b1(&mask.p, dir.filePath("gone/mask"));
    EXPECT_EQ(log.lines, QStringList{"dumpRawData_b1: failed to open file for writing\n"});
    EXPECT_TRUE(folderEntries(dir.path()).isEmpty());
}

// The mask export: any name the file system takes saves (255 bytes, where a
// name with a suffix added would not fit), and nothing else stays beside it.
TEST(RawBufferImage, GreyMaskRoundTripsThroughPng)
{
    // Builds a name whose encoded form is exactly 255 bytes: the two-byte UTF-8 letter counts
    // twice, padding stops at 251 bytes and ".png" adds the last four.
    QString longest = QString::fromUtf8("m\xc3\xa4sk-");
    while (QFile::encodeName(longest).size() < 255 - 4)
        longest += 'x';
    longest += ".png";
    ASSERT_EQ(QFile::encodeName(longest).size(), 255);
    for (const QString& name : {QString("mask.png"), longest}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        ownedPyramid mask(37, 21, pyramidTypeU8, 1);
        fillRandom(mask, 3);
        std::vector<uint8_t> original(mask.data<uint8_t>(), mask.data<uint8_t>() + mask.samples());
        ASSERT_TRUE(writeToImage(&mask.p, 0, path));
        EXPECT_EQ(folderEntries(dir.path()), QStringList{name});

        const QImage image(path);
        EXPECT_EQ(image.size(), QSize(37, 21));
        // Pixel (5, 4) of a 37-wide image is sample 4 x 37 + 5 = 153; red and blue both equal it,
        // so a grey value is spread over the colour channels.
        EXPECT_EQ(qRed(image.pixel(5, 4)), original[4 * 37 + 5]);
        EXPECT_EQ(qBlue(image.pixel(5, 4)), original[4 * 37 + 5]);

        std::memset(mask.data<uint8_t>(), 0, mask.samples());
        // 0 means the image matched the buffer's size and was read without scaling.
        EXPECT_EQ(readFromImage(&mask.p, path), 0);
        EXPECT_EQ(std::memcmp(mask.data<uint8_t>(), original.data(), original.size()), 0);

        // Saved again over the first file.
        ASSERT_TRUE(writeToImage(&mask.p, 0, path));
        EXPECT_EQ(folderEntries(dir.path()), QStringList{name});
    }
}

// For 16-bit samples only the high byte reaches the 8-bit image: 0x1234, 0x56ff and 0xff00 become
// 0x12, 0x56 and 0xff, kept in red, green, blue order.
TEST(RawBufferImage, ThreeChannelsKeepTheirOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("rgb.png");
    ownedPyramid rgb(4, 3, pyramidTypeU16, 3);
    uint16_t* d = rgb.data<uint16_t>();
    for (size_t i = 0; i < rgb.samples(); i += 3) {
        d[i] = 0x1234;     // red
        d[i + 1] = 0x56ff; // green
        d[i + 2] = 0xff00; // blue
    }
    ASSERT_TRUE(writeToImage(&rgb.p, 0, path));
    const QImage image(path);
    EXPECT_EQ(image.pixel(1, 1), qRgb(0x12, 0x56, 0xff));

    ownedPyramid back(4, 3, pyramidTypeU8, 3);
    EXPECT_EQ(readFromImage(&back.p, path), 0);
    EXPECT_EQ(back.data<uint8_t>()[0], 0x12);
    EXPECT_EQ(back.data<uint8_t>()[1], 0x56);
    EXPECT_EQ(back.data<uint8_t>()[2], 0xff);

    // Reading back into 16 bits puts each image byte in the high byte with a zero low byte, so
    // 0x1234 returns as 0x1200.
    std::memset(d, 0, rgb.samples() * 2);
    EXPECT_EQ(readFromImage(&rgb.p, path), 0);
    EXPECT_EQ(d[0], 0x1200);
    EXPECT_EQ(d[2], 0xff00);
}

// Signed samples keep only their high byte too: 32767 (0x7fff) returns as 0x7f00 = 32512, -256
// (0xff00) survives unchanged, and 300 (0x012c) returns as 0x0100 = 256.
TEST(RawBufferImage, SignedSamplesComeBackAsTheirBytePattern)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s16.png");
    ownedPyramid s(3, 1, pyramidTypeS16, 1);
    s.data<int16_t>()[0] = 32767;
    s.data<int16_t>()[1] = -256;
    s.data<int16_t>()[2] = 300;
    ASSERT_TRUE(writeToImage(&s.p, 0, path));
    EXPECT_EQ(readFromImage(&s.p, path), 0);
    EXPECT_EQ(s.data<int16_t>()[0], 127 * 256);
    EXPECT_EQ(s.data<int16_t>()[1], -256);
    EXPECT_EQ(s.data<int16_t>()[2], 256);
}

// A 10x8 image read into a 20x8 buffer returns 1, meaning it was scaled; all 160 samples must read
// 120, the mean of (90, 120, 150).
TEST(RawBufferImage, SmallerImageIsScaledToTheBuffer)
{
    QTemporaryDir dir;
    const QString opaque = dir.filePath("half.png");
    QImage half(10, 8, QImage::Format_RGB32);
    half.fill(qRgb(90, 120, 150));
    ASSERT_TRUE(half.save(opaque));

    ownedPyramid mask(20, 8, pyramidTypeU8, 1);
    EXPECT_EQ(readFromImage(&mask.p, opaque), 1);
    const uint8_t* d = mask.data<uint8_t>();
    EXPECT_EQ(std::count(d, d + mask.samples(), 120), 160);

    // Scaling must not apply alpha twice.
    const QString translucent = dir.filePath("translucent.png");
    QImage alpha(10, 8, QImage::Format_ARGB32);
    alpha.fill(qRgba(200, 200, 200, 128));
    ASSERT_TRUE(alpha.save(translucent));
    ASSERT_EQ(QImage(translucent).format(), QImage::Format_ARGB32);
    // A grey of 200 at alpha 128 should read near 200 x 128 / 255, about 100; applying alpha a
    // second time would give about 50.
    EXPECT_EQ(readFromImage(&mask.p, translucent), 1);
    for (size_t i = 0; i < mask.samples(); ++i)
        EXPECT_NEAR(d[i], 100, 1) << i;
}

// Alpha weighs the samples: the fully transparent white pixel reads 0 in every channel while the
// opaque one keeps (255, 128, 10).
TEST(RawBufferImage, TransparentPixelsReadZero)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("argb.png");
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 255, 255, 0));
    image.setPixel(1, 0, qRgba(255, 128, 10, 255));
    ASSERT_TRUE(image.save(path));

    ownedPyramid rgb(2, 1, pyramidTypeU8, 3);
    std::memset(rgb.data<uint8_t>(), 9, rgb.samples());
    EXPECT_EQ(readFromImage(&rgb.p, path), 0);
    const uint8_t* d = rgb.data<uint8_t>();
    EXPECT_EQ(std::vector<uint8_t>(d, d + 6), (std::vector<uint8_t>{0, 0, 0, 255, 128, 10}));

    // Into a one-channel 16-bit buffer the opaque pixel becomes its channel mean, (255 + 128 + 10)
    // / 3 = 131, placed in the high byte.
    ownedPyramid grey(2, 1, pyramidTypeU16, 1);
    EXPECT_EQ(readFromImage(&grey.p, path), 0);
    EXPECT_EQ(grey.data<uint16_t>()[0], 0);
    EXPECT_EQ(grey.data<uint16_t>()[1], (393 / 3) * 256);
}

// Each refused read returns -1 with one specific log line and leaves the mask's 9s alone: a
// grayscale-format image, a float buffer, a four-channel buffer and a missing file.
TEST(RawBufferImage, Failures)
{
    QTemporaryDir dir;
    const QString grey = dir.filePath("grey.png");
    QImage g(4, 4, QImage::Format_Grayscale8);
    g.fill(100);
    ASSERT_TRUE(g.save(grey));
    const QString rgb = dir.filePath("rgb.png");
    QImage c(4, 4, QImage::Format_RGB32);
    c.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(c.save(rgb));

    ownedPyramid mask(4, 4, pyramidTypeU8, 1);
    ownedPyramid floats(4, 4, pyramidTypeF32, 1);
    ownedPyramid four(4, 4, pyramidTypeU8, 4);
    std::memset(mask.data<uint8_t>(), 9, mask.samples());
    struct case_t {
        pyramid_t* buffer;
        QString path;
        QString log;
    } cases[] = {
        {&mask.p, grey, "readFromImage: bad format\n"},
        {&floats.p, rgb, "readFromImage: bad buffer\n"},
        {&four.p, rgb, "readFromImage: bad buffer\n"},
        {&mask.p, dir.filePath("missing.png"),
         QString("readFromImage: failed to load %1\n").arg(dir.filePath("missing.png"))},
    };
    for (const case_t& k : cases) {
        logCapture_t log;
        EXPECT_EQ(readFromImage(k.buffer, k.path), -1);
        EXPECT_EQ(log.lines, QStringList{k.log});
    }
    EXPECT_EQ(std::count(mask.data<uint8_t>(), mask.data<uint8_t>() + 16, 9), 16);

    // A failed save leaves neither the target nor a temporary file.
    logCapture_t log;
    // An unknown suffix and level 3 of the mask both fail, yet only one line is logged between
    // them, and the folder still holds just the two source images.
    EXPECT_FALSE(writeToImage(&mask.p, 0, dir.filePath("mask.unknownformat")));
    EXPECT_FALSE(writeToImage(&mask.p, 3, dir.filePath("empty-level.png")));
    EXPECT_EQ(log.lines.size(), 1);
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{"grey.png", "rgb.png"}));

    // A failure before any file exists never shows an earlier save's reason.
    noteSaveFailure(ENOSPC);
    EXPECT_FALSE(writeToImage(&mask.p, 3, dir.filePath("empty-level.png")));
    EXPECT_EQ(saveFailureReason(), QString());
}
