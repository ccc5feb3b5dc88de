/*
 * Loads camera RAW files through LibRaw, configured by a dcraw-style option list whose last
 * element is the file path. loadRAW_LIBRAW opens the file inside a librawSession_t, applies the
 * options, then rejects cut or damaged files before and after unpacking by counting LibRaw's data
 * errors and checking the TIFF strip or tile layout against the file length. In "-D" mode it
 * copies black-subtracted Bayer samples. Otherwise the flat and dark frames are applied to the raw
 * samples, LibRaw demosaics, and convertProcessedRaw writes scaled, optionally mirrored RGB and
 * fills smoothed histograms.
 */
#include "formats/raw_libraw.h"

#include "app/log.h"
#include "core/ompsupport.h"
#include "formats/byteorder.h"
#include "formats/raw_dcraw.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

#include <libraw/libraw.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

const int histogramBins = 2048;
const int histogramLastBin = 2046; // 2047 is never written
// Highest histogram centre a sample can map to; the smoothing kernel reaches 8 bins either side,
// but addSmoothed drops anything past histogramLastBin.
const int histogramTopSample = 2040;

// One LibRaw instance for one call: releases the processed image, drops the
// dark-frame path and recycles on every way out.
struct librawSession_t {
    // Created with flags 0 for each load or check; the destructor below relies on this pointer
    // being non-null.
    std::unique_ptr<LibRaw> raw{new LibRaw(0)};
    libraw_processed_image_t* image = nullptr;
    QByteArray darkFramePath;

    // Runs before the members are destroyed, so raw is still alive here and darkFramePath still
    // holds the string that params->dark_frame may point at.
    ~librawSession_t()
    {
        if (image)
            LibRaw::dcraw_clear_mem(image);
        // Clears the pointer into darkFramePath before recycle, because darkFramePath is destroyed
        // right after this body.
        raw->imgdata.params.dark_frame = nullptr;
        raw->recycle();
    }
};

// Base-10 parse that yields 0 on any failure, so "12abc" or an empty value becomes 0 rather than
// an error.
int toInteger(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// Same fallback for decimals: text that does not parse gives 0.0.
double toNumber(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

// Pairs one LibRaw process-warning bit with the text appended for it; several bits may be set at
// once.
struct warningText_t {
    unsigned bit;
    const char* text;
};

const warningText_t warningTexts[] = {
    {0x4, "Bad camera white balance. "},  {0x200, "Unable to open dark frame image. "},
    {0x400, "Bad dark frame image. "},    {0x8, "No metadata. "},
    {0x10, "No JPEGlib. "},               {0x20, "No embedded profile. "},
    {0x40, "No input profile. "},         {0x80, "No output profile. "},
    {0x100, "Bad pixelmap. "},            {0x1000, "Rawspeed problem. "},
    {0x2000, "Rawspeed unsupported. "},   {0x8000, "Fallback to AHD. "},
    {0x40000, "Images reordered. "},      {0x80000, "Stage2 applied. "},
    {0x100000, "Stage3 applied. "},
};

// Adds count times the kernel (8 - |t|) / 8, t = -8..8, around centre.
inline void addSmoothed(double* histogram, int centre, double count)
{
    // The weights run 0, 1/8 … 1 … 1/8, 0 and sum to 8, so an unclipped call adds 8 × count in
    // total; bins outside 0..2046 lose their share.
    for (int t = -8; t <= 8; ++t) {
        const int bin = centre + t;
        if (bin >= 0 && bin <= histogramLastBin)
            histogram[bin] += count * double(8 - std::abs(t)) / 8.0;
    }
}

// Scales the sample by 8 × brightness and truncates; e.g. sample 100 at brightness 1.0 gives bin
// 800, sample 255 at 1.5 gives 3060, clamped to 2040.
inline int histogramBin(double sample, double brightness)
{
    return int(std::clamp(std::trunc(8.0 * sample * brightness), 0.0, double(histogramTopSample)));
}

} // namespace

void applyRawOptions(const QStringList& options, libraw_output_params_t* params, bool* bayerMode,
                     QByteArray* darkFramePath)
{
    const int end = options.size() - 1; // the last element is the path
    int i = 0;
    // Whether the n values of the option at i all precede the path.
    auto values = [&](int n) {
        // With end = 3 for {"-q", "3", "-h", path}, "-q" at i = 0 gives 0 + 1 < 3, so its value
        // "3" is read.
        return i + n < end;
    };
    // Unknown options fall through every branch and are skipped by the ++i at the bottom; later
    // options override earlier ones, e.g. "-g" after "-D".
    while (i < end) {
        const QString option = options[i];
        if (option == "-6") {
            params->output_bps = 16;
        } else if (option == "-h") {
            params->half_size = 1;
        } else if (option == "-w") {
            params->use_camera_wb = 1;
        } else if (option == "-W") {
            params->no_auto_bright = 1;
        } else if (option == "-a") {
            params->use_auto_wb = 1;
        } else if (option == "-j") {
            params->use_fuji_rotate = 0;
        } else if (option == "-D") {
            params->gamm[0] = 1.0;
            params->gamm[1] = 1.0;
            if (bayerMode)
                *bayerMode = true;
        } else if (option == "-q" || option == "-t" || option == "-n" || option == "-m" || option == "-o" ||
                   option == "-b" || option == "-s" || option == "-H" || option == "-K") {
            // A missing value stops parsing altogether: the break leaves the loop, so no later
            // option is applied either.
            if (!values(1))
                break;
            const QString v = options[i + 1];
            if (option == "-q")
                params->user_qual = toInteger(v);
            else if (option == "-t")
                params->user_flip = toInteger(v);
            else if (option == "-n")
                params->threshold = float(toInteger(v));
            else if (option == "-m")
                params->med_passes = toInteger(v);
            else if (option == "-o")
                params->output_color = toInteger(v);
            else if (option == "-b")
                params->bright = float(toNumber(v));
            else if (option == "-s")
                params->shot_select = unsigned(toInteger(v));
            else if (option == "-H")
                params->highlight = toInteger(v);
            else if (darkFramePath) {
                *darkFramePath = QFile::encodeName(v);
                // The pointer aims into the QByteArray's buffer, which stays valid only while
                // darkFramePath lives and is not reassigned.
                params->dark_frame = darkFramePath->data();
            }
            // Steps over the value; the ++i below then steps over the option itself. When
            // darkFramePath is null, "-K" still consumes its value without using it.
            i += 1;
        } else if (option == "-A" || option == "-r") {
            if (!values(4))
                break;
            if (option == "-A") {
                int box[4];
                for (int k = 0; k < 4; ++k)
                    box[k] = toInteger(options[i + 1 + k]);
                // The four grey-box values pass through clampRawGreyBox before they reach params,
                // and a grey box also turns on automatic white balance.
                clampRawGreyBox(box);
                for (int k = 0; k < 4; ++k)
                    params->greybox[k] = unsigned(box[k]);
                params->use_auto_wb = 1;
            } else {
                for (int k = 0; k < 4; ++k)
                    params->user_mul[k] = float(toNumber(options[i + 1 + k]));
            }
            i += 4;
        } else if (option == "-g") {
            if (!values(2))
                break;
            // "-g" takes the power first and stores its reciprocal, then the toe slope as given.
            params->gamm[0] = 1.0 / toNumber(options[i + 1]);
            params->gamm[1] = toNumber(options[i + 2]);
            i += 2;
        }
        ++i;
    }
}

// Each raw sample from the margins on is matched to the calibration sample at the same offset from
// the margins, with the same colour position in its 2 × 2 block.
void applyCalibrationFrames(uint16_t* raw, int rawWidth, int rawHeight, int rawStride, int topMargin, int leftMargin,
                            int black, int white, const uint16_t* flatFrame, int flatBlack, const uint16_t* darkFrame,
                            int darkBlack, int calibrationWidth, int calibrationHeight)
{
    if (!raw || (!flatFrame && !darkFrame) || calibrationWidth <= 0 || calibrationHeight <= 0)
        return;
    // Negative frame black levels fall back to the camera black level.
    if (flatBlack < 0)
        flatBlack = black;
    if (darkBlack < 0)
        darkBlack = black;

    // The corrected area is the calibration size clipped to the raw image; nothing outside it
    // changes.
    const int rowEnd = std::min(rawHeight, topMargin + calibrationHeight);
    const int colEnd = std::min(rawWidth, leftMargin + calibrationWidth);
    // Rounds up to whole 2 × 2 blocks: rows 0..4 after the margin give 3 blocks, and the sixth row
    // the last block would hold is skipped in the loop.
    const int blockRows = rowEnd > topMargin ? (rowEnd - topMargin + 1) / 2 : 0;
    // A block's second row or column may lie past the area when its size is
    // odd: such positions are left alone.
    auto calibrationIndex = [&](int r, int c) {
        // The calibration frames are stored row-major, calibrationWidth samples per row, starting
        // at the top-left margin corner.
        return size_t(r - topMargin) * size_t(calibrationWidth) + size_t(c - leftMargin);
    };

    // Indexed by block position k = 2 × (row parity) + (column parity), both counted from the
    // margins.
    int flatMax[4] = {0, 0, 0, 0};
    double flatRange[4] = {0, 0, 0, 0};
    bool flatUsable[4] = {false, false, false, false};
    if (flatFrame) {
        for (int rr = topMargin; rr < rowEnd; ++rr) {
            const uint16_t* flatRow = flatFrame + calibrationIndex(rr, leftMargin);
            // Even rows relative to the margin update flatMax[0..1] and odd rows update
            // flatMax[2..3]; the column parity then selects the entry.
            int* rowMax = flatMax + 2 * ((rr - topMargin) & 1);
            for (int i = 0; i < colEnd - leftMargin; ++i)
                rowMax[i & 1] = std::max(rowMax[i & 1], int(flatRow[i]));
        }
        logMessage("raw black level: %d, max_flat: %d, flat_black: %d, dark_black: %d\n", black, white, flatBlack,
                   darkBlack);
        for (int k = 0; k < 4; ++k) {
            // A position whose flat maximum does not exceed the flat black level has no range to
            // divide by, so it is left uncorrected.
            flatUsable[k] = flatMax[k] > flatBlack;
            flatRange[k] = double(flatMax[k] - flatBlack);
            if (!flatUsable[k])
                logMessage("%s: flat maximum %d of block position %d is not above the flat black level %d, "
                           "position not flat-corrected.\n",
                           "loadRAW_LIBRAW", flatMax[k], k, flatBlack);
        }
    }
    // The flat frame is used only when both margins are even, so its block positions line up with
    // those of flatMax; otherwise only the dark frame is applied.
    const bool flatOnBlocks = flatFrame && topMargin % 2 == 0 && leftMargin % 2 == 0;

    // v / n with n = (f - flat black) / range is computed as v * range / (f - flat black),
    // one division a sample; n > 0.05 as (f - flat black) > 0.05 * range.
    double flatThreshold[4];
    // E.g. flatBlack 512 and flatMax 4512 give range 4000 and threshold 200, so flat samples at
    // 712 or below leave v unscaled.
    for (int k = 0; k < 4; ++k)
        flatThreshold[k] = 0.05 * flatRange[k];
    const int colCount = colEnd - leftMargin;

    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    // Each block row belongs to one thread and is written only by it, so no synchronisation is
    // needed.
    for (int b = 0; b < blockRows; ++b) {
        for (int dr = 0; dr < 2; ++dr) {
            const int rr = topMargin + 2 * b + dr;
            if (rr >= rowEnd)
                continue;
            uint16_t* rawRow = raw + size_t(rr) * size_t(rawStride) + size_t(leftMargin);
            const size_t frameRow = calibrationIndex(rr, leftMargin);
            const uint16_t* flatRow = flatOnBlocks ? flatFrame + frameRow : nullptr;
            const uint16_t* darkRow = darkFrame ? darkFrame + frameRow : nullptr;
            for (int i = 0; i < colCount; ++i) {
                const int k = 2 * dr + (i & 1);
                int sample = rawRow[i];
                // Worked case: black 512, range 4000, flat sample 2512 (f = 2000), raw 1512 gives
                // v = 1000 × 4000 / 2000 = 2000, stored as 2512 after black is added back.
                if (flatRow && flatUsable[k]) {
                    const double f = double(int(flatRow[i]) - flatBlack);
                    double v = double(std::max(sample - black, 0));
                    // Near-black flat samples would blow up the quotient, so v is kept unscaled;
                    // it is still capped at white below.
                    if (f > flatThreshold[k])
                        v = v * flatRange[k] / f;
                    v = std::min(v + double(black), double(white));
                    sample = int(std::clamp(std::trunc(v), 0.0, 65535.0));
                }
                // The dark frame is subtracted after the flat division, above its own black level,
                // and never takes a sample below 0.
                if (darkRow)
                    sample = std::max(sample - std::max(int(darkRow[i]) - darkBlack, 0), 0);
                rawRow[i] = uint16_t(sample);
            }
        }
    }
}

namespace {

// Table of every source value's output: the conversion becomes one lookup a sample.
template <typename D>
std::vector<D> conversionTable(int sourceBits, bool toSixteen, double brightness)
{
    // 256 entries for 8-bit sources, 65536 for 16-bit ones.
    const int size = 1 << sourceBits;
    std::vector<D> table(size_t(size), 0);
    // 8 → 16 bits multiplies by 256 and 16 → 8 bits keeps the high byte, e.g. 51200 → 200; at
    // brightness 1.5 that becomes 300, clamped to 255.
    for (int v = 0; v < size; ++v) {
        double x;
        if (toSixteen)
            x = sourceBits == 16 ? double(v) : double(v) * 256.0;
        else
            x = sourceBits == 16 ? double(v >> 8) : double(v);
        // Truncation and clamping happen here once, so convertRows does only table lookups.
        table[size_t(v)] = D(std::clamp(std::trunc(x * brightness), 0.0, toSixteen ? 65535.0 : 255.0));
    }
    return table;
}

// The output rows are w × 3 samples apart, so the caller's output width must equal w. Each thread
// counts into its own slice of counts, 4 × 2048 per thread: luminance, red, green, blue.
template <typename S, typename D>
void convertRows(const S* source, D* output, const D* table, int w, int h, bool flipHorizontal, bool flipVertical,
                 const int* bins, std::vector<uint64_t>* counts)
{
    // The thread count is fixed before the region so that counts can be sized to one slice per
    // thread.
    const int threads = std::max(1, omp_get_max_threads());
    if (bins)
        counts->assign(size_t(threads) * 4 * histogramBins, 0);
    ompBlocktimeZero();
#pragma omp parallel num_threads(threads)
    {
        // With the static schedule, a slice is written only by its thread, so the increments need
        // no atomics.
        uint64_t* own = bins ? counts->data() + size_t(omp_get_thread_num()) * 4 * histogramBins : nullptr;
#pragma omp for schedule(static)
        for (int r = 0; r < h; ++r) {
            // Mirroring is done on the read side; destination rows and pixels are always written
            // in order.
            const S* row = source + size_t(flipVertical ? h - 1 - r : r) * size_t(w) * 3;
            D* dst = output + size_t(r) * size_t(w) * 3;
            for (int c = 0; c < w; ++c) {
                const S* px = row + size_t(flipHorizontal ? w - 1 - c : c) * 3;
                dst[0] = table[px[0]];
                dst[1] = table[px[1]];
                dst[2] = table[px[2]];
                dst += 3;
                if (own) {
                    const int rb = bins[px[0]], gb = bins[px[1]], bb = bins[px[2]];
                    // Luminance uses the integer mean of the three channel bins, e.g. bins 800,
                    // 400, 300 give 500.
                    ++own[(rb + gb + bb) / 3];
                    ++own[histogramBins + rb];
                    ++own[2 * histogramBins + gb];
                    ++own[3 * histogramBins + bb];
                }
            }
        }
    }
}

} // namespace

// Writes nothing when bits is neither 8 nor 16, when both outputs are null or when a size is not
// positive. Histograms are added to, not reset, so the caller clears them first.
void convertProcessedRaw(const void* data, int bits, int processedWidth, int processedHeight, double brightness,
                         bool flipHorizontal, bool flipVertical, uint16_t* out16, uint8_t* out8, double** histograms)
{
    if ((bits != 8 && bits != 16) || (!out16 && !out8) || processedWidth <= 0 || processedHeight <= 0)
        return;
    const int w = processedWidth, h = processedHeight;
    // Histograms are filled only for an 8-bit source written to out8 alone; when out16 is given it
    // takes priority and out8 is not written.
    const bool withHistograms = !out16 && out8 && bits == 8 && histograms;

    // Rows count their histogram centres per thread; the counts are summed
    // and only then spread by the kernel, so the result does not depend on
    // the number of threads.
    int bins[256];
    // Bin centres for every 8-bit value, shared read-only by all threads.
    for (int v = 0; v < 256; ++v)
        bins[v] = histogramBin(double(v), brightness);
    std::vector<uint64_t> counts;

    if (out16) {
        const std::vector<uint16_t> table = conversionTable<uint16_t>(bits, true, brightness);
        if (bits == 16)
            convertRows(static_cast<const uint16_t*>(data), out16, table.data(), w, h, flipHorizontal, flipVertical,
                        nullptr, nullptr);
        else
            convertRows(static_cast<const uint8_t*>(data), out16, table.data(), w, h, flipHorizontal, flipVertical,
                        nullptr, nullptr);
        return;
    }
    const std::vector<uint8_t> table = conversionTable<uint8_t>(bits, false, brightness);
    if (bits == 16)
        convertRows(static_cast<const uint16_t*>(data), out8, table.data(), w, h, flipHorizontal, flipVertical,
                    nullptr, nullptr);
    else
        convertRows(static_cast<const uint8_t*>(data), out8, table.data(), w, h, flipHorizontal, flipVertical,
                    withHistograms ? bins : nullptr, &counts);
    if (!withHistograms)
        return;

    // Recovers the thread count that convertRows used from the size of the count buffer.
    const size_t threads = counts.size() / (4 * histogramBins);
    for (int k = 0; k < 4; ++k) {
        if (!histograms[k])
            continue;
        // Summing over threads first and spreading once per centre costs at most 2048 kernel
        // passes per histogram, whatever the pixel count.
        for (int centre = 0; centre < histogramBins; ++centre) {
            uint64_t n = 0;
            for (size_t t = 0; t < threads; ++t)
                n += counts[(t * 4 + size_t(k)) * histogramBins + size_t(centre)];
            if (n)
                addSmoothed(histograms[k], centre, double(n));
        }
    }
}

namespace {

// One directory's strip or tile layout as far as the file holds it.
struct tiffChunks_t {
    // Strip or tile offsets and their byte counts, paired by index.
    std::vector<uint64_t> offsets, counts;
    uint64_t offsetsAt = 0; // file position of the offset array (LibRaw's data_offset for tiles)
    uint64_t rawDataOffset = 0; // Panasonic's RawDataOffset
};

// Values of a SHORT, LONG or IFD entry; empty when they do not lie in the file.
std::vector<uint64_t> entryValues(const uint8_t* data, uint64_t size, const uint8_t* entry, bool be, uint64_t* at)
{
    // Only entry types 3, 4 and 13 are read, as 2-, 4- and 4-byte values; every other type yields
    // an empty result.
    const int type = rd16(entry + 2, be);
    const uint64_t count = rd32(entry + 4, be);
    const uint64_t width = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : 0;
    if (width == 0 || count == 0)
        return {};
    // TIFF stores values of up to 4 bytes in the entry itself, e.g. two SHORTs; larger arrays,
    // e.g. two LONGs, sit at the offset found there.
    uint64_t pos = uint64_t(entry + 8 - data);
    if (count * width > 4)
        pos = rd32(entry + 8, be);
    // Compares count against the room left, divided by width, so that count × width cannot
    // overflow before the bounds test.
    if (pos > size || count > (size - pos) / width)
        return {};
    *at = pos;
    std::vector<uint64_t> values(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i)
        values[size_t(i)] = width == 2 ? rd16(data + pos + 2 * i, be) : rd32(data + pos + 4 * i, be);
    return values;
}

// Extra offsets or counts without a partner are ignored; empty input gives 0.
uint64_t chunksEnd(const std::vector<uint64_t>& offsets, const std::vector<uint64_t>& counts)
{
    uint64_t end = 0;
    for (size_t i = 0; i < std::min(offsets.size(), counts.size()); ++i)
        end = std::max(end, offsets[i] + counts[i]);
    return end;
}

} // namespace

// Walks the directories depth-first from the header's first-IFD pointer and returns at the first
// one that matches.
uint64_t tiffRawDataEnd(const uint8_t* data, uint64_t size, uint64_t dataOffset)
{
    // A zero dataOffset never matches, so files with no raw data offset get no TIFF check.
    if (!data || size < 8 || dataOffset == 0)
        return 0;
    bool be;
    if (data[0] == 'I' && data[1] == 'I')
        be = false;
    else if (data[0] == 'M' && data[1] == 'M')
        be = true;
    else
        return 0;
    // Makers use their own version words (RW2, ORF): any is taken.
    std::vector<uint64_t> pending{rd32(data + 4, be)};
    std::set<uint64_t> seen;
    // seen stops cycles in the directory links, and the cap of 64 directories bounds the work on
    // crafted files.
    while (!pending.empty() && seen.size() < 64) {
        const uint64_t ifd = pending.back();
        pending.pop_back();
        // Rejects pointers into the header or too close to the end to hold the entry count; size ≥
        // 8 keeps size - 2 from wrapping.
        if (ifd < 8 || ifd > size - 2 || !seen.insert(ifd).second)
            continue;
        const uint64_t entries = rd16(data + ifd, be);
        // Entries that would run past the file are not read; room caps the loop at whole 12-byte
        // entries.
        const uint64_t room = (size - ifd - 2) / 12;
        tiffChunks_t strips, tiles;
        uint64_t at = 0;
        // Tags 273/279 are strip offsets and byte counts, 324/325 the tile ones, 330 SubIFDs; tag
        // 280's first value is kept as rawDataOffset.
        for (uint64_t i = 0; i < std::min(entries, room); ++i) {
            const uint8_t* e = data + ifd + 2 + 12 * i;
            switch (rd16(e, be)) {
            case 273: strips.offsets = entryValues(data, size, e, be, &at); break;
            case 279: strips.counts = entryValues(data, size, e, be, &at); break;
            case 280: {
                const std::vector<uint64_t> v = entryValues(data, size, e, be, &at);
                strips.rawDataOffset = v.empty() ? 0 : v[0];
                break;
            }
            case 324:
                tiles.offsets = entryValues(data, size, e, be, &at);
                tiles.offsetsAt = at;
                break;
            case 325: tiles.counts = entryValues(data, size, e, be, &at); break;
            // SubIFDs are pushed before the next-IFD link below, so the chain's next directory is
            // popped first.
            case 330:
                for (uint64_t sub : entryValues(data, size, e, be, &at))
                    pending.push_back(sub);
                break;
            default: break;
            }
        }
        // The next-IFD link is followed only when the whole entry table and the 4-byte link lie
        // inside the file.
        if (entries <= room && ifd + 2 + 12 * entries + 4 <= size)
            pending.push_back(rd32(data + ifd + 2 + 12 * entries, be));

        const bool stripsMatch = (!strips.offsets.empty() && strips.offsets[0] == dataOffset) ||
                                 strips.rawDataOffset == dataOffset;
        if (stripsMatch && !strips.counts.empty()) {
            // Matched through rawDataOffset alone: the data is taken as one chunk of the first
            // count's length from dataOffset.
            if (strips.offsets.empty() || strips.offsets[0] != dataOffset)
                return dataOffset + strips.counts[0];
            return chunksEnd(strips.offsets, strips.counts);
        }
        // Tiles also match when dataOffset is the position of the offset array itself, but only
        // when there is more than one tile.
        const bool tilesMatch =
            !tiles.offsets.empty() &&
            (tiles.offsets[0] == dataOffset || (tiles.offsets.size() > 1 && tiles.offsetsAt == dataOffset));
        if (tilesMatch && !tiles.counts.empty())
            return chunksEnd(tiles.offsets, tiles.counts);
    }
    return 0;
}

namespace {

// Installed as LibRaw's data-error callback; data is the librawDataErrors_t passed to install, and
// the file name is not used.
void countDataError(void* data, const char* file, const int offset)
{
    (void)file;
    auto* errors = static_cast<librawDataErrors_t*>(data);
    // Decoders may run on several threads.
    __atomic_add_fetch(&errors->count, 1, __ATOMIC_RELAXED);
    // Relaxed ordering keeps each field consistent on its own; with several threads, offset holds
    // whichever error was stored last.
    __atomic_store_n(&errors->offset, offset, __ATOMIC_RELAXED);
}

} // namespace

// The handler keeps this object's address, so it must outlive every later call on raw.
void librawDataErrors_t::install(LibRaw& raw)
{
    raw.set_dataerror_handler(countDataError, this);
}

bool librawFileLengthPlausible(LibRaw& raw, const QString& path, const char* name)
{
    const int64_t dataOffset = raw.get_internal_data_pointer()->unpacker_data.data_offset;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 length = file.size();
    // The byte at dataOffset must exist, e.g. dataOffset 1000 in a 1000-byte file gives needed
    // 1001, so the check fails.
    uint64_t needed = dataOffset > 0 ? uint64_t(dataOffset) + 1 : 0;
    // Without a mapping, or with an empty file, only the data-offset check is made; tiffRawDataEnd
    // returns 0 for non-TIFF files and leaves needed as it is.
    if (uchar* map = length > 0 ? file.map(0, length) : nullptr) {
        needed = std::max(needed, tiffRawDataEnd(map, uint64_t(length), dataOffset > 0 ? uint64_t(dataOffset) : 0));
        file.unmap(map);
    }
    // With no data offset and no matching TIFF directory, needed stays 0 and any file passes.
    if (needed <= uint64_t(length))
        return true;
    logMessage("%s: the file holds %lld bytes, its raw data reaches byte %llu\n", name, (long long)length,
               (unsigned long long)needed);
    return false;
}

bool rawFileLengthPlausible(const QString& path, const char* name)
{
    // Declared before session so that it is destroyed after it: the session's recycle in the
    // destructor still reports into a live object.
    librawDataErrors_t dataErrors; // outlives the instance that reports into it
    librawSession_t session;
    dataErrors.install(*session.raw);
    // A file LibRaw cannot open is passed, leaving the decision to the external decoder.
    if (session.raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS)
        return true;
    // Errors raised while open_file read the layout already mark the file as damaged.
    if (dataErrors.count > 0) {
        logMessage("%s: %d data errors in the file's layout\n", name, dataErrors.count);
        return false;
    }
    return librawFileLengthPlausible(*session.raw, path, name);
}

QString librawDamagedFileWarning()
{
    return QCoreApplication::translate("imageLoader", "The RAW file is damaged or incomplete.");
}

QString librawVersionText(const QString& version)
{
    QString v = version;
    v.remove(QStringLiteral("-Release"));
    v.replace(QStringLiteral("-WorkInProgress"), QStringLiteral("b"));
    return v;
}

QString getLibrawVersion()
{
    return librawVersionText(QString::fromLatin1(LibRaw::version()));
}

// Bits 0x10000 and 0x20000 do not count toward producing a message; when any other bit is set, the
// result replaces current entirely.
QString librawWarningsText(unsigned warnings, const QString& current)
{
    if ((warnings & ~0x30000u) == 0)
        return current;
    QString text = "LibRAW Warnings: ";
    for (const warningText_t& w : warningTexts)
        if (warnings & w.bit)
            text += w.text;
    return text;
}

// loader is not used. All early exits leave the outputs as they were, except that histograms may
// already be cleared and warnings set.
bool loadRAW_LIBRAW(imageLoader* loader, const QStringList& options, int width, int height, int calibrationWidth,
                    int calibrationHeight, double brightness, double** histograms, uint16_t* out16,
                    QString* warnings, uint8_t* out8, const uint16_t* flatFrame, int flatBlack,
                    const uint16_t* darkFrame, int darkBlack, bool flipHorizontal, bool flipVertical)
{
    (void)loader;
    const char* name = "loadRAW_LIBRAW";
    // Without even a path there is nothing to open.
    if (options.isEmpty())
        return false;
    librawDataErrors_t dataErrors; // outlives the instance that reports into it
    librawSession_t session;
    LibRaw& raw = *session.raw;
    dataErrors.install(raw);
    bool bayerMode = false;
    // The options are applied before open_file, so that the "-K" path and shot_select are already
    // in params when LibRaw reads the file.
    applyRawOptions(options, &raw.imgdata.params, &bayerMode, &session.darkFramePath);

    // The path goes through QFile::encodeName, the local 8-bit file-name encoding LibRaw expects.
    int rc = raw.open_file(QFile::encodeName(options.last()).constData());
    if (rc != LIBRAW_SUCCESS) {
        logMessage("%s: Cannot open file: %s\n", name, libraw_strerror(rc));
        return false;
    }
    qDebug() << options;
    // Histograms are cleared once the file opens, because convertProcessedRaw only adds to them.
    if (histograms)
        for (int k = 0; k < 4; ++k)
            if (histograms[k])
                memset(histograms[k], 0, sizeof(double) * histogramBins);

    // Checked before unpacking, which would refuse the shot with a less telling error.
    const unsigned shot = raw.imgdata.params.shot_select;
    // shot_select is unsigned, so this single comparison also covers values that were negative
    // when parsed.
    if (shot >= raw.imgdata.idata.raw_count) {
        logMessage("%s: shot_select=%d, but raw_count=%d\n", name, int(shot), int(raw.imgdata.idata.raw_count));
        return false;
    }
    // A cut or damaged file must fail on every run: what LibRaw leaves
    // undecoded is whatever its buffers held.
    auto refuseDamaged = [&](int code) {
        if (dataErrors.count > 0)
            logMessage("%s: %d data errors, the last at offset %d\n", name, dataErrors.count, dataErrors.offset);
        logMessage("%s: Cannot unpack: %s\n", name, libraw_strerror(code));
        if (warnings)
            *warnings = librawDamagedFileWarning();
        return false;
    };
    // The length check runs before unpack, so a truncated file is refused instead of being decoded
    // from stale buffers.
    if (!librawFileLengthPlausible(raw, options.last(), name))
        return refuseDamaged(LIBRAW_DATA_ERROR);
    rc = raw.unpack();
    // Only I/O and data errors are treated as damage; other unpack failures are logged as ordinary
    // errors.
    if (rc == LIBRAW_IO_ERROR || rc == LIBRAW_DATA_ERROR)
        return refuseDamaged(rc);
    if (rc != LIBRAW_SUCCESS) {
        logMessage("%s: Cannot unpack: %s\n", name, libraw_strerror(rc));
        return false;
    }
    // unpack can succeed while the handler still counted errors, so the count is checked
    // separately.
    if (dataErrors.count > 0)
        return refuseDamaged(LIBRAW_DATA_ERROR);

    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    uint16_t* rawImage = raw.imgdata.rawdata.raw_image;
    const int black = int(raw.imgdata.color.black);
    // raw_pitch is in bytes, so halving it gives 16-bit samples per row; without a pitch the raw
    // width is used.
    const int stride = sizes.raw_pitch >= 2 ? int(sizes.raw_pitch / 2) : int(sizes.raw_width);

    // Calibration-frame mode: the raw sensor samples are returned without demosaicing.
    if (bayerMode) {
        // Files without a Bayer filter pattern are refused unless they have one colour.
        if ((raw.imgdata.idata.filters == 0 && raw.imgdata.idata.colors != 1) || !rawImage) {
            logMessage("%s: Only Bayer-pattern RAW files supported, sorry....\n", name);
            if (warnings)
                *warnings = QCoreApplication::translate("imageLoader", "Unsupported calibration frame raw format.");
            return false;
        }
        // The requested frame must fit in the area right of and below the margins.
        const int availableWidth = int(sizes.raw_width) - int(sizes.left_margin);
        const int availableHeight = int(sizes.raw_height) - int(sizes.top_margin);
        if (width <= 0 || height <= 0 || width > availableWidth || height > availableHeight) {
            logMessage("%s: Bad image size (%d x %d) instead of (%d x %d)\n", name, availableWidth, availableHeight,
                       width, height);
            if (warnings)
                *warnings = QCoreApplication::translate("imageLoader", "Wrong image size (%1 x %2) instead of (%3 x %4).")
                                .arg(availableWidth)
                                .arg(availableHeight)
                                .arg(width)
                                .arg(height);
            return false;
        }
        // Only out16 receives data in this mode; with only out8 the call still returns true and
        // writes nothing.
        if (out16) {
            const int top = sizes.top_margin, left = sizes.left_margin;
            ompBlocktimeZero();
#pragma omp parallel for schedule(static)
            for (int j = 0; j < height; ++j) {
                const uint16_t* src = rawImage + size_t(top + j) * size_t(stride) + size_t(left);
                uint16_t* dst = out16 + size_t(j) * size_t(width);
                for (int i = 0; i < width; ++i)
                    dst[i] = uint16_t(std::max(int(src[i]) - black, 0));
            }
        }
    } else {
        // Correction happens on the raw samples before dcraw_process, so demosaicing sees
        // corrected values.
        if (rawImage && (flatFrame || darkFrame))
            applyCalibrationFrames(rawImage, sizes.raw_width, sizes.raw_height, stride, sizes.top_margin,
                                   sizes.left_margin, black, int(raw.imgdata.color.maximum), flatFrame, flatBlack,
                                   darkFrame, darkBlack, calibrationWidth, calibrationHeight);
        // Data errors can also be raised during processing, hence the second count check after it.
        rc = raw.dcraw_process();
        if (rc != LIBRAW_SUCCESS) {
            logMessage("%s: Cannot process: %s\n", name, libraw_strerror(rc));
            return false;
        }
        if (dataErrors.count > 0)
            return refuseDamaged(LIBRAW_DATA_ERROR);
        int error = 0;
        // The image is stored in the session so it is freed on every return path.
        session.image = raw.dcraw_make_mem_image(&error);
        if (!session.image) {
            logMessage("%s: Failed to decode image\n", name);
            return false;
        }
        const libraw_processed_image_t& image = *session.image;
        if (image.type != LIBRAW_IMAGE_BITMAP || image.colors != 3) {
            logMessage("%s: Not supported\n", name);
            return false;
        }
        // The width must match exactly because output rows are width samples apart; a shorter
        // image leaves the rows below it as they were.
        if (int(image.width) != width || int(image.height) > height) {
            logMessage("%s: Bad image size (%d x %d / %d x %d) instead of (%d x %d)\n", name, int(image.width),
                       int(image.height), int(sizes.iwidth), int(sizes.iheight), width, height);
            if (warnings)
                *warnings = QString("Wrong image size (%1 x %2) instead of (%3 x %4).")
                                .arg(int(image.width))
                                .arg(int(image.height))
                                .arg(width)
                                .arg(height);
            return false;
        }
        convertProcessedRaw(image.data, image.bits, image.width, image.height, brightness, flipHorizontal,
                            flipVertical, out16, out8, histograms);
    }

    // On success, LibRaw's warnings replace the text only when a reported bit is set; otherwise
    // any text already in warnings stays.
    if (warnings)
        *warnings = librawWarningsText(raw.imgdata.process_warnings, *warnings);
    return true;
}
