// Damaged and cut RAW files: LibRaw and the external decoder refuse the same
// ones, LibRaw with a message for the user, and every run gives the same
// answer. Fixtures are the tests' minimal DNGs and variants of them.
#include <gtest/gtest.h>

#include "app/log.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/raw.h"
#include "formats/raw_dcraw.h"
#include "formats/raw_libraw.h"
#include "raw_test_util.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <libraw/libraw.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace rawtest;

namespace {

struct LogLines {
    QStringList lines;
    LogLines() { setLogCaptureForTests(&lines); }
    ~LogLines() { setLogCaptureForTests(nullptr); }
};

// Position of the value field of tag in the directory at ifd of a
// little-endian classic TIFF; -1 when absent.
int valueField(const QByteArray& file, int ifd, int tag)
{
    const uint8_t* d = reinterpret_cast<const uint8_t*>(file.constData());
    const int n = d[ifd] | d[ifd + 1] << 8;
    for (int i = 0; i < n; ++i) {
        const int e = ifd + 2 + 12 * i;
        if ((d[e] | d[e + 1] << 8) == tag)
            return e + 8;
    }
    return -1;
}

uint32_t le32(const QByteArray& file, int at)
{
    const uint8_t* d = reinterpret_cast<const uint8_t*>(file.constData()) + at;
    return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
}

QByteArray flipped(QByteArray file, int at, char mask)
{
    file[at] = char(file[at] ^ mask);
    return file;
}

// The minimal DNG with a preview, which puts the raw image in a SubIFD.
QByteArray subIfdDng()
{
    DngSpec withPreview;
    withPreview.previewJpeg = qtJpeg(32, 24, Qt::darkCyan);
    return buildDng(withPreview);
}

// The data offset of the first directory's first strip.
int firstStrip(const QByteArray& file)
{
    return int(le32(file, valueField(file, 8, 273)));
}

struct damagedCase_t {
    const char* name;
    QByteArray file;
    bool loads;
};

struct outcome_t {
    bool ok = false;
    std::vector<uint16_t> pixels;
    QString warnings;
    QStringList lines;
};

// A 64 x 48 load through one of the loaders, with its log lines.
outcome_t loadWith(decltype(&loadRAW) load, const QString& path)
{
    outcome_t o;
    o.pixels.assign(64 * 48 * 3, 0);
    o.warnings = "none";
    imageLoader loader;
    LogLines log;
    o.ok = load(&loader, {"-c", "-6", "-W", "-q", "0", path}, 64, 48, 64, 48, 1.0, nullptr, o.pixels.data(),
                &o.warnings, nullptr, nullptr, 0, nullptr, 0, false, false);
    o.lines = log.lines;
    return o;
}

outcome_t loadWithLibraw(const QString& path)
{
    return loadWith(loadRAW_LIBRAW, path);
}

// The file's description through one of the readers (ok and the log lines).
outcome_t describeWith(decltype(&getRAWinfo) describe, const QString& path)
{
    outcome_t o;
    imageLoader loader;
    int w = 0, h = 0;
    exifInfo_t info;
    memset(&info, 0, sizeof info);
    LogLines log;
    o.ok = describe(&loader, path, &w, &h, nullptr, nullptr, &info, nullptr, nullptr, false, true, nullptr, 0);
    o.lines = log.lines;
    return o;
}

} // namespace

TEST(RawDamaged, BothDecodersRefuseTheSameCutAndDamagedFiles)
{
    QTemporaryDir dir;
    const QByteArray plain = buildDng(DngSpec());
    const QByteArray sub = subIfdDng();
    const int strip = firstStrip(plain);
    ASSERT_GT(strip, 0);

    const damagedCase_t cases[] = {
        {"intact", plain, true},
        {"intact, raw in a SubIFD", sub, true},
        {"cut in the header", plain.left(60), false},
        {"cut at 1 KB", plain.left(1024), false},
        {"cut at 25 %", plain.left(plain.size() / 4), false},
        {"cut at 90 %", plain.left(plain.size() * 9 / 10), false},
        {"one byte short", plain.left(plain.size() - 1), false},
        {"SubIFD raw cut at 90 %", sub.left(sub.size() * 9 / 10), false},
        {"a raw sample flipped", flipped(plain, strip + 1001, 0x10), true},
        {"strip offset beyond the end", flipped(plain, valueField(plain, 8, 273) + 3, 0x40), false},
        {"byte order mark", flipped(plain, 0, 0x20), false},
        {"entry count", flipped(plain, 9, 0x10), false},
    };
    imageLoader loader;
    const outcome_t reference = loadWithLibraw(writeDng(dir, "reference.dng", DngSpec()));
    ASSERT_TRUE(reference.ok);
    for (const damagedCase_t& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("case.dng");
        ASSERT_TRUE(testutil::writeFile(path, c.file));

        // The external decoder: the image it writes, or a failure.
        std::vector<uint16_t> viaDcraw(64 * 48 * 3, 0);
        bool dcrawOk;
        {
            LogLines quiet;
            dcrawOk = loadRAW_DCRAW(&loader, {"-c", "-6", "-W", "-q", "0", path}, 64, 48, 1.0, viaDcraw.data(),
                                    nullptr);
        }
        EXPECT_EQ(dcrawOk, c.loads);

        // LibRaw: the same answer, twice; a refusal explains itself.
        const outcome_t first = loadWithLibraw(path), second = loadWithLibraw(path);
        EXPECT_EQ(first.ok, c.loads) << first.lines.join("").toStdString();
        EXPECT_EQ(first.ok, second.ok);
        EXPECT_EQ(first.pixels, second.pixels) << "the result depends on memory contents";
        const outcome_t described = describeWith(getRAWinfo_LIBRAW, path);
        if (c.loads) {
            EXPECT_TRUE(described.ok);
            EXPECT_EQ(first.warnings, "none");
            if (QString(c.name) == "a raw sample flipped") {
                EXPECT_NE(first.pixels, reference.pixels);
            } else {
                EXPECT_EQ(first.pixels, reference.pixels);
            }
            continue;
        }
        EXPECT_FALSE(described.ok) << "a cut file is refused before its image is sized";
        const bool opened = first.lines.filter("loadRAW_LIBRAW: Cannot open file: ").size() == 1;
        if (!opened) {
            EXPECT_EQ(first.lines.filter("loadRAW_LIBRAW: Cannot unpack: ").size(), 1)
                << first.lines.join("").toStdString();
            EXPECT_EQ(first.warnings, "The RAW file is damaged or incomplete.");
            const QString refusal = "getRAWinfo_LIBRAW: Cannot decode: Corrupted data or unexpected EOF\n";
            EXPECT_EQ(described.lines.filter(refusal).size(), 1) << described.lines.join("").toStdString();
        }
    }
}

// The raw data's extent of TIFF-based files: strips of the directory whose
// data starts at LibRaw's offset, in the IFD chain or under SubIFDs, and
// tiles, whose offset LibRaw takes as the place of their offset array.
TEST(RawDamaged, RawDataExtentOfTiffDirectories)
{
    const QByteArray plain = buildDng(DngSpec());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(plain.constData());
    const uint32_t strip = uint32_t(firstStrip(plain));
    const uint64_t size = uint64_t(plain.size());
    EXPECT_EQ(tiffRawDataEnd(p, size, strip), strip + 64u * 48u * 2u);
    EXPECT_EQ(tiffRawDataEnd(p, size, strip + 1), 0u) << "no directory starts there";
    EXPECT_EQ(tiffRawDataEnd(p, 7, strip), 0u);

    const QByteArray sub = subIfdDng();
    const int subIfd = int(le32(sub, valueField(sub, 8, 330)));
    const uint32_t rawStrip = le32(sub, valueField(sub, subIfd, 273));
    EXPECT_EQ(tiffRawDataEnd(reinterpret_cast<const uint8_t*>(sub.constData()), uint64_t(sub.size()), rawStrip),
              rawStrip + 64u * 48u * 2u);

    // Four tiles, the last one furthest; big-endian like some cameras write.
    TiffBuilder b(true);
    std::vector<int> tiles;
    for (int i = 0; i < 4; ++i)
        tiles.push_back(b.addBlob(QByteArray(100 + i, char(i))));
    b.add(0, 256, LONG, {32});
    b.strips(0, 324, LONG, tiles);
    b.add(0, 325, LONG, {100, 101, 102, 103});
    const QByteArray tiled = b.build();
    const uint8_t* t = reinterpret_cast<const uint8_t*>(tiled.constData());
    uint64_t offsetsAt = 0, lastTile = 0;
    for (int i = 0; i < t[9]; ++i) {
        const int e = 10 + 12 * i;
        if ((t[e] << 8 | t[e + 1]) == 324)
            offsetsAt = uint64_t(t[e + 8]) << 24 | uint64_t(t[e + 9]) << 16 | uint64_t(t[e + 10]) << 8 | t[e + 11];
    }
    ASSERT_GT(offsetsAt, 0u);
    lastTile = uint64_t(t[offsetsAt + 12]) << 24 | uint64_t(t[offsetsAt + 13]) << 16 |
               uint64_t(t[offsetsAt + 14]) << 8 | t[offsetsAt + 15];
    EXPECT_EQ(tiffRawDataEnd(t, uint64_t(tiled.size()), offsetsAt), lastTile + 103);
    EXPECT_EQ(lastTile + 103, uint64_t(tiled.size()));
}

// The external decoder does not notice every cut file: a lossless-JPEG DNG
// whose data are gone decodes into an empty image with exit status 0. Both
// of its steps refuse a file whose raw data reach past its end, as LibRaw's
// do, and the load says why.
TEST(RawDamaged, TheExternalDecoderRefusesRawDataBeyondTheEnd)
{
    QTemporaryDir dir;
    ScopedRawSetting external(false);
    const QByteArray plain = buildDng(DngSpec());
    const int strip = firstStrip(plain);
    ASSERT_GT(strip, 0);
    QByteArray lossless = plain; // Compression 7; the decoder stops quietly where its JPEG marker is missing
    const int compression = valueField(plain, 8, 259);
    ASSERT_GT(compression, 0);
    lossless[compression] = char(7);

    const damagedCase_t cases[] = {
        {"intact", plain, true},
        {"data stripped", plain.left(strip), false},
        {"lossless JPEG, data stripped", lossless.left(strip), false},
        {"lossless JPEG, cut in its data", lossless.left(strip + 100), false},
        {"cut at 90 %", plain.left(plain.size() * 9 / 10), false},
    };
    for (const damagedCase_t& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("case.dng");
        ASSERT_TRUE(testutil::writeFile(path, c.file));
        const outcome_t described = describeWith(getRAWinfo, path);
        EXPECT_EQ(described.ok, c.loads);
        const outcome_t loaded = loadWith(loadRAW, path);
        EXPECT_EQ(loaded.ok, c.loads);
        EXPECT_EQ(loaded.warnings, c.loads ? "none" : "The RAW file is damaged or incomplete.");
        const QStringList lines = described.lines + loaded.lines;
        if (!c.loads) {
            EXPECT_EQ(lines.filter(QRegularExpression("^loadRAW_DCRAW: .*reach")).size(), 1)
                << lines.join("").toStdString();
        }
    }
}
