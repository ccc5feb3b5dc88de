/*
 * Checks project files written by writeProjectFile against their raw bytes and against the
 * readers. readProjectHeader fills a version-4 header, and readProjectBlob and
 * readProjectStripValues take that header to find and check their data, so the header is read
 * first. Snapshots come from the fixture's noise photos; fields are checked raw with at and spoilt
 * with put. The tests cover the header layout and zlib chunking, stored names and layers, older
 * headers converted to version 4, chunks that do not compress, saves that fail, and strip values
 * stored beside the HDR image.
 */
#include <gtest/gtest.h>

#include "common/file_size_limit.h"
#include "common/test_util.h"
#include "app/log.h"
#include "presets/projectfile_fixture.h"
#include "presets/projectfile.h"
#include "presets/projectio.h"
#include "presets/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <csignal>
#include <functional>
#include <limits>
#include <cstring>
#include <random>
#include <vector>

#include <sys/resource.h>

TEST_F(ProjectFileTest, SavedHeaderLayoutAndChunks)
{
    projectSaveSnapshot_t s = snapshot("h.bvpx", 1000, 1000, 2);
    // Photo 1 is marked for fine quantisation; photo 0 keeps the default.
    s.photos[1].fineQuantisation = true;
    ASSERT_TRUE(writeProjectFile(s));
    const QByteArray b = testutil::readFile(s.fileName);
    ASSERT_GT(b.size(), 65536);

    // The magic text with its terminating zero fills bytes 0 to 17, and bytes 18 to 31 are zero.
    EXPECT_EQ(QByteArray(b.constData(), 18), QByteArray("Brivalo 3 project\0", 18));
    EXPECT_EQ(b.mid(18, 14), QByteArray(14, '\0'));
    EXPECT_EQ(at<int32_t>(b, 32), 4);
    // Header size 57592 and chunk size 1,000,000, after version 4.
    EXPECT_EQ(at<int32_t>(b, 36), 57592);
    EXPECT_EQ(at<int32_t>(b, 40), 1000000);
    EXPECT_EQ(uint8_t(b[44]), 200);
    EXPECT_EQ(uint8_t(b[45]), 10);
    // Bytes 44 and 45 hold 200 and 10; read as one u16 on a little-endian host, they give 200 + 10
    // * 256 = 2760.
    EXPECT_EQ(at<uint16_t>(b, 44), 2760);
    EXPECT_EQ(at<int32_t>(b, 48), 1000);
    EXPECT_EQ(at<int32_t>(b, 52), 1000);
    EXPECT_EQ(at<int32_t>(b, 64), 2);
    EXPECT_EQ(at<uint8_t>(b, 57446), 1); // options1
    EXPECT_EQ(at<uint64_t>(b, 52880), 65536u);
    // The header is padded with zeros from 57592 up to 65536, where the first blob starts.
    EXPECT_EQ(b.mid(57592, 65536 - 57592), QByteArray(65536 - 57592, '\0'));
    // Of /photos/img0.tif, only the file name is kept.
    EXPECT_EQ(QByteArray(b.constData() + 68), QByteArray("img0.tif"));

    // Six zlib chunks per 6,000,000-byte photo, quantised by kind.
    const uint64_t photoBytes = 1000ull * 1000 * 6;
    // 6,000,000 bytes in chunks of at most 1,000,000 gives six lengths.
    const auto lengths = chunkLengths(b, 65536, photoBytes);
    ASSERT_EQ(lengths.size(), 6u);
    // After the 8-byte length comes a zlib stream header, 0x78 0x9C as zlib writes it at its
    // default level.
    EXPECT_EQ(uint8_t(b[65536 + 8]), 0x78);
    EXPECT_EQ(uint8_t(b[65536 + 9]), 0x9C);
    FILE* f = fopen(QFile::encodeName(s.fileName).constData(), "rb");
    ASSERT_NE(f, nullptr);
    project_header_ver_4_t h;
    ASSERT_EQ(readProjectHeader(f, b.size(), &h), projectHeaderOk);
    for (int i = 0; i < 2; ++i) {
        std::vector<uint16_t> back(1000 * 1000 * 3);
        ASSERT_TRUE(readProjectBlob(f, b.size(), h.photoOffsets[i], h, back.data(), photoBytes));
        // Photo 0 keeps the top ten bits of each sample and photo 1 the top twelve, so 0x1234
        // reads back as 0x1200 and 0x1230.
        const uint16_t mask = i == 1 ? 0xFFF0 : 0xFFC0;
        bool equal = true;
        for (size_t k = 0; k < back.size() && equal; ++k)
            equal = back[k] == uint16_t(source.samples[size_t(i)][k] & mask);
        EXPECT_TRUE(equal) << "photo " << i;
    }
    fclose(f);
}

TEST_F(ProjectFileTest, BlobRulesNamesAndLayers)
{
    projectSaveSnapshot_t s = snapshot("b.bvpx", 8, 8, 3);
    // Photos are not embedded, yet names, EXIF and layer data still go into the header.
    s.embedPhotos = false;
    s.photos[0].path = "/x/img-bvpx";
    s.photos[1].path = "/x/x-bvpx.tif";
    // 254 ASCII bytes and a two-byte character: cut before the character.
    s.photos[2].path = "/x/" + QString(254, 'a') + QString::fromUtf8("\xc3\xa9") + "b";
    std::vector<uint8_t> ghost(64, 1);
    s.ghostMask = ghost.data();
    s.ghostMaskWidth = s.ghostMaskHeight = 8;
    s.options.ghostRemoval = 1;
    std::vector<uint8_t> mask(64, 200);
    for (int j : {3, 7}) {
        s.layers[j].inUse = true;
        s.layers[j].mask = mask.data();
        s.layers[j].name = j == 3 ? QString(40, 'n') : QStringLiteral("seven");
    }
    s.layers[5].mask = mask.data(); // not in use: nothing stored
    const QString carrier = path("carrier.jpg");
    ASSERT_TRUE(testutil::writeFile(carrier, "JPEGDATA"));
    s.photos[0].carrierPath = carrier;
    ASSERT_TRUE(writeProjectFile(s));
    // The save removes the carrier file once its bytes are stored.
    EXPECT_FALSE(QFile::exists(carrier));

    project_header_ver_4_t h;
    int64_t size = 0;
    ASSERT_EQ(header(s.fileName, &h, &size), projectHeaderOk);
    // A trailing -bvpx is cut from img-bvpx, while x-bvpx.tif, where the text is not at the end,
    // stays whole.
    EXPECT_STREQ(h.photoNames[0], "img");
    EXPECT_STREQ(h.photoNames[1], "x-bvpx.tif");
    // The 254 ASCII bytes fit; the two-byte character after them does not, and nothing that
    // follows it is kept.
    EXPECT_EQ(strlen(h.photoNames[2]), 254u);
    // The ghost mask given to this save is not stored: its width, height and offset read back as
    // 0.
    EXPECT_EQ(h.ghostMaskWidth, 0);
    EXPECT_EQ(h.ghostMaskHeight, 0);
    EXPECT_EQ(h.ghostMaskOffset, 0u);
    // Only photo 0 has a carrier file, so only it has an EXIF block.
    EXPECT_NE(h.exifOffsets[0], 0u);
    EXPECT_EQ(h.exifOffsets[1], 0u);
    // Layer 0 has settings but never a mask; layers 3 and 7 have both; layer 5's mask alone stores
    // nothing.
    for (int j = 0; j < 10; ++j) {
        const bool stored = j == 0 || j == 3 || j == 7;
        EXPECT_EQ(h.layerSettingsOffsets[j] != 0, stored) << j;
        EXPECT_EQ(h.layerMaskOffsets[j] != 0, stored && j > 0) << j;
    }
    // The 40-character name is cut to 31 bytes.
    EXPECT_EQ(strlen(h.layerNames[3]), 31u);
    EXPECT_STREQ(h.layerNames[0], "");

    const QByteArray b = testutil::readFile(s.fileName);
    // The EXIF block is the carrier's 8 bytes behind an 8-byte length.
    EXPECT_EQ(at<uint64_t>(b, qint64(h.exifOffsets[0])), 8u);
    EXPECT_EQ(b.mid(qint64(h.exifOffsets[0]) + 8, 8), QByteArray("JPEGDATA"));
    FILE* f = fopen(QFile::encodeName(s.fileName).constData(), "rb");
    // Filled with 7 so that a read leaving the buffer alone would fail; without embedded photos,
    // the blob reads back as all zeros.
    std::vector<uint16_t> back(8 * 8 * 3, 7);
    ASSERT_TRUE(readProjectBlob(f, size, h.photoOffsets[2], h, back.data(), back.size() * 2));
    EXPECT_EQ(std::count(back.begin(), back.end(), 0), long(back.size()));
    fclose(f);

    // 300 characters are cut to the 255 allowed.
    EXPECT_EQ(projectStoredName(QString(300, 'z'), 255, true).size(), 255);

    // Names read from a file lose folders, separators and control characters.
    EXPECT_EQ(projectSafePhotoName("../../etc/passwd", 256), "passwd");
    EXPECT_EQ(projectSafePhotoName("a\\b\x01\x7f\nc.tif", 256), "bc.tif");
    EXPECT_EQ(projectSafePhotoName("..", 256), "");
    EXPECT_EQ(projectSafePhotoName("/x/", 256), "");
}

TEST_F(ProjectFileTest, OldHeadersConvert)
{
    // Version 1, composed byte by byte.
    project_header_ver_1_t v1;
    // Zeroed first so that every field not set below, and any padding, is 0.
    std::memset(static_cast<void*>(&v1), 0, sizeof(v1));
    std::strcpy(v1.magic, "Brivalo 3 project");
    v1.version = 1;
    v1.headerSize = projectHeaderVer1Size;
    v1.chunkSize = 1000000;
    v1.width = 16;
    v1.height = 8;
    v1.bytesPerSample = 2;
    // Version 1 holds 32 names; slot 32 reads back empty.
    for (int i = 0; i < 32; ++i)
        std::snprintf(v1.photoNames[i], 256, "p%d.jpg", i);
    v1.photoEVs[31] = 2.5;
    v1.layerOpacities[2] = 0.25;
    v1.mergeMethod = 2;
    v1.panorama = 1;
    v1.legacyByte = 9;
    // The encoded header, then 1000 zero bytes so that the file runs past it.
    QByteArray b(projectHeaderVer1Size, '\0');
    encodeProjectHeaderVer1(v1, reinterpret_cast<unsigned char*>(b.data()));
    b.append(QByteArray(1000, '\0'));
    const QString file1 = path("v1.bvpx");
    ASSERT_TRUE(testutil::writeFile(file1, b));
    project_header_ver_4_t h;
    ASSERT_EQ(header(file1, &h), projectHeaderOk);
    EXPECT_EQ(h.version, 1);
    // The version stays 1, but the header comes back in version-4 form: 57592 bytes with 200 photo
    // slots.
    EXPECT_EQ(h.headerSize, 57592);
    EXPECT_EQ(h.photoSlotCount, 200);
    EXPECT_STREQ(h.photoNames[31], "p31.jpg");
    EXPECT_STREQ(h.photoNames[32], "");
    EXPECT_EQ(h.photoEVs[31], 2.5);
    // Slots 0 to 99 get ids 1 to 100, and the rest get 0.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(h.photoIds[i], i < 100 ? i + 1 : 0) << i;
    EXPECT_EQ(h.lensCorrectionKind, 0);
    EXPECT_EQ(h.layerOpacities[2], 0.25);
    EXPECT_EQ(h.mergeMethod, 2);
    EXPECT_EQ(h.panorama, 1);
    EXPECT_EQ(h.legacyByte, 9);

    // Versions 2 and 3: slot counts 2660 as one u16, kind 1 becomes 5.
    for (int kind : {1, 7}) {
        project_header_ver_2_t v2;
        std::memset(static_cast<void*>(&v2), 0, sizeof(v2));
        v2.version = 2;
        v2.headerSize = projectHeaderVer2Size;
        v2.chunkSize = 1000000;
        v2.photoSlotCount = 100;
        v2.layerSlotCount = 10;
        v2.width = v2.height = 4;
        v2.bytesPerSample = 2;
        v2.lensCorrectionKind = uint8_t(kind);
        std::strcpy(v2.layerNames[2], "two");
        QByteArray b2(projectHeaderVer2Size, '\0');
        encodeProjectHeaderVer2(v2, reinterpret_cast<unsigned char*>(b2.data()));
        // 100 photo slots and 10 layer slots sit in bytes 44 and 45: 100 + 10 * 256 = 2660 on a
        // little-endian host.
        EXPECT_EQ(at<uint16_t>(b2, 44), 2660);
        b2.append(QByteArray(100, '\0'));
        const QString file2 = path("v2.bvpx");
        ASSERT_TRUE(testutil::writeFile(file2, b2));
        ASSERT_EQ(header(file2, &h), projectHeaderOk);
        // Kind 1 reads back as 5; kind 7 is kept.
        EXPECT_EQ(h.lensCorrectionKind, kind == 1 ? 5 : 7);
        EXPECT_EQ(h.version, 2);
        EXPECT_STREQ(h.layerNames[2], "two");
        EXPECT_EQ(h.photoIds[99], 100);
        EXPECT_EQ(h.photoIds[100], 0);
    }
}

TEST_F(ProjectFileTest, IncompressibleHdrChunksRoundTrip)
{
    const int w = 500, hgt = 400; // 2,400,000 bytes: three chunks
    projectSaveSnapshot_t s = snapshot("i.bvpx", w, hgt, 0);
    // Random bits serve as floats: they do not compress, and some patterns are NaN, so the values
    // are compared as integers.
    std::vector<uint32_t> bits(size_t(w) * hgt * 3);
    std::mt19937 rng(7);
    for (auto& v : bits)
        v = rng();
    s.hdrImage = reinterpret_cast<const float*>(bits.data());
    s.embedHdr = true;
    ASSERT_TRUE(writeProjectFile(s));
    const QByteArray b = testutil::readFile(s.fileName);
    project_header_ver_4_t h;
    int64_t size = 0;
    ASSERT_EQ(header(s.fileName, &h, &size), projectHeaderOk);
    const auto lengths = chunkLengths(b, h.hdrOffset, bits.size() * 4);
    ASSERT_EQ(lengths.size(), 3u);
    // A chunk that does not compress grows past 1,000,000 bytes but stays within compressBound,
    // which is 1,000,318 for that size.
    EXPECT_GT(lengths[0], 1000000u);
    EXPECT_LE(lengths[0], uint64_t(compressBound(1000000)));
    EXPECT_EQ(compressBound(1000000), 1000318u);

    std::vector<uint32_t> back(bits.size());
    FILE* f = fopen(QFile::encodeName(s.fileName).constData(), "rb");
    ASSERT_TRUE(readProjectBlob(f, size, h.hdrOffset, h, back.data(), back.size() * 4));
    // The round trip gives back the same bits.
    EXPECT_EQ(back, bits);
    fclose(f);
}

TEST_F(ProjectFileTest, FailedSaveKeepsTheOldFile)
{
    const QString file = path("old.bvpx");
    const QByteArray old(5000, 'o');
    // Mode 0 makes the write fail through the test switch; mode 1 through a real 200,000-byte
    // file-size limit, which this save of two 300 by 300 noise photos exceeds.
    for (int mode = 0; mode < 2; ++mode) {
        ASSERT_TRUE(testutil::writeFile(file, old));
        projectSaveSnapshot_t s = snapshot("old.bvpx", 300, 300, 2);
        bool ok;
        if (mode == 0) {
            setProjectWriteFailureForTests(1);
            ok = writeProjectFile(s);
            // Disarmed at once so that later saves in this test succeed.
            setProjectWriteFailureForTests(-1);
        } else {
            // A real write error: the file-size limit.
            testutil::fileSizeLimit limit(200000);
            ASSERT_TRUE(limit.active);
            ok = writeProjectFile(s);
            // The limit is lifted before the next mode writes the old file again.
            limit.lift();
        }
        EXPECT_FALSE(ok) << mode;
        // The old bytes stay, and no temporary file remains, hidden ones included.
        EXPECT_EQ(testutil::readFile(file), old) << mode;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"old.bvpx"})) << mode;
    }
    // The line must be logged at least once across the two modes.
    EXPECT_TRUE(logHas("doSaveProject: Cannot write image data\n"));

    // Any name the file system takes saves: its temporary name is a short
    // one of its own.
    const QString longName = QString(250, 'p') + ".bvpx";
    ASSERT_TRUE(writeProjectFile(snapshot(longName, 40, 30, 1)));
    project_header_ver_4_t h;
    EXPECT_EQ(header(path(longName), &h), projectHeaderOk);
    // Only the two project files remain.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"old.bvpx", longName}));
}

// The header describes the HDR image stored with it; the strip as the user
// left it (EVs changed since the merge, photos unticked) goes beside it, with
// a flag in a byte older files hold as 0.
TEST_F(ProjectFileTest, TheHeaderDescribesTheStoredHdrImageAndTheStripGoesBeside)
{
    struct row_t {
        const char* name;
        bool embedHdr;
        bool stale;
        bool untick;        // photo 1 unticked
        uint8_t flag;       // byte 57466
        bool mergedEVs;     // the header holds the merge's EVs
        bool stripStored;
    };
    const row_t rows[] = {
        {"up to date", true, false, false, 0, false, false},
        {"EV changed since the merge", true, true, false, 1, true, true},
        {"photo unticked since the merge", true, true, true, 1, true, true},
        {"photo unticked before the merge", true, false, true, 0, false, true},
        {"changed, saved without the image", false, true, false, 0, false, false},
    };
    const int w = 6, hgt = 4;
    // A flat 6 by 4 HDR image, every value 0.5.
    std::vector<float> hdr(size_t(w) * hgt * 3, 0.5f);
    for (const row_t& r : rows) {
        projectSaveSnapshot_t s = snapshot("s.bvpx", w, hgt, 3);
        s.embedHdr = r.embedHdr;
        s.hdrImage = hdr.data();
        s.hdrStale = r.stale;
        for (int i = 0; i < 3; ++i) {
            // The photo EVs are 0, 1.5 and 3.0, so the merge EVs are -2.09, -0.59 and 0.91, and
            // the shown ones are 0.25, 1.75 and 3.25.
            s.photos[i].mergedEV = s.photos[i].ev - 2.09; // 1.50 merged, 3.59 now
            s.photos[i].shownEV = s.photos[i].ev + 0.25;  // relative to another reference
        }
        s.photos[1].ticked = !r.untick;
        ASSERT_TRUE(writeProjectFile(s)) << r.name;
        const QByteArray b = testutil::readFile(s.fileName);
        // The flag is 1 only when the HDR image is stale and embedded; saved without the image, it
        // stays 0.
        EXPECT_EQ(uint8_t(b[57466]), r.flag) << r.name;

        FILE* f = fopen(QFile::encodeName(s.fileName).constData(), "rb");
        ASSERT_NE(f, nullptr);
        const int64_t size = projectFileSize(f);
        project_header_ver_4_t h;
        ASSERT_EQ(readProjectHeader(f, size, &h), projectHeaderOk) << r.name;
        // hdrStale reads back the same flag.
        EXPECT_EQ(h.hdrStale, r.flag) << r.name;
        EXPECT_EQ(h.hdrOffset != 0, r.embedHdr) << r.name;
        // Byte 57472 holds the strip's offset.
        EXPECT_EQ(at<uint64_t>(b, 57472), h.stripValuesOffset) << r.name;
        // The header keeps the merge's EVs when the flag is set, and the photos' current EVs
        // otherwise.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(h.photoEVs[i], r.mergedEVs ? s.photos[i].mergedEV : s.photos[i].ev) << r.name << " " << i;
        std::vector<projectStripValue_t> strip;
        // A strip is stored when the image is stale and embedded or when a photo is unticked; with
        // none stored, the reader returns false.
        EXPECT_EQ(readProjectStripValues(f, size, h, &strip), r.stripStored) << r.name;
        EXPECT_EQ(h.stripValuesOffset != 0, r.stripStored) << r.name;
        if (r.stripStored) {
            ASSERT_EQ(strip.size(), 3u) << r.name;
            for (int i = 0; i < 3; ++i) {
                // The strip holds the shown EVs and the ticks as the user left them.
                EXPECT_EQ(strip[size_t(i)].ev, s.photos[i].shownEV) << r.name << " " << i;
                EXPECT_EQ(strip[size_t(i)].ticked, !(r.untick && i == 1)) << r.name << " " << i;
            }
        }
        fclose(f);
    }
}

// Stored strip values that cannot be right are read as none, logged; the
// project itself still opens. A non-finite EV takes the header's.
TEST_F(ProjectFileTest, BadStripValuesReadAsNone)
{
    // Two photos, a stale embedded image, merge EVs of -1.0 and 1.0, and a shown EV of 2.0 for
    // photo 1.
    projectSaveSnapshot_t s = snapshot("v.bvpx", 4, 4, 2);
    std::vector<float> hdr(4 * 4 * 3, 1.0f);
    s.embedHdr = true;
    s.hdrImage = hdr.data();
    s.hdrStale = true;
    s.photos[0].mergedEV = -1.0;
    s.photos[1].mergedEV = 1.0;
    s.photos[1].shownEV = 2.0;
    ASSERT_TRUE(writeProjectFile(s));
    const QByteArray good = testutil::readFile(s.fileName);
    const uint64_t at0 = at<uint64_t>(good, 57472);
    // The strip lies past the padded header.
    ASSERT_GE(at0, 65536u);

    struct row_t {
        const char* name;
        std::function<void(QByteArray&)> spoil;
        bool read;
    };
    // Each row spoils one copy: an offset inside the header, an offset past the end, a length of 1
    // MiB, a 17-byte length that is not whole values, 201 values for too few slots, or a NaN as
    // the first value's EV. Only the last row is still read.
    const row_t rows[] = {
        {"inside the header", [](QByteArray& b) { put<uint64_t>(b, 57472, projectHeaderVer4Size - 8); }, false},
        {"past the end", [](QByteArray& b) { put<uint64_t>(b, 57472, uint64_t(b.size()) + 10); }, false},
        {"a length past the end", [at0](QByteArray& b) { put<uint64_t>(b, qint64(at0), 1u << 20); }, false},
        {"not whole values", [at0](QByteArray& b) { put<uint64_t>(b, qint64(at0), 17); }, false},
        {"more values than slots",
         [](QByteArray& b) {
             // The offset moves to the old end of the file, where the new length and values are
             // appended.
             put<uint64_t>(b, 57472, uint64_t(b.size()));
             QByteArray head(8, '\0');
             put<uint64_t>(head, 0, 201 * projectStripValueSize);
             b.append(head).append(QByteArray(201 * projectStripValueSize, '\1'));
         },
         false},
        {"a value not a number",
         [at0](QByteArray& b) { put<double>(b, qint64(at0) + 8, std::numeric_limits<double>::quiet_NaN()); }, true},
    };
    for (const row_t& r : rows) {
        // put gives this copy its own bytes, so good stays whole for the next row.
        QByteArray b = good;
        r.spoil(b);
        const QString file = path("spoilt.bvpx");
        ASSERT_TRUE(testutil::writeFile(file, b));
        FILE* f = fopen(QFile::encodeName(file).constData(), "rb");
        ASSERT_NE(f, nullptr);
        project_header_ver_4_t h;
        ASSERT_EQ(readProjectHeader(f, b.size(), &h), projectHeaderOk) << r.name;
        // The header reads the same whatever the strip holds.
        EXPECT_EQ(h.hdrStale, 1) << r.name;
        std::vector<projectStripValue_t> strip;
        EXPECT_EQ(readProjectStripValues(f, b.size(), h, &strip), r.read) << r.name;
        if (r.read) {
            ASSERT_EQ(strip.size(), 2u);
            // Photo 0's NaN EV is replaced by the header's merge EV, -1.0; photo 1 keeps its shown
            // 2.0.
            EXPECT_EQ(strip[0].ev, -1.0) << "the header's EV";
            EXPECT_EQ(strip[1].ev, 2.0);
        } else {
            EXPECT_TRUE(strip.empty()) << r.name;
        }
        fclose(f);
    }
    // The five rows that read as none log one line each; the NaN row logs a line of its own.
    EXPECT_EQ(log.filter("loadProjectSlot: the strip's values are unreadable").size(), 5) << log.join("").toStdString();
    EXPECT_TRUE(logHas("loadProjectSlot: the strip's EV 0 is not a finite number, the header's used\n"));
}
