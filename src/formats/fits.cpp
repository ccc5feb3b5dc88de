/*
 * Reads FITS images in two stages: getFITSinfo scans the header cards into a fitsHeader, checks
 * format and size, and works out where the data begins, and loadFITS calls it again before seeking
 * there. loadFITS then reads the channel planes in turn, in blocks of rows, turns each sample into
 * a 16-bit value, applies dark and flat calibration and writes it, flipped as asked, into the
 * output buffer. A second pass stretches that buffer in place through per-channel lookup tables,
 * and an optional last pass builds smoothed preview histograms from the stretched values.
 */
#include "formats/fits.h"

#include "app/cnumbers.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/ompsupport.h"
#include "formats/exif.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Cards read before a header without an END card is refused.
constexpr int kMaxCards = 25602;
constexpr int kCardLength = 80;
constexpr int kBlockLength = 2880;
// Largest width or height either function accepts.
constexpr int kMaxSide = 65535;

// Deleter for filePtr, so every early return closes the file.
struct fileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            fclose(f);
    }
};
using filePtr = std::unique_ptr<FILE, fileCloser>;

// One card: up to 80 characters, ending early after a newline (kept, as
// fgets keeps it). False at the end of the file before any character.
bool readCard(FILE* f, std::string& card, bool& plain)
{
    card.clear();
    plain = true;
    while (int(card.size()) < kCardLength) {
        const int ch = getc(f);
        if (ch == EOF)
            break;
        card.push_back(char(ch));
        if (ch == '\n')
            break;
    }
    if (card.empty())
        return false;
    // Only a full 80-character card without a newline counts as plain, which is how getFITSinfo
    // tells block-structured headers from line-based ones.
    plain = int(card.size()) == kCardLength && card.find('\n') == std::string::npos;
    return true;
}

std::string trimmed(const std::string& s)
{
    size_t a = 0;
    size_t b = s.size();
    while (a < b && isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Drops every single and double quote, wherever it stands, not only at the ends.
std::string withoutQuotes(const std::string& s)
{
    std::string r;
    for (char c : s)
        if (c != '\'' && c != '"')
            r.push_back(c);
    return r;
}

// TELESCOP / INSTRUME: quotes and a "/ comment" removed.
std::string nameText(const std::string& value)
{
    std::string s = withoutQuotes(trimmed(value));
    const size_t slash = s.find('/');
    if (slash != std::string::npos)
        s.resize(slash);
    return trimmed(s);
}

// Copies at most size - 1 characters and always ends dst with a NUL, so a size of 32 keeps 31
// characters.
void copyText(char* dst, size_t size, const std::string& src)
{
    const size_t n = std::min(size - 1, src.size());
    memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// The defaults stand for keys the header lacks: without NAXIS3 there is one channel, and without
// GAIN or SNAPSHOT the ISO and the exposure divisor are 1.
struct fitsHeader {
    int bitpix = 0;
    int gain = 1;
    int naxis = 2;
    int width = 0;
    int height = 0;
    int channels = 1;
    double exptime = 1.0;
    int snapshot = 1;
    double focalLength = 1.0;
    double apertureDiameter = 1.0;
    std::string timeObs, dateObs, telescope, instrument;
};

} // namespace

bool getFITSinfo(imageLoader* /*loader*/, const QString& path, int* width, int* height, int64_t* dataOffset,
                 int* channels, int* bitsPerSample, exifInfo_t* info)
{
    const char* caller = "getFITSinfo";
    filePtr file(fopenQString(path, QStringLiteral("rb")));
    if (!file)
        return false;
    FILE* f = file.get();

    fitsHeader h;
    std::string card;
    bool allPlain = true;
    bool ended = false;
    // Each loop reads one card; the loop stops at END or after kMaxCards cards.
    for (int index = 1; index <= kMaxCards; ++index) {
        bool plain = true;
        // A file that ends inside the header gives false with no log line.
        if (!readCard(f, card, plain))
            return false;
        allPlain = allPlain && plain;
        // Value text: after the first "=", or the whole card without one.
        const size_t eq = card.find('=');
        const std::string value = eq == std::string::npos ? card : card.substr(eq + 1);
        const char* v = value.c_str();
        auto has = [&card](const char* key) { return card.find(key) != std::string::npos; };
        // Keys are matched anywhere in the card and the first match in this chain wins; the
        // trailing spaces in "NAXIS   " keep it from matching NAXIS1, NAXIS2 or NAXIS3.
        if (has("BITPIX  "))
            h.bitpix = atoi(v);
        else if (has("GAIN    "))
            h.gain = atoi(v);
        else if (has("NAXIS   "))
            h.naxis = atoi(v);
        else if (has("NAXIS1  "))
            h.width = atoi(v);
        else if (has("NAXIS2  "))
            h.height = atoi(v);
        else if (has("NAXIS3  "))
            h.channels = atoi(v);
        else if (has("EXPTIME "))
            h.exptime = cAtof(v);
        else if (has("SNAPSHOT"))
            h.snapshot = atoi(v);
        else if (has("FOCALLEN"))
            h.focalLength = cAtof(v);
        else if (has("APTDIA  "))
            h.apertureDiameter = cAtof(v);
        else if (has("TIME-OBS"))
            h.timeObs = value.substr(0, 15);
        else if (has("DATE-OBS"))
            h.dateObs = value.substr(0, 15);
        else if (has("TELESCOP"))
            h.telescope = value.substr(0, 31);
        else if (has("INSTRUME"))
            h.instrument = value.substr(0, 39);
        else if (card.compare(0, 3, "END") == 0) {
            // Only reached when no key matched, and END is recognised by the card's first three
            // characters.
            ended = true;
            break;
        }
    }
    if (!ended) {
        logMessage("%s: Header seems to be incorrect.\n", caller);
        return false;
    }
    if (h.bitpix != 8 && h.bitpix != 16 && h.bitpix != 32 && h.bitpix != -32) {
        logMessage("%s: Wrong data format (%d).\n", caller, h.bitpix);
        return false;
    }
    if (h.channels != 1 && h.channels != 3) {
        logMessage("%s: Wrong number of channels (%d).\n", caller, h.channels);
        return false;
    }
    if (h.naxis != 2 && h.naxis != 3) {
        logMessage("%s: Wrong number of axis (%d).\n", caller, h.naxis);
        return false;
    }
    // Buffers are sized from these; an absurd size is refused here.
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxSide || h.height > kMaxSide) {
        logMessage("%s: Wrong image size (%d x %d).\n", caller, h.width, h.height);
        return false;
    }
    if (bitsPerSample)
        *bitsPerSample = h.bitpix;
    if (channels)
        *channels = h.channels;

    if (dataOffset) {
        // Bytes consumed so far, which end just after the END card.
        const long endOfHeader = ftell(f);
        if (endOfHeader < 0)
            return false;
        long offset;
        // Example: END as card 36 gives 2880, which stays 2880; END as card 37 gives 2960, rounded
        // up to 5760.
        if (allPlain) {
            // A standard header fills whole 2880-byte blocks.
            offset = (endOfHeader + kBlockLength - 1) / kBlockLength * kBlockLength;
        } else {
            // Data right after the blanks that follow the END card.
            offset = endOfHeader;
            // Only the spaces are counted; the first other byte read ends the loop and is where
            // the data starts.
            while (getc(f) == ' ')
                ++offset;
        }
        *dataOffset = offset;
        logMessage("FITS: dataPtr=0x%x\n", unsigned(offset));
    }
    if (width && height) {
        *width = h.width;
        *height = h.height;
    }
    if (info) {
        // Exposure per frame, e.g. EXPTIME 300 with SNAPSHOT 5 gives 60.
        if (h.snapshot != 0)
            info->exposureTime = float(h.exptime / h.snapshot);
        info->iso = h.gain;
        // e.g. FOCALLEN 1000 and APTDIA 200 give f/5; a zero diameter leaves fNumber as it was.
        if (h.apertureDiameter != 0.0)
            info->fNumber = float(h.focalLength / h.apertureDiameter);
        info->focalLength = float(h.focalLength);
        std::string date = withoutQuotes(trimmed(h.dateObs));
        // Dashes become colons so the date follows EXIF's colon-separated form.
        std::replace(date.begin(), date.end(), '-', ':');
        const std::string time = withoutQuotes(trimmed(h.timeObs));
        copyText(info->dateTime, sizeof(info->dateTime), date + " " + time);
        copyText(info->make, sizeof(info->make), nameText(h.telescope));
        copyText(info->model, sizeof(info->model), nameText(h.instrument));
    }
    return true;
}

namespace {

// Reads the bytes in file order, then swaps them, which gives the big-endian value on a
// little-endian host; memcpy avoids an unaligned read.
inline uint16_t bigEndian16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}

inline uint32_t bigEndian32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// Dark subtraction and flat division of one sample (file position idx).
struct calibration_t {
    const uint16_t* dark = nullptr;
    const uint16_t* flat = nullptr;
    // flat value / flat mean for every flat value, 0 where it is too small to divide by.
    std::vector<double> divisor;

    // Example: with a mean of 20000, a flat value of 30000 gives 1.5, and one of 800 gives 0.04,
    // below 0.05, so it is stored as 0 and no division happens there.
    void setFlat(const uint16_t* f, double mean)
    {
        flat = f;
        divisor.resize(65536);
        for (int i = 0; i < 65536; ++i) {
            const double n = double(i) / mean;
            divisor[size_t(i)] = n > 0.05 ? n : 0.0;
        }
    }
    // The dark subtraction clamps at 0; the result is capped at 65535 and truncated.
    inline uint16_t apply(double v, size_t idx) const
    {
        if (dark)
            v = std::max(v - double(dark[idx]), 0.0);
        if (flat) {
            const double n = divisor[flat[idx]];
            if (n > 0.0)
                v = v / n;
        }
        return uint16_t(std::min(v, 65535.0));
    }
};

// Reads up to `bytes` bytes; whatever the file lacks is zero.
size_t readOrZero(FILE* f, uint8_t* buffer, size_t bytes)
{
    // The returned count lets callers tell real samples from the zero fill.
    const size_t got = fread(buffer, 1, bytes, f);
    if (got < bytes)
        memset(buffer + got, 0, bytes - got);
    return got;
}

} // namespace

bool loadFITS(imageLoader* loader, const QString& path, int width, int height, uint16_t* out, bool singleChannel,
              double blackPoint, double whitePoint, double gammaExponent, const uint16_t* dark,
              const uint16_t* flat, double** histograms, exifInfo_t* info, const double* whiteBalance,
              bool* mono, bool flipHorizontal, bool flipVertical)
{
    int64_t offset = 0;
    int channels = 0;
    int bits = 0;
    if (!getFITSinfo(loader, path, nullptr, nullptr, &offset, &channels, &bits, info))
        return false;
    // The caller's size is checked on its own, since it sizes out, not the header.
    if (!out || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    filePtr file(fopenQString(path, QStringLiteral("rb")));
    if (!file || fseeko(file.get(), off_t(offset), SEEK_SET) != 0)
        return false;
    FILE* f = file.get();

    const size_t W = size_t(width);
    const size_t H = size_t(height);
    const size_t C = size_t(channels);
    const size_t pixels = W * H;
    const size_t bytesPerSample = bits == 8 ? 1 : bits == 16 ? 2 : 4;

    // Histograms are cleared before anything else, so an early failure cannot leave old counts
    // behind.
    if (histograms)
        for (int i = 0; i < 4; ++i)
            if (histograms[i])
                std::fill(histograms[i], histograms[i] + 2048, 0.0);

    calibration_t cal;
    cal.dark = dark;
    if (flat) {
        const size_t n = C * pixels;
        uint64_t sum = 0; // exact for any frame size allowed
        for (size_t i = 0; i < n; ++i)
            sum += flat[i];
        double mean = double(sum) / double(n);
        // A mean of 1 or less is raised to 1 so the divisor table stays finite.
        if (!(mean > 1.0))
            mean = 1.0;
        cal.setFlat(flat, mean);
    }

    // The calibrated values go straight into the output (S values a pixel,
    // output orientation) and are stretched there in place.
    const bool monoOut = channels == 1 && singleChannel;
    // Three interleaved values per pixel unless a one-channel file is asked for as one channel.
    const size_t S = monoOut ? 1 : 3;
    auto destination = [&](size_t r, size_t x) {
        // Flips act only on where a value lands, e.g. W = 4 with flipHorizontal puts x = 0 in
        // column 3.
        const size_t row = flipVertical ? H - 1 - r : r;
        const size_t col = flipHorizontal ? W - 1 - x : x;
        return (row * W + col) * S;
    };

    // Blocks of rows read into one reused buffer; whatever the file lacks reads as 0.
    const size_t rowBytes = W * bytesPerSample;
    // About 8 MiB of rows per read, e.g. 16-bit rows of 4000 pixels (8000 bytes) give 1048 rows,
    // but never fewer than 1 or more than H.
    const size_t blockRows = std::max<size_t>(1, std::min<size_t>(H, (size_t(8) << 20) / rowBytes));
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockRows * rowBytes]);
    if (!block)
        return false;

    // Small frames (previews of tiny files, tests) are not worth the threads.
    const bool parallel = pixels * C >= (size_t(1) << 16);

    // Negative, NaN and infinite samples count as 0.
    auto floatSample = [](const uint8_t* p) {
        const uint32_t u = bigEndian32(p);
        float v;
        memcpy(&v, &u, 4);
        return (v > 0.0f && std::isfinite(v)) ? v : 0.0f;
    };
    // The maximum of the whole image scales every float sample: a first pass finds it.
    float maximum = 0.0f;
    // Float data needs its global maximum before any sample can be scaled, so all planes are read
    // once here.
    if (bits == -32) {
        for (size_t c = 0; c < C; ++c)
            for (size_t r0 = 0; r0 < H; r0 += blockRows) {
                const size_t rows = std::min(blockRows, H - r0);
                // Whole samples actually read; the zero fill beyond them is skipped.
                const size_t complete = readOrZero(f, block.get(), rows * rowBytes) / 4;
                for (size_t i = 0; i < complete; ++i)
                    maximum = std::max(maximum, floatSample(block.get() + 4 * i));
            }
        // Back to the start of the data for the decoding pass.
        if (fseeko(f, off_t(offset), SEEK_SET) != 0)
            return false;
    }
    const float inverse = maximum > 0.0f ? 1.0f / maximum : 0.0f;

    ompBlocktimeZero();
    // Planes are stored one after another, so the channel loop is outermost and the file is read
    // strictly forward.
    for (size_t c = 0; c < C; ++c)
        for (size_t r0 = 0; r0 < H; r0 += blockRows) {
            const size_t rows = std::min(blockRows, H - r0);
            const size_t complete = readOrZero(f, block.get(), rows * rowBytes) / bytesPerSample;
#pragma omp parallel for schedule(static) if (parallel)
            for (int64_t i = 0; i < int64_t(rows); ++i) {
                const size_t r = r0 + size_t(i);
                const uint8_t* src = block.get() + size_t(i) * rowBytes;
                for (size_t x = 0; x < W; ++x) {
                    double v = 0.0;
                    // Samples the file lacks stay 0 before calibration.
                    if (size_t(i) * W + x < complete) {
                        if (bits == 8) {
                            v = src[x];
                        } else if (bits == 16) {
                            // Flipping the top bit maps signed values onto 0..65535: -32768
                            // becomes 0 and 0 becomes 32768.
                            v = double(bigEndian16(src + 2 * x) ^ 0x8000u);
                        } else if (bits == 32) {
                            // Same flip for 32 bits, then the top 16 bits are kept: 0 becomes
                            // 32768.
                            v = double((bigEndian32(src + 4 * x) ^ 0x80000000u) >> 16);
                        } else if (maximum > 0.0f) {
                            // e.g. a maximum of 2.0 and a sample of 1.0 give 32767.5, truncated to
                            // 32767.
                            const float t = floatSample(src + 4 * x) * 65535.0f * inverse;
                            v = double(uint16_t(std::min(t, 65535.0f)));
                        }
                    }
                    // The output slot follows the flips, while dark and flat are indexed by file
                    // position with three values per pixel.
                    out[destination(r, x) + c] = cal.apply(v, (r * W + x) * 3 + c);
                }
            }
        }

    // Stretch: one table per channel, since the result depends on the value only.
    const double low = blackPoint;
    const double high = 1.0 - whitePoint;
    // With no room between black and white, e.g. black 0.5 and white 0.5, every value becomes 0.
    if (!(high > low)) {
        std::fill(out, out + pixels * S, uint16_t(0));
    } else {
        auto stretch = [&](size_t c, int w) {
            // Example with gamma 1, black 0.1 and white 0.1: values at or below a tenth of full
            // scale give 0, at or above nine tenths give 65535.
            double t = (std::pow(w / 65535.0, gammaExponent) - low) / (high - low);
            t = std::min(std::max(t, 0.0), 1.0);
            if (channels == 3 && whiteBalance)
                t = std::min(std::max(t * whiteBalance[c], 0.0), 1.0);
            return uint16_t(t * 65535.0);
        };
        // Large frames fill the whole tables; small ones only the values they hold.
        std::vector<uint16_t> tables(C * 65536);
        // Filling all 65536 entries costs a fixed amount, which only pays off for large frames.
        if (parallel) {
            for (size_t c = 0; c < C; ++c)
                for (int w = 0; w < 65536; ++w)
                    tables[c * 65536 + size_t(w)] = stretch(c, w);
        } else {
            // Marks entries already computed, so each value present is stretched once.
            std::vector<uint8_t> known(C * 65536, 0);
            for (size_t p = 0; p < pixels; ++p)
                for (size_t c = 0; c < C; ++c) {
                    const uint16_t w = out[p * S + c];
                    if (!known[c * 65536 + w]) {
                        tables[c * 65536 + w] = stretch(c, w);
                        known[c * 65536 + w] = 1;
                    }
                }
        }
#pragma omp parallel for schedule(static) if (parallel)
        // Each row is rewritten in place through the tables.
        for (int64_t y = 0; y < int64_t(H); ++y) {
            uint16_t* row = out + size_t(y) * W * S;
            if (monoOut) {
                for (size_t x = 0; x < W; ++x)
                    row[x] = tables[row[x]];
            } else if (channels == 1) {
                // A one-channel file shown as RGB had only the first slot of each pixel written,
                // and it is copied to all three.
                for (size_t x = 0; x < 3 * W; x += 3)
                    row[x] = row[x + 1] = row[x + 2] = tables[row[x]];
            } else {
                for (size_t x = 0; x < 3 * W; x += 3) {
                    row[x] = tables[row[x]];
                    row[x + 1] = tables[65536 + row[x + 1]];
                    row[x + 2] = tables[131072 + row[x + 2]];
                }
            }
        }
    }

    // Preview histograms: a triangular kernel around value / 32, spread from
    // per-bin counts (per-thread, summed at the end). Sums of multiples of 1/8
    // are exact, so the result is the same as adding sample by sample.
    if (histograms && !monoOut && histograms[0] && histograms[1] && histograms[2] && histograms[3]) {
        std::vector<std::vector<uint64_t>> partial;
#pragma omp parallel if (parallel)
        {
#pragma omp single
            // The implicit barrier after single makes sure partial is sized before any thread
            // takes its own slot.
            partial.assign(size_t(omp_get_num_threads()), std::vector<uint64_t>(C * 2048, 0));
            std::vector<uint64_t>& mine = partial[size_t(omp_get_thread_num())];
#pragma omp for schedule(static)
            for (int64_t y = 0; y < int64_t(H); ++y) {
                // Stride 3 holds, since the condition above rules out single-channel output.
                const uint16_t* row = out + size_t(y) * W * 3;
                for (size_t x = 0; x < W; ++x)
                    for (size_t c = 0; c < C; ++c)
                        ++mine[c * 2048 + row[3 * x + c] / 32];
            }
        }
        std::vector<uint64_t> counts(C * 2048, 0);
        for (const auto& p : partial)
            for (size_t i = 0; i < counts.size(); ++i)
                counts[i] += p[i];
        for (size_t c = 0; c < C; ++c)
            for (int b = 0; b < 2048; ++b) {
                const uint64_t n = counts[c * 2048 + size_t(b)];
                if (!n)
                    continue;
                // Kernel weights are 1 at the bin and fall by 1/8 per step, e.g. bin 100 adds 7/8
                // to bins 99 and 101 and 1/8 to 93 and 107.
                for (int k = -7; k <= 7; ++k) {
                    const int bin = b + k;
                    if (bin >= 0 && bin <= 2046)
                        histograms[c + 1][bin] += double(n) * (8 - std::abs(k)) / 8.0;
                }
            }
        // A one-channel file gets the same histogram for luminance and all three colours.
        if (channels == 1) {
            std::copy(histograms[1], histograms[1] + 2048, histograms[2]);
            std::copy(histograms[1], histograms[1] + 2048, histograms[3]);
            std::copy(histograms[1], histograms[1] + 2048, histograms[0]);
        } else {
            // Luminance is the plain mean of the three colour histograms.
            for (int i = 0; i < 2048; ++i)
                histograms[0][i] = (histograms[1][i] + histograms[2][i] + histograms[3][i]) / 3.0;
        }
    }

    if (mono)
        *mono = channels == 1;
    return true;
}
