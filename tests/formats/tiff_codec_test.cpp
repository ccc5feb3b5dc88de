// LZW decoder and encoder, predictors and strip compressors, checked against
// libtiff and a small independent LZW encoder for both code orders.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <string>

#include "formats/tiffcodec.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

// Packs codes MSB-first (TIFF 6.0 order) or LSB-first (old order).
struct BitWriter {
    explicit BitWriter(bool lsb) : lsbFirst(lsb) {}
    // When lsbFirst is true, codes fill each byte from bit 0 upward; when it is false, they fill
    // from bit 7 downward.
    bool lsbFirst;
    QByteArray out;
    // acc holds bits not yet emitted, and bits counts them. Both stay below 8 between calls.
    uint64_t acc = 0;
    int bits = 0;
    void put(int code, int width)
    {
        // Each code goes above the pending bits and bytes leave from the bottom. Clear (256) at
        // width 9 emits byte 0 and leaves one pending bit of 1.
        if (lsbFirst) {
            acc |= uint64_t(code) << bits;
            bits += width;
            while (bits >= 8) {
                out.append(char(acc & 0xFF));
                acc >>= 8;
                bits -= 8;
            }
        } else {
            // The code is shifted in at the bottom and bytes are taken from the top of the pending
            // bits. Stale high bits left in acc are cut off by the mask.
            acc = (acc << width) | uint64_t(code);
            bits += width;
            while (bits >= 8) {
                out.append(char((acc >> (bits - 8)) & 0xFF));
                bits -= 8;
            }
        }
    }
    QByteArray finish()
    {
        // The last partial byte is padded with zero bits. In MSB-first order the pending bits are
        // first moved to the top of the byte.
        if (bits > 0)
            out.append(char(lsbFirst ? (acc & 0xFF) : ((acc << (8 - bits)) & 0xFF)));
        bits = 0;
        return out;
    }
};

// Plain dictionary LZW with the code-width timing of each order; no table
// reset, so inputs stay below ~3800 codes.
QByteArray referenceLzw(const QByteArray& in, bool oldOrder)
{
    // Old-order streams are packed LSB-first, new-order streams MSB-first.
    BitWriter w(oldOrder);
    std::map<std::string, int> dict;
    for (int i = 0; i < 256; ++i)
        dict[std::string(1, char(i))] = i;
    // 256 is Clear and 257 is EOI, so new entries start at 258 and codes start 9 bits wide.
    int next = 258, width = 9;
    auto grow = [&] {
        // At width 9, the new order widens once next exceeds 511 and the old order once it exceeds
        // 512, so the new order switches one entry earlier.
        if (oldOrder ? next > (1 << width) : next > (1 << width) - 1)
            ++width;
    };
    // Every stream starts with Clear; empty input gives only Clear and EOI.
    w.put(256, width);
    std::string cur;
    for (char c : in) {
        std::string ext = cur + c;
        if (dict.count(ext)) {
            cur = ext;
            continue;
        }
        // The longest known prefix is emitted, prefix plus byte becomes the next entry, and
        // matching restarts at the byte.
        w.put(dict[cur], width);
        dict[ext] = next++;
        grow();
        cur = std::string(1, c);
    }
    // The last prefix is flushed and next is counted once more, as after every other code, so
    // EOI's width follows the same timing.
    if (!cur.empty()) {
        w.put(dict[cur], width);
        ++next;
        grow();
    }
    w.put(257, width);
    return w.finish();
}

// codes9 uses MSB-first order and a fixed 9-bit width, which fits hand-made streams that define
// only a few entries.
QByteArray codes9(std::initializer_list<int> codes)
{
    BitWriter w(false);
    for (int c : codes)
        w.put(c, 9);
    return w.finish();
}

// Runs one strip through the reader's calling order.
int decodeStrip(const QByteArray& strip, uint8_t* out, int64_t size)
{
    // The decoder reads straight from the strip's bytes. The call order is init, then start strip,
    // then the decoder that start strip selected.
    lzwCodec_t codec;
    codec.bufferStart = reinterpret_cast<uint8_t*>(const_cast<char*>(strip.constData()));
    codec.cursor = codec.bufferStart;
    codec.byteCount = strip.size();
    int r = 0;
    // If init or start strip fails, nothing is decoded and the result is 0.
    if (lzwDecoderInit(&codec) && lzwDecoderStartStrip(&codec))
        r = lzwSelectedDecoder(&codec)(&codec, out, size);
    // The codec is freed on every path, success or failure.
    lzwCodecFree(&codec);
    return r;
}

QByteArray noisyBytes(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b(n, '\0');
    // The base rises by one every 7 bytes and noise of 0 to 5 is added, so values stay between 0
    // and 44 with many fresh strings and some repeats.
    for (int i = 0; i < n; ++i)
        b[i] = char((i / 7) % 40 + int(rng() % 6));
    return b;
}

} // namespace

TEST(TiffLzw, ReferenceStreamsOfBothOrdersDecode)
{
    for (bool old : {false, true}) {
        // 3000 mostly new strings pass 510/511 and 1022/1023 entries: widths 9 to 11.
        for (const QByteArray& input : {noisyBytes(3000, 1), QByteArray("aaaa"), QByteArray("abababababab"),
                                        QByteArray(1, 'x')}) {
            // "aaaa" encodes as a, 258, a: code 258 is used right after it is defined, which is
            // the case where the decoder meets a code it has not finished. A single byte gives
            // Clear, x, EOI.
            const QByteArray strip = referenceLzw(input, old);
            SCOPED_TRACE(old ? "old order" : "new order");
            LzwCapture cap;
            QByteArray out(input.size(), '\0');
            EXPECT_EQ(decodeStrip(strip, reinterpret_cast<uint8_t*>(out.data()), out.size()), 1);
            EXPECT_EQ(out, input);
            if (old) {
                // Old-order streams still decode correctly but log exactly one warning line.
                EXPECT_EQ(cap.lines, QStringList{"Old-style LZW codes, convert file\n"});
            } else {
                EXPECT_TRUE(cap.lines.isEmpty());
            }
        }
    }
}

TEST(TiffLzw, OldOrderStripIsDetectedByItsFirstBytes)
{
    const QByteArray strip = referenceLzw(noisyBytes(100, 5), true);
    // Clear packed LSB-first at 9 bits puts eight zero bits in byte 0 and its ninth bit in bit 0
    // of byte 1. These two bytes are what is checked here.
    EXPECT_EQ(uint8_t(strip[0]), 0);
    EXPECT_EQ(uint8_t(strip[1]) & 1, 1);
    lzwCodec_t codec;
    codec.bufferStart = reinterpret_cast<uint8_t*>(const_cast<char*>(strip.constData()));
    codec.cursor = codec.bufferStart;
    codec.byteCount = strip.size();
    LzwCapture cap;
    // Only start strip runs here, without init; it alone picks lzwDecodeOldCodes.
    ASSERT_EQ(lzwDecoderStartStrip(&codec), 1);
    EXPECT_EQ(lzwSelectedDecoder(&codec), &lzwDecodeOldCodes);
    lzwCodecFree(&codec);
}

TEST(TiffLzw, EdgeStreams)
{
    struct case_t {
        const char* name;
        QByteArray strip;
        int outSize;
        int result;
        QByteArray expected; // the output's start
        QStringList lines;
    };
    // Six 9-bit codes make 54 bits, padded to 7 bytes.
    const QByteArray full = codes9({256, 'a', 'b', 'c', 'd', 257});
    // The cases, traced: KwKwK gives a, then 258 as "aa", then a, which is "aaaa". The cut strip's
    // 40 bits hold Clear, a, b and c (36 bits) but not all of d, so it falls 1 byte short. In
    // "code never defined", a is already written before 300 fails. A smaller output stops after 2
    // bytes and still returns 1.
    const case_t cases[] = {
        {"Clear then EOI writes nothing", codes9({256, 257}), 4, 0, QByteArray(4, '\x55'),
         {"Not enough data at (short 4 bytes)\n"}},
        {"Clear then EOI, nothing asked", codes9({256, 257}), 0, 1, QByteArray(), {}},
        {"KwKwK code", codes9({256, 'a', 258, 'a', 257}), 4, 1, QByteArray("aaaa"), {}},
        {"cut strip", full.left(5), 4, 0, QByteArray("abc\x55", 4),
         {"LZWDecode: Strip not terminated with EOI code.\n", "Not enough data at (short 1 bytes)\n"}},
        {"first code not Clear", codes9({'a', 'b', 257}), 2, 0, QByteArray(2, '\x55'), {"Corrupted LZW table\n"}},
        {"code never defined", codes9({256, 'a', 300, 257}), 4, 0, QByteArray("a"),
         {"Wrong length of decoded string\n"}},
        {"Clear followed by a large code", codes9({256, 300, 257}), 2, 0, QByteArray(2, '\x55'),
         {"LZWDecode: Corrupted LZW table\n"}},
        {"output smaller than the data", full, 2, 1, QByteArray("ab"), {}},
        {"empty strip", QByteArray(), 1, 0, QByteArray(1, '\x55'),
         {"LZWDecode: Strip not terminated with EOI code.\n", "Not enough data at (short 1 bytes)\n"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Four bytes of 0x55 past outSize reveal any write beyond the size asked for.
        QByteArray out(c.outSize + 4, '\x55');
        LzwCapture cap;
        EXPECT_EQ(decodeStrip(c.strip, reinterpret_cast<uint8_t*>(out.data()), c.outSize), c.result);
        // expected is only the start of the buffer; unwritten positions keep 0x55.
        EXPECT_EQ(out.left(c.expected.size()), c.expected);
        EXPECT_EQ(out.mid(c.outSize), QByteArray(4, '\x55')) << "wrote past the output";
        EXPECT_EQ(cap.lines, c.lines);
    }
}

TEST(TiffLzw, OldOrderErrorsAndRestartAcrossCalls)
{
    BitWriter w(true);
    for (int c : std::initializer_list<int>{256, 'a', 300, 257})
        w.put(c, 9);
    const QByteArray bad = w.finish();
    QByteArray out(8, '\0');
    {
        LzwCapture cap;
        // Code 300 is undefined in the old order too, and that decoder's message differs from the
        // new-order one.
        EXPECT_EQ(decodeStrip(bad, reinterpret_cast<uint8_t*>(out.data()), 4), 0);
        EXPECT_EQ(cap.lines, (QStringList{"Old-style LZW codes, convert file\n",
                                          "Wrong length of decoded string: data probably corrupted\n"}));
    }
    // A long string split over several calls comes out whole.
    const QByteArray input = QByteArray(200, 'z') + noisyBytes(300, 9);
    // 200 equal bytes build long strings, so decoding in 7-byte pieces leaves strings half-written
    // between calls, and the decoder has to resume them.
    const QByteArray strip = referenceLzw(input, false);
    lzwCodec_t codec;
    codec.bufferStart = reinterpret_cast<uint8_t*>(const_cast<char*>(strip.constData()));
    codec.cursor = codec.bufferStart;
    codec.byteCount = strip.size();
    ASSERT_EQ(lzwDecoderStartStrip(&codec), 1);
    QByteArray got(input.size(), '\0');
    for (int pos = 0; pos < input.size(); pos += 7) {
        // 500 bytes are 71 pieces of 7 and a last piece of 3.
        const int n = std::min(7, input.size() - pos);
        ASSERT_EQ(lzwDecodeNewCodes(&codec, reinterpret_cast<uint8_t*>(got.data()) + pos, n), 1) << pos;
    }
    EXPECT_EQ(got, input);
    lzwCodecFree(&codec);
}

// libtiff writes LZW strips; our decoder plus predictor gives libtiff's strips.
// (For "MM" predictor-3 files libtiff 4.5 is only consistent with itself: its
// writer planes byte-swapped samples, its reader takes the planes as they are.)
TEST(TiffLzw, LibtiffStripsDecodeAsLibtiffDoes)
{
    QTemporaryDir dir;
    struct case_t {
        int bps;
        int fmt;
        int predictor;
    };
    // Each case runs little-endian (II) and big-endian (MM); float data gets predictors 1, 2 and
    // 3.
    const case_t cases[] = {{8, SAMPLEFORMAT_UINT, 1},  {8, SAMPLEFORMAT_UINT, 2},  {16, SAMPLEFORMAT_UINT, 1},
                            {16, SAMPLEFORMAT_UINT, 2}, {32, SAMPLEFORMAT_IEEEFP, 1}, {32, SAMPLEFORMAT_IEEEFP, 2},
                            {32, SAMPLEFORMAT_IEEEFP, 3}};
    for (const case_t& c : cases) {
        for (bool be : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.bps << " bits, predictor " << c.predictor << (be ? " MM" : " II"));
            TiffSpec s;
            s.width = 300;
            s.height = 90;
            s.bps = c.bps;
            s.sampleFormat = c.fmt;
            s.compression = COMPRESSION_LZW;
            s.predictor = c.predictor;
            s.bigEndian = be;
            // 90 rows in strips of 40 give strips of 40, 40 and 10 rows.
            s.rowsPerStrip = 40; // 3 strips, the last one short
            const size_t n = size_t(s.width) * s.height * 3;
            std::vector<uint8_t> data;
            if (c.bps == 8) {
                auto v = makeSamples<uint8_t>(n, 3, 255);
                data.assign(v.begin(), v.end());
            } else if (c.bps == 16) {
                auto v = makeSamples<uint16_t>(n, 4, 65535);
                data.resize(n * 2);
                memcpy(data.data(), v.data(), n * 2);
            } else {
                auto v = makeFloats(n, 5, 100.0f);
                data.resize(n * 4);
                memcpy(data.data(), v.data(), n * 4);
            }
            const QString path = dir.filePath("lzw.tif");
            ASSERT_TRUE(writeWithLibtiff(path, s, data.data()));

            // libtiff supplies both the decoded strip (expected) and the raw compressed bytes that
            // our decoder gets.
            TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "r");
            ASSERT_NE(t, nullptr);
            const int strips = int(TIFFNumberOfStrips(t));
            ASSERT_EQ(strips, 3);
            const int64_t rowBytes = int64_t(s.width) * 3 * (c.bps / 8);
            for (int i = 0; i < strips; ++i) {
                const int rows = std::min(40, s.height - 40 * i);
                std::vector<uint8_t> expected(size_t(rowBytes * rows));
                ASSERT_EQ(TIFFReadEncodedStrip(t, uint32_t(i), expected.data(), tmsize_t(expected.size())),
                          tmsize_t(expected.size()));
                uint64_t* sizes = nullptr;
                // The byte-count array belongs to libtiff and stays valid until TIFFClose.
                TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
                QByteArray raw(int(sizes[i]), '\0');
                ASSERT_EQ(TIFFReadRawStrip(t, uint32_t(i), raw.data(), raw.size()), raw.size());

                std::vector<uint8_t> got(expected.size());
                LzwCapture cap;
                // Our LZW output still carries the predictor and the file's byte order; the loop
                // below undoes these row by row.
                ASSERT_EQ(decodeStrip(raw, got.data(), int64_t(got.size())), 1);
                EXPECT_TRUE(cap.lines.isEmpty());
                for (int r = 0; r < rows; ++r) {
                    uint8_t* row = got.data() + r * rowBytes;
                    // The floating-point predictor is undone on 32-bit samples with 3 samples per
                    // pixel.
                    if (c.predictor == 3) {
                        undoFloatingPointPredictor(row, rowBytes, 3, 32);
                    } else if (c.predictor == 2 || be) {
                        if (c.bps == 8)
                            undoHorizontalDifferencing8(row, rowBytes, c.predictor == 2 ? 3 : 1 << 30);
                        else if (c.bps == 16)
                            (be ? undoHorizontalDifferencing16Swapped : undoHorizontalDifferencing16)(
                                row, rowBytes, c.predictor == 2 ? 3 : 1 << 30);
                        else
                            (be ? undoHorizontalDifferencing32Swapped : undoHorizontalDifferencing32)(
                                row, rowBytes, c.predictor == 2 ? 3 : 1 << 30);
                    }
                }
                EXPECT_EQ(got, expected) << "strip " << i;
            }
            TIFFClose(t);
        }
    }
}

TEST(TiffPredictors, FloatingPointRoundTripIsBitExact)
{
    std::mt19937 rng(11);
    for (int stride : {1, 3, 4}) {
        // Rows of 37 pixels are used with strides of 1, 3 and 4 samples.
        std::vector<uint32_t> row(size_t(stride) * 37);
        for (uint32_t& v : row)
            v = uint32_t(rng()); // any bit pattern, NaNs included
        // row[0] is fixed to a NaN bit pattern, so a NaN payload has to survive the round trip.
        row[0] = 0x7FC00001u;
        std::vector<uint32_t> work = row;
        applyFloatingPointPredictor(reinterpret_cast<uint8_t*>(work.data()), int64_t(work.size() * 4), stride, 32);
        // Apply has to change the data, otherwise the round trip would test nothing.
        EXPECT_NE(work, row);
        undoFloatingPointPredictor(reinterpret_cast<uint8_t*>(work.data()), int64_t(work.size() * 4), stride, 32);
        EXPECT_EQ(work, row) << "stride " << stride;
    }
}

TEST(TiffPredictors, HorizontalDifferencing)
{
    // One pixel: nothing to difference.
    uint16_t one[3] = {100, 65535, 7};
    // 6 bytes at stride 3 is one pixel of three 16-bit samples, so nothing changes.
    undoHorizontalDifferencing16(reinterpret_cast<uint8_t*>(one), 6, 3);
    EXPECT_EQ(one[0], 100);
    EXPECT_EQ(one[1], 65535);
    EXPECT_EQ(one[2], 7);
    uint8_t one8[4] = {1, 2, 3, 4};
    // 4 bytes at stride 4 is a single pixel, so apply leaves it as it is.
    applyHorizontalDifferencing8(one8, 4, 4);
    EXPECT_EQ(one8[3], 4);

    // Sums wrap modulo the sample width.
    uint16_t row[6] = {65000, 10, 20, 1000, 5, 65535};
    // Each sample is added to the one a stride earlier, modulo 65536. 65000 + 1000 wraps to 464,
    // 10 + 5 = 15, and 20 + 65535 wraps to 19.
    undoHorizontalDifferencing16(reinterpret_cast<uint8_t*>(row), 12, 3);
    EXPECT_EQ(row[3], uint16_t(65000 + 1000));
    EXPECT_EQ(row[4], 15);
    EXPECT_EQ(row[5], 19);
    uint8_t b[4] = {250, 10, 0, 0};
    // At stride 1, 250 + 10 = 260 wraps to 4.
    undoHorizontalDifferencing8(b, 4, 1);
    EXPECT_EQ(b[1], 4);

    // Apply and undo are inverse for every width, swapped too.
    std::mt19937 rng(3);
    // Apply in native order followed by a byte swap of each value mimics a file in the other byte
    // order; the swapped undo must give back the original values.
    std::vector<uint32_t> r32(30);
    for (auto& v : r32)
        v = rng();
    auto w32 = r32;
    // 120 bytes are 30 32-bit values, that is 10 pixels of 3 samples.
    applyHorizontalDifferencing32(reinterpret_cast<uint8_t*>(w32.data()), 120, 3);
    for (auto& v : w32)
        v = __builtin_bswap32(v);
    undoHorizontalDifferencing32Swapped(reinterpret_cast<uint8_t*>(w32.data()), 120, 3);
    EXPECT_EQ(w32, r32);
    std::vector<uint16_t> r16(30);
    for (auto& v : r16)
        v = uint16_t(rng());
    auto w16 = r16;
    applyHorizontalDifferencing16(reinterpret_cast<uint8_t*>(w16.data()), 60, 3);
    for (auto& v : w16)
        v = __builtin_bswap16(v);
    undoHorizontalDifferencing16Swapped(reinterpret_cast<uint8_t*>(w16.data()), 60, 3);
    EXPECT_EQ(w16, r16);
}

// compressLZW / compressZIP output decodes with our decoder and with libtiff.
TEST(TiffCompressors, OutputDecodesWithOursAndLibtiff)
{
    QTemporaryDir dir;
    const int width = 211, rows = 60;
    // The loops cover 1-, 2- and 4-byte samples, 3 or 1 samples per pixel, and method 1 (LZW) or 2
    // (ZIP).
    for (int bytes : {1, 2, 4}) {
        for (int spp : {3, 1}) {
            for (int method : {1, 2}) {
                SCOPED_TRACE(testing::Message() << bytes << " bytes, " << spp << " samples, "
                                                << (method == 1 ? "LZW" : "ZIP"));
                const int64_t size = int64_t(width) * rows * spp * bytes;
                std::vector<uint8_t> original(static_cast<size_t>(size));
                if (bytes == 4) {
                    auto f = makeFloats(size_t(size / 4), 8, 3.0f);
                    memcpy(original.data(), f.data(), size_t(size));
                } else {
                    auto v = makeSamples<uint8_t>(size_t(size), 9, 255);
                    memcpy(original.data(), v.data(), size_t(size));
                }
                // The compressor gets a copy, work, and original is kept for the comparisons.
                std::vector<uint8_t> work = original;
                // A buffer of twice the input size is enough here, as
                // EncoderNeverWritesPastItsBuffer shows.
                std::vector<uint8_t> packed(size_t(2 * size));
                int64_t written = 0;
                const bool ok = method == 1
                    ? compressLZW(work.data(), width, rows, bytes, spp, packed.data(), 2 * size, &written)
                    : compressZIP(work.data(), width, rows, bytes, spp, packed.data(), 2 * size, &written);
                ASSERT_TRUE(ok);
                ASSERT_GT(written, 0);

                // Only LZW output goes through our decoder. The predictor is then undone per row:
                // differencing for integer samples, the floating-point predictor for 4-byte
                // samples.
                if (method == 1) {
                    std::vector<uint8_t> ours(static_cast<size_t>(size));
                    ASSERT_EQ(decodeStrip(QByteArray(reinterpret_cast<const char*>(packed.data()), int(written)),
                                          ours.data(), size),
                              1);
                    const int64_t rowBytes = int64_t(width) * spp * bytes;
                    for (int r = 0; r < rows; ++r) {
                        uint8_t* row = ours.data() + r * rowBytes;
                        if (bytes == 1)
                            undoHorizontalDifferencing8(row, rowBytes, spp);
                        else if (bytes == 2)
                            undoHorizontalDifferencing16(row, rowBytes, spp);
                        else
                            undoFloatingPointPredictor(row, rowBytes, spp, 32);
                    }
                    EXPECT_EQ(ours, original);
                }

                // The same bytes as the one strip of a TIFF that libtiff reads.
                const QString path = dir.filePath("raw.tif");
                // In "wl" mode libtiff writes a little-endian file. The tags describe the
                // compressor's output: its predictor and a single strip holding every row.
                TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "wl");
                ASSERT_NE(t, nullptr);
                TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
                TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(rows));
                TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
                TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bytes * 8));
                TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(bytes == 4 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
                TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
                TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(method == 1 ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE));
                TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(bytes == 4 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL));
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rows));
                ASSERT_EQ(TIFFWriteRawStrip(t, 0, packed.data(), tmsize_t(written)), tmsize_t(written));
                TIFFClose(t);
                // libtiff undoes both the compression and the predictor, which gives back the
                // original bytes.
                EXPECT_EQ(readWithLibtiff(path), original);
            }
        }
    }
}

TEST(TiffCompressors, EncoderNeverWritesPastItsBuffer)
{
    // Random bytes do not compress; a buffer of the input's size is too small.
    std::mt19937 rng(2);
    std::vector<uint8_t> in(5000);
    for (auto& v : in)
        v = uint8_t(rng());
    // The 16 bytes beyond the capacity passed to the encoder are filled with 0xAB to catch writes
    // past it.
    std::vector<uint8_t> out(in.size() + 16, 0xAB);
    int64_t written = -1;
    LogCapture log;
    auto work = in;
    // One row of 5000 one-byte samples does not fit in 5000 bytes, so compressLZW returns false.
    EXPECT_FALSE(compressLZW(work.data(), int64_t(in.size()), 1, 1, 1, out.data(), int64_t(in.size()), &written));
    // A failure reports 0 bytes written.
    EXPECT_EQ(written, 0);
    for (size_t i = in.size(); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xAB) << i;

    // Twice the size suffices down to one 3-sample pixel (a lone byte needs 4).
    for (int n : {3, 6, 5000}) {
        // Each input fits in a buffer of twice its length; for n 3 that is 6 bytes.
        std::vector<uint8_t> small(in.begin(), in.begin() + n);
        std::vector<uint8_t> dst(size_t(2 * n));
        EXPECT_TRUE(compressLZW(small.data(), n, 1, 1, 1, dst.data(), 2 * n, &written)) << n;
    }
}

TEST(TiffCompressors, LongInputsClearTheTableAndStillDecode)
{
    // Enough fresh strings to fill the 4094-entry table several times.
    std::mt19937 rng(6);
    std::vector<uint8_t> in(400000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uint8_t((i / 3) % 17 + rng() % 40);
    std::vector<uint8_t> packed(in.size() * 2);
    // The caller provides the output buffer and its capacity. Start strip must come before encode,
    // and finish after it; byteCount then gives the bytes written.
    lzwCodec_t enc;
    enc.bufferStart = packed.data();
    enc.capacity = int64_t(packed.size());
    ASSERT_EQ(lzwEncoderStartStrip(&enc), 1);
    // Splitting the input at 150000 checks that the encoder's state carries over from one call to
    // the next.
    ASSERT_EQ(lzwEncode(&enc, in.data(), 150000), 1);
    ASSERT_EQ(lzwEncode(&enc, in.data() + 150000, int64_t(in.size()) - 150000), 1);
    ASSERT_EQ(lzwEncoderFinish(&enc), 1);
    // byteCount is read before the codec is freed.
    const int64_t n = enc.byteCount;
    lzwCodecFree(&enc);
    std::vector<uint8_t> out(in.size());
    // The whole stream is decoded in one call, through every table clear.
    EXPECT_EQ(decodeStrip(QByteArray(reinterpret_cast<char*>(packed.data()), int(n)), out.data(), int64_t(out.size())),
              1);
    EXPECT_EQ(out, in);
}
