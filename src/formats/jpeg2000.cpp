/*
 * Reads JPEG 2000 files through OpenJPEG and writes them. Each read opens a reader (stream, codec
 * chosen from the extension, thread count) and reads the header. For a JP2 file it then fills in
 * the colour space from the file's colr box and checks the layout before anything is decoded. The
 * info call halves the size as the decoder will; the load call decodes at that reduction and
 * widens the planes into interleaved 16-bit RGB, in a buffer sized from the info call. The writer
 * copies RGB into three planes, picks lossless or PSNR-targeted coding from the quality, and
 * streams the code through callbacks into a temporary file that is committed only after encoding
 * succeeds.
 */
#include "formats/jpeg2000.h"

#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/ompsupport.h"
#include "formats/hdrwrite.h"

#include <QFile>
#include <QFileInfo>

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// OpenJPEG's worker threads follow the stored "CoreCount", not the clamped count.
int openJpegThreads()
{
    // Without loaded options this is one thread, and a stored count of zero or below also becomes
    // 1.
    const int n = globalOptions ? globalOptions->performanceCoreCount : 1;
    return std::max(1, n);
}

// Owns everything one decode opens; the destructor releases what is left.
struct j2kReader {
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;

    j2kReader() = default;
    j2kReader(const j2kReader&) = delete;
    j2kReader& operator=(const j2kReader&) = delete;
    // The stream is released first; closeStream nulls it, so an earlier call from the load path is
    // not repeated here.
    ~j2kReader()
    {
        closeStream();
        if (image)
            opj_image_destroy(image);
        if (codec)
            opj_destroy_codec(codec);
    }
    void closeStream()
    {
        if (stream)
            opj_stream_destroy(stream);
        stream = nullptr;
    }
};

// Parameters, stream, codec kind, decompressor and its set-up.
bool openReader(const char* caller, const QString& path, j2kReader& r)
{
    // The decoder parameters also carry the path, truncated to OPJ_PATH_LEN - 1 bytes and always
    // terminated, while the stream below opens the full local 8-bit name.
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    const QByteArray name = path.toLocal8Bit();
    strncpy(parameters.infile, name.constData(), OPJ_PATH_LEN - 1);
    parameters.infile[OPJ_PATH_LEN - 1] = 0;
    parameters.flags |= OPJ_DPARAMETERS_DUMP_FLAG;

    // OPJ_TRUE makes this an input stream reading the whole named file.
    r.stream = opj_stream_create_default_file_stream(name.constData(), OPJ_TRUE);
    if (!r.stream) {
        logMessage("%s: failed to create stream\n", caller);
        return false;
    }
    OPJ_CODEC_FORMAT format;
    // Codes from the extension helper are 0 for a raw code stream, 1 for a JP2 file and 2 for a
    // JPT stream; any other value refuses the file.
    switch (jpeg2000CodecFromExtension(path)) {
    case 0:
        format = OPJ_CODEC_J2K;
        break;
    case 1:
        format = OPJ_CODEC_JP2;
        break;
    case 2:
        format = OPJ_CODEC_JPT;
        break;
    default:
        logMessage("%s: bad format\n", caller);
        return false;
    }
    r.codec = opj_create_decompress(format);
    if (!r.codec || !opj_setup_decoder(r.codec, &parameters)) {
        logMessage("%s: failed to setup decoder\n", caller);
        return false;
    }
    // A library built without thread support refuses; it then decodes on this thread.
    opj_codec_set_threads(r.codec, openJpegThreads());
    return true;
}

// Colour space of a JP2 file's first colour box, mapped as OpenJPEG maps it
// when decoding: enumerated 16 sRGB, 17 grey, 18 sYCC, 24 e-YCC, 12 CMYK,
// anything else (an ICC profile too) unknown. OPJ_CLRSPC_UNSPECIFIED when
// the boxes cannot be walked.
OPJ_COLOR_SPACE jp2ColourBoxSpace(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return OPJ_CLRSPC_UNSPECIFIED;
    // Box lengths and enumerated values are big-endian: bytes 00 00 00 10 give 16.
    auto be32 = [](const uchar* p) {
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    };
    // Walks the boxes in [start, end); returns the content range of `type`.
    auto findBox = [&](qint64 start, qint64 end, const char* type, qint64* contentStart, qint64* contentEnd) {
        qint64 pos = start;
        // Each step reads one box header, a 4-byte length and a 4-byte type, and at most 1000
        // boxes are visited. Length 1 means a 64-bit length follows in bytes 8..15; length 0 means
        // the box runs to end.
        for (int guard = 0; guard < 1000 && pos + 8 <= end; ++guard) {
            uchar h[16];
            if (!file.seek(pos) || file.read(reinterpret_cast<char*>(h), 8) != 8)
                return false;
            quint64 length = be32(h);
            qint64 header = 8;
            if (length == 1) {
                if (file.read(reinterpret_cast<char*>(h + 8), 8) != 8)
                    return false;
                length = (quint64(be32(h + 8)) << 32) | be32(h + 12);
                header = 16;
            } else if (length == 0) {
                length = quint64(end - pos);
            }
            // A length shorter than its own header, or one reaching past the enclosing range,
            // makes the walk fail; for example, length 4 with an 8-byte header.
            if (length < quint64(header) || length > quint64(end - pos))
                return false;
            if (memcmp(h + 4, type, 4) == 0) {
                *contentStart = pos + header;
                *contentEnd = pos + qint64(length);
                return true;
            }
            // Every accepted length is at least the header size, so pos always advances, and a
            // length-0 box that does not match moves pos to end.
            pos += qint64(length);
        }
        return false;
    };
    qint64 headerStart = 0, headerEnd = 0, colrStart = 0, colrEnd = 0;
    // colr is only looked for inside the jp2h header box, and its content must hold at least the
    // method, precedence and approximation bytes.
    if (!findBox(0, file.size(), "jp2h", &headerStart, &headerEnd) ||
        !findBox(headerStart, headerEnd, "colr", &colrStart, &colrEnd) || colrEnd - colrStart < 3)
        return OPJ_CLRSPC_UNSPECIFIED;
    uchar c[7] = {0};
    // Up to 7 bytes are read: the method, precedence and approximation bytes, then for method 1
    // (enumerated) the 4-byte colour space at bytes 3..6.
    if (!file.seek(colrStart) || file.read(reinterpret_cast<char*>(c), 7) < 3)
        return OPJ_CLRSPC_UNSPECIFIED;
    // Any method other than enumerated (such as an ICC profile), or an enumerated box too short
    // for its value, gives unknown, which supportedImage rejects.
    if (c[0] != 1 || colrEnd - colrStart < 7)
        return OPJ_CLRSPC_UNKNOWN;
    switch (be32(c + 3)) {
    case 16:
        return OPJ_CLRSPC_SRGB;
    case 17:
        return OPJ_CLRSPC_GRAY;
    case 18:
        return OPJ_CLRSPC_SYCC;
    case 24:
        return OPJ_CLRSPC_EYCC;
    case 12:
        return OPJ_CLRSPC_CMYK;
    default:
        return OPJ_CLRSPC_UNKNOWN;
    }
}

// OpenJPEG 2.5.0 fills a JP2 file's colour space only while decoding; the
// checks need it after the header.
void completeColourSpace(const QString& path, opj_image_t* image)
{
    // Only JP2 files (extension code 1) carry boxes; a raw code stream keeps unspecified, which
    // the checks accept.
    if (image->color_space == OPJ_CLRSPC_UNSPECIFIED && jpeg2000CodecFromExtension(path) == 1)
        image->color_space = jp2ColourBoxSpace(path);
}

// The layouts the converter handles: colour space 0..2, 1/3/4 components of
// equal size and precision 8 or 16. The outputs (may be null) get the first
// component's size and precision once it has passed the first checks.
bool supportedImage(const char* caller, const opj_image_t* image, int* width = nullptr, int* height = nullptr,
                    int* precision = nullptr)
{
    // OpenJPEG orders its enum as unknown, unspecified, sRGB, grey, then sYCC, e-YCC and CMYK.
    // This range therefore admits only unspecified, sRGB and grey, so a JP2 enumerated as sYCC or
    // carrying a profile fails here.
    if (image->color_space < OPJ_CLRSPC_UNSPECIFIED || image->color_space > OPJ_CLRSPC_GRAY) {
        logMessage("%s: unsupported color space (%d)\n", caller, int(image->color_space));
        return false;
    }
    if (image->numcomps != 1 && image->numcomps != 3 && image->numcomps != 4) {
        logMessage("%s: unsupported (numcomps=%d)\n", caller, int(image->numcomps));
        return false;
    }
    const opj_image_comp_t& c0 = image->comps[0];
    // Only the first component's precision is tested here; the loop below requires every other
    // component to match it.
    if (c0.prec != 8 && c0.prec != 16) {
        logMessage("%s: unsupported (precision=%d)\n", caller, int(c0.prec));
        return false;
    }
    // These are written before the equality loop, so an image that fails there may still have set
    // them.
    if (width)
        *width = int(c0.w);
    if (height)
        *height = int(c0.h);
    if (precision)
        *precision = int(c0.prec);
    for (OPJ_UINT32 i = 1; i < image->numcomps; ++i) {
        const opj_image_comp_t& c = image->comps[i];
        if (c.w != c0.w || c.h != c0.h || c.prec != c0.prec) {
            logMessage("%s: unsupported (different comps)\n", caller);
            return false;
        }
    }
    return true;
}

// Each halving rounds half up: 5 with two halvings gives 3 and then 2, while 1 stays 1.
int halveTimes(int v, int times)
{
    // Past 31 halvings every size has reached 1.
    for (int i = 0; i < std::min(times, 32); ++i)
        v = int(v * 0.5 + 0.5);
    return v;
}

} // namespace

int getJPEG2000info(imageLoader* /*loader*/, const QString& path, int reduction, int* width, int* height,
                    int* precision)
{
    const char* caller = "getJPEG2000info";
    j2kReader r;
    if (!openReader(caller, path, r))
        return 0;
    // Only the header is read, so the component sizes are those of full resolution.
    if (!opj_read_header(r.stream, r.codec, &r.image) || !r.image) {
        logMessage("%s: failed to read the header\n", caller);
        return 0;
    }
    completeColourSpace(path, r.image);
    const opj_image_t* image = r.image;
    if (!supportedImage(caller, image, width, height, precision))
        return 0;
    // supportedImage stored the full size; this overwrites it with the size at the requested
    // reduction, counting a negative reduction as 0. For example, 4001 x 3000 at reduction 2 gives
    // 1001 x 750.
    if (width)
        *width = halveTimes(int(image->comps[0].w), std::max(0, reduction));
    if (height)
        *height = halveTimes(int(image->comps[0].h), std::max(0, reduction));
    return 1;
}

int loadJPEG2000(imageLoader* /*loader*/, const QString& path, int reduction, uint16_t* rgb,
                 exifInfo_t* /*info*/, int widthLimit, int rowLimit)
{
    const char* caller = "loadJPEG2000";
    j2kReader r;
    if (!openReader(caller, path, r))
        return 0;
    if (!opj_read_header(r.stream, r.codec, &r.image) || !r.image) {
        logMessage("%s: failed to read the header\n", caller);
        return 0;
    }
    // The same checks as the info call: the converter indexes every
    // component with the first one's size.
    completeColourSpace(path, r.image);
    if (!supportedImage(caller, r.image))
        return 0;
    // The caller's buffer is sized from the info call at this reduction.
    const int infoWidth = halveTimes(int(r.image->comps[0].w), std::max(0, reduction));
    const int infoHeight = halveTimes(int(r.image->comps[0].h), std::max(0, reduction));
    // Reduction 0 decodes at full resolution without setting a factor; a factor the decoder
    // refuses ends the load.
    if (reduction != 0 && !opj_set_decoded_resolution_factor(r.codec, OPJ_UINT32(std::max(0, reduction)))) {
        logMessage("%s: failed to set resolution factor\n", caller);
        return 0;
    }
    // opj_end_decompress reads to the end of the code stream, and both calls must succeed before
    // any pixel is used.
    if (!opj_decode(r.codec, r.stream, r.image) || !opj_end_decompress(r.codec, r.stream)) {
        logMessage("%s: failed to decode\n", caller);
        return 0;
    }
    // The file is not needed once decoded; the image stays owned by r until the function returns.
    r.closeStream();

    const opj_image_t* image = r.image;
    // One component gives grey; with three or four, the first three are taken as R, G, B and a
    // fourth is never read.
    const int comps = image->numcomps >= 3 ? 3 : 1;
    const opj_image_comp_t& c0 = image->comps[0];
    const int W = int(c0.w);
    const int H = int(c0.h);
    // This is checked again after decoding because the decoder sets the reduced sizes and
    // allocates the data only now, so a missing plane or a per-component size difference stops
    // here.
    for (int c = 0; c < comps; ++c) {
        const opj_image_comp_t& cc = image->comps[c];
        if (!cc.data || int(cc.w) != W || int(cc.h) != H || cc.prec != c0.prec) {
            logMessage("%s: unsupported (different comps)\n", caller);
            return 0;
        }
    }
    // The copy never exceeds the buffer the caller sized from the info call, nor the caller's
    // limits. For example, W 1001, infoWidth 1001 and widthLimit 800 give 800 columns.
    int outW = std::min(W, infoWidth);
    int outH = std::min(H, infoHeight);
    if (widthLimit > 0)
        outW = std::min(outW, widthLimit);
    if (rowLimit > 0)
        outH = std::min(outH, rowLimit);
    // A null buffer returns 0 only after the whole decode, and without a log line.
    if (!rgb)
        return 0;

    // For grey, all three channel pointers use plane 0, so each output pixel gets the same value
    // three times.
    const OPJ_INT32* planes[3] = {image->comps[0].data, image->comps[comps == 3 ? 1 : 0].data,
                                  image->comps[comps == 3 ? 2 : 0].data};
    const int prec = int(c0.prec);
    if (prec != 8 && prec != 16)
        return 1;
    // 8-bit samples move into the high byte, so 255 becomes 65280 and 1 becomes 256; 16-bit
    // samples are copied unchanged.
    const int shift = prec == 8 ? 8 : 0;
    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    // Output rows are packed at outW pixels while source rows stay W wide, so the two strides
    // differ when the output is cropped; each row is written by one thread only.
    for (int y = 0; y < outH; ++y) {
        uint16_t* out = rgb + size_t(y) * size_t(outW) * 3;
        const size_t row = size_t(y) * size_t(W);
        for (int x = 0; x < outW; ++x) {
            const size_t s = row + size_t(x);
            out[3 * x + 0] = uint16_t(uint32_t(planes[0][s]) << shift);
            out[3 * x + 1] = uint16_t(uint32_t(planes[1][s]) << shift);
            out[3 * x + 2] = uint16_t(uint32_t(planes[2][s]) << shift);
        }
    }
    return 1;
}

int getJPEG2000resolutionLevels(const QString& path)
{
    j2kReader r;
    if (!openReader("getJPEG2000resolutionLevels", path, r))
        return 0;
    if (!opj_read_header(r.stream, r.codec, &r.image) || !r.image)
        return 0;
    // The level count comes from the first component's coding parameters in the default tile;
    // without code-stream info or component data it stays 0.
    opj_codestream_info_v2_t* cs = opj_get_cstr_info(r.codec);
    int levels = 0;
    if (cs && cs->m_default_tile_info.tccp_info)
        levels = int(cs->m_default_tile_info.tccp_info[0].numresolutions);
    if (cs)
        opj_destroy_cstr_info(&cs);
    return levels;
}

int jpeg2000ThumbnailReduction(int fileHeight, int thumbHeight, int resolutionLevels)
{
    // For example, 4000 rows for a 250-row thumbnail give q 16 and n 4, which stays 4 with 6
    // levels. Equal heights give q 1 and n 0, which is raised to 1 and then capped to 0 for a file
    // with a single level.
    int q = thumbHeight > 0 ? fileHeight / thumbHeight : 1;
    q = std::max(1, q);
    int n = 0;
    while ((q >> (n + 1)) > 0)
        ++n; // floor(log2 q)
    n = std::max(1, n);
    n = std::min(n, resolutionLevels - 1);
    return std::max(0, n);
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// OpenJPEG output stream callbacks onto a temporary file.
OPJ_SIZE_T streamWrite(void* buffer, OPJ_SIZE_T bytes, void* user)
{
    // OpenJPEG treats (OPJ_SIZE_T)-1 as a failed write; once the output file has failed, every
    // later write also reports failure.
    auto* file = static_cast<hdrOutputFile*>(user);
    return file->write(buffer, int64_t(bytes)) ? bytes : OPJ_SIZE_T(-1);
}

OPJ_OFF_T streamSkip(OPJ_OFF_T bytes, void* user)
{
    // A skip is a seek forward from the current position; it returns the count skipped, or -1 on
    // failure.
    auto* file = static_cast<hdrOutputFile*>(user);
    return file->seek(file->position() + bytes) ? bytes : OPJ_OFF_T(-1);
}

OPJ_BOOL streamSeek(OPJ_OFF_T position, void* user)
{
    auto* file = static_cast<hdrOutputFile*>(user);
    return file->seek(position) ? OPJ_TRUE : OPJ_FALSE;
}

// Owns what one encode creates; the destructor frees the stream, codec and image in that order on
// every early return.
struct j2kWriter {
    opj_image_t* image = nullptr;
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    ~j2kWriter()
    {
        if (stream)
            opj_stream_destroy(stream);
        if (codec)
            opj_destroy_codec(codec);
        if (image)
            opj_image_destroy(image);
    }
};

} // namespace

int saveJPEG2000(imageSaver* /*saver*/, const QString& path, const uint16_t* rgb, int width, int height,
                 int bitDepth, int quality, const QString& inputProfile)
{
    const char* caller = "saveJPEG2000";
    // Temporary names keep the target's extension; a trailing "~" (a backup
    // name) is ignored.
    QString formatPath = path;
    if (formatPath.endsWith(QLatin1Char('~')))
        formatPath.chop(1);
    const QString suffix = QFileInfo(formatPath).suffix().toLower();
    OPJ_CODEC_FORMAT format;
    if (suffix == QLatin1String("jp2"))
        format = OPJ_CODEC_JP2;
    else if (suffix == QLatin1String("j2k"))
        format = OPJ_CODEC_J2K;
    else {
        logMessage("%s: unsupported file extension: '%s'\n", caller, qUtf8Printable(path));
        return 0;
    }
    // bitDepth counts bytes per sample: 1 writes 8-bit components and 2 writes 16-bit ones.
    if (!rgb || width <= 0 || height <= 0 || (bitDepth != 1 && bitDepth != 2)) {
        logMessage("%s: bad arguments (%d x %d, bit depth %d)\n", caller, width, height, bitDepth);
        return 0;
    }
    // OpenJPEG 2.5 cannot write a restricted-ICC colour box (it asserts on an
    // image carrying a profile), so results are labelled sRGB.
    if (!inputProfile.isEmpty() && format == OPJ_CODEC_JP2)
        logMessage("%s: ICC profile not embedded: '%s'\n", caller, qUtf8Printable(inputProfile));

    const int prec = bitDepth == 1 ? 8 : 16;
    opj_image_cmptparm_t cp[3];
    // Zeroing leaves the component offsets at 0; each of the three unsigned components spans the
    // full image without subsampling (dx = dy = 1).
    memset(cp, 0, sizeof(cp));
    for (auto& c : cp) {
        c.dx = c.dy = 1;
        c.w = OPJ_UINT32(width);
        c.h = OPJ_UINT32(height);
        c.prec = OPJ_UINT32(prec);
        c.sgnd = 0;
    }
    j2kWriter w;
    w.image = opj_image_create(3, cp, OPJ_CLRSPC_SRGB);
    if (!w.image) {
        logMessage("%s: out of memory\n", caller);
        return 0;
    }
    // The image area is set to match the component sizes, so the encoder's grid is width x height
    // from the origin.
    w.image->x0 = w.image->y0 = 0;
    w.image->x1 = OPJ_UINT32(width);
    w.image->y1 = OPJ_UINT32(height);
    OPJ_INT32* planes[3] = {w.image->comps[0].data, w.image->comps[1].data, w.image->comps[2].data};
    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    // 8-bit output scales with truncation: 65535 gives 255 and 32768 gives 127. The product stays
    // below 2^24, so uint32 cannot overflow.
    for (int y = 0; y < height; ++y) {
        const uint16_t* in = rgb + size_t(y) * size_t(width) * 3;
        const size_t row = size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = in[3 * x + c];
                planes[c][row + size_t(x)] = OPJ_INT32(prec == 8 ? v * 255u / 65535u : v);
            }
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    // There is a single quality layer, and tcp_mct turns on the colour transform across the three
    // RGB components before coding.
    parameters.tcp_numlayers = 1;
    parameters.tcp_mct = 1;
    // Each level halves the image; the smallest must keep at least one pixel.
    int levels = 1;
    // For example, a shortest side of 50 gives 50 >> 5 = 1 and so 6 levels; a side of 3 gives 3 >>
    // 2 = 0 and so 2 levels; a 1-pixel side keeps 1 level.
    while (levels < 6 && (std::min(width, height) >> levels) > 0)
        ++levels;
    parameters.numresolution = levels;
    if (quality >= 100) {
        // Reversible 5/3 wavelet without rate limit: lossless.
        parameters.irreversible = 0;
        parameters.cp_disto_alloc = 1;
        parameters.tcp_rates[0] = 0;
    } else {
        // Quality q aims at a peak signal-to-noise ratio of 35 + (q - 70) / 2 dB
        // (70 -> 35 dB, 90 -> 45 dB, 99 -> 49.5 dB), never below 20 dB.
        parameters.irreversible = 1;
        parameters.cp_fixed_quality = 1;
        // For example, quality 80 targets 40 dB and 50 targets 25 dB, while 40 and below hit the
        // 20 dB floor.
        parameters.tcp_distoratio[0] = float(std::max(20.0, 35.0 + (quality - 70) * 0.5));
    }

    w.codec = opj_create_compress(format);
    // Set-up happens before the output file exists, so a refused parameter set leaves no temporary
    // file behind.
    if (!w.codec || !opj_setup_encoder(w.codec, &parameters, w.image)) {
        logMessage("%s: failed to setup encoder\n", caller);
        return 0;
    }
    opj_codec_set_threads(w.codec, openJpegThreads());

    // From here, every early return destroys file before w, which discards the temporary file and
    // leaves any existing target as it was.
    hdrOutputFile file(path);
    if (!file.open()) {
        logMessage("%s: cannot create '%s': %s\n", caller, qUtf8Printable(path),
                   qUtf8Printable(file.errorString()));
        return 0;
    }
    // OPJ_FALSE makes an output stream; its bytes go only through the three callbacks below, with
    // the file as user data and no free function.
    w.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    if (!w.stream) {
        logMessage("%s: failed to create stream\n", caller);
        return 0;
    }
    opj_stream_set_user_data(w.stream, &file, nullptr);
    opj_stream_set_write_function(w.stream, streamWrite);
    opj_stream_set_skip_function(w.stream, streamSkip);
    opj_stream_set_seek_function(w.stream, streamSeek);

    // Start, encode and end must run in this order, and all three must succeed before the file is
    // kept.
    if (!opj_start_compress(w.codec, w.image, w.stream) || !opj_encode(w.codec, w.stream) ||
        !opj_end_compress(w.codec, w.stream)) {
        logMessage("%s: failed to encode '%s'\n", caller, qUtf8Printable(path));
        return 0;
    }
    // The stream points at the file: drop it before the file is committed.
    opj_stream_destroy(w.stream);
    w.stream = nullptr;
    // ok() catches a write that failed inside a callback even if OpenJPEG carried on; only when it
    // holds is the temporary file synced and renamed over path.
    if (!file.ok() || !file.commit()) {
        logMessage("%s: failed to write '%s': %s\n", caller, qUtf8Printable(path),
                   qUtf8Printable(file.errorString()));
        return 0;
    }
    return 1;
}
