#include "formats/jpegreader.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace {

constexpr size_t inputChunk = 65536;

struct errorManager_t {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // The entropy decoder ran out of data it needed and filled in zeros.
    bool hitEnd = false;
    char lastText[JMSG_LENGTH_MAX] = {};
};

struct sourceManager_t {
    jpeg_source_mgr pub;
    QFile* file = nullptr;
    std::vector<JOCTET> buffer;
    // The file ended and an end marker was made up in its place; dryRow is
    // the row of blocks the decoder was at then (the scan's row count once a
    // scan is complete).
    bool dry = false;
    JDIMENSION dryRow = 0;
    JOCTET fakeEnd[2] = {0xFF, JPEG_EOI};
};

struct scansSeen_t {
    jpeg_progress_mgr pub;
    int lastScan = -1;
    // Bit c: component c came in a scan.
    unsigned components = 0;
};

extern "C" {

void jpegReaderErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<errorManager_t*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->lastText);
    std::longjmp(err->jump, 1);
}

// Warnings are counted by libjpeg as always; the one that says the data of a
// scan ended early is remembered. Nothing is printed.
void jpegReaderEmitMessage(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<errorManager_t*>(cinfo->err);
    if (level >= 0)
        return;
    ++cinfo->err->num_warnings;
    if (cinfo->err->msg_code == JWRN_HIT_MARKER && !err->hitEnd) {
        err->hitEnd = true;
        (*cinfo->err->format_message)(cinfo, err->lastText);
    }
}

void jpegReaderOutputMessage(j_common_ptr) {}

void jpegReaderInitSource(j_decompress_ptr) {}

boolean jpegReaderFillInput(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<sourceManager_t*>(cinfo->src);
    const qint64 n = src->file->read(reinterpret_cast<char*>(src->buffer.data()), qint64(src->buffer.size()));
    if (n <= 0) {
        // As libjpeg's own sources do: an end marker in place of the missing
        // data, so that the decoder ends instead of failing.
        if (!src->dry)
            src->dryRow = cinfo->input_iMCU_row;
        src->dry = true;
        src->pub.next_input_byte = src->fakeEnd;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    src->pub.next_input_byte = src->buffer.data();
    src->pub.bytes_in_buffer = size_t(n);
    return TRUE;
}

void jpegReaderSkipInput(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<sourceManager_t*>(cinfo->src);
    if (count <= 0)
        return;
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        jpegReaderFillInput(cinfo);
    }
    src->pub.next_input_byte += size_t(count);
    src->pub.bytes_in_buffer -= size_t(count);
}

void jpegReaderTermSource(j_decompress_ptr) {}

// Notes the components of each scan of a sequential file whose components
// come in scans of their own (called between rows and scans while libjpeg
// reads the whole file in).
void jpegReaderProgress(j_common_ptr common)
{
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* scans = reinterpret_cast<scansSeen_t*>(cinfo->progress);
    if (cinfo->input_scan_number == scans->lastScan)
        return;
    scans->lastScan = cinfo->input_scan_number;
    for (int i = 0; i < cinfo->comps_in_scan; ++i)
        scans->components |= 1u << cinfo->cur_comp_info[i]->component_index;
}

} // extern "C"

} // namespace

struct jpegPhotoReader::state_t {
    jpeg_decompress_struct cinfo;
    errorManager_t err;
    sourceManager_t src;
    scansSeen_t scans;
    bool created = false;
    bool headerRead = false;
};

jpegPhotoReader::jpegPhotoReader(const QString& path) : d(new state_t), file(path)
{
    std::memset(&d->cinfo, 0, sizeof(d->cinfo));
}

jpegPhotoReader::~jpegPhotoReader()
{
    if (d->created)
        jpeg_destroy_decompress(&d->cinfo);
}

bool jpegPhotoReader::open(int scaleNum)
{
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    jpeg_decompress_struct* cinfo = &d->cinfo;
    cinfo->err = jpeg_std_error(&d->err.pub);
    d->err.pub.error_exit = jpegReaderErrorExit;
    d->err.pub.emit_message = jpegReaderEmitMessage;
    d->err.pub.output_message = jpegReaderOutputMessage;
    if (setjmp(d->err.jump)) {
        error = QString::fromLocal8Bit(d->err.lastText);
        return false;
    }
    jpeg_create_decompress(cinfo);
    d->created = true;
    d->src.file = &file;
    d->src.buffer.resize(inputChunk);
    d->src.pub.init_source = jpegReaderInitSource;
    d->src.pub.fill_input_buffer = jpegReaderFillInput;
    d->src.pub.skip_input_data = jpegReaderSkipInput;
    d->src.pub.resync_to_restart = jpeg_resync_to_restart;
    d->src.pub.term_source = jpegReaderTermSource;
    d->src.pub.bytes_in_buffer = 0;
    d->src.pub.next_input_byte = nullptr;
    cinfo->src = &d->src.pub;
    jpeg_read_header(cinfo, TRUE);
    // A sequential file whose first scan lacks some components brings them
    // in later scans: which of them came is noted as libjpeg reads them.
    if (!cinfo->progressive_mode && cinfo->comps_in_scan < cinfo->num_components) {
        d->scans.pub.progress_monitor = jpegReaderProgress;
        cinfo->progress = &d->scans.pub;
        jpegReaderProgress(reinterpret_cast<j_common_ptr>(cinfo));
    } else {
        d->scans.components = (1u << cinfo->num_components) - 1;
    }
    cinfo->scale_num = unsigned(std::clamp(scaleNum, 1, 8));
    cinfo->scale_denom = 8;
    jpeg_calc_output_dimensions(cinfo);
    if (cinfo->output_components != 1 && cinfo->output_components != 3 && cinfo->output_components != 4) {
        error = QStringLiteral("unsupported number of components: %1").arg(cinfo->output_components);
        return false;
    }
    d->headerRead = true;
    return true;
}

bool jpegPhotoReader::setScale(int scaleNum)
{
    if (!d->headerRead)
        return false;
    if (setjmp(d->err.jump)) {
        error = QString::fromLocal8Bit(d->err.lastText);
        d->headerRead = false;
        return false;
    }
    d->cinfo.scale_num = unsigned(std::clamp(scaleNum, 1, 8));
    d->cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&d->cinfo);
    return true;
}

int jpegPhotoReader::width() const { return d->headerRead ? int(d->cinfo.output_width) : 0; }
int jpegPhotoReader::height() const { return d->headerRead ? int(d->cinfo.output_height) : 0; }
int jpegPhotoReader::components() const { return d->headerRead && d->cinfo.output_components == 1 ? 1 : 3; }

jpegReadResult jpegPhotoReader::readRows(const std::function<void(int, const uint8_t*)>& sink)
{
    if (!d->headerRead)
        return jpegReadResult::failed;
    jpeg_decompress_struct* cinfo = &d->cinfo;
    // The one sample buffer the sink reads (CMYK rows are turned into RGB).
    std::vector<uint8_t> rgb(size_t(cinfo->output_width) * 3);
    if (setjmp(d->err.jump)) {
        error = QString::fromLocal8Bit(d->err.lastText);
        return jpegReadResult::failed;
    }
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                  cinfo->output_width * cinfo->output_components, 1);
    jpeg_start_decompress(cinfo);
    // Files whose components come in several scans are read whole here. When
    // the file ran dry, a progressive one lacks scans if some coefficient is
    // not refined to its last bit, a sequential one if some component came
    // in no scan.
    bool scansMissing = d->src.dry && d->scans.components != (1u << cinfo->num_components) - 1;
    if (cinfo->progressive_mode && d->src.dry && cinfo->coef_bits != nullptr)
        for (int c = 0; c < cinfo->num_components && !scansMissing; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (cinfo->coef_bits[c][k] != 0) {
                    scansMissing = true;
                    break;
                }
    const int w = int(cinfo->output_width);
    const bool cmyk = cinfo->out_color_space == JCS_CMYK;
    while (cinfo->output_scanline < cinfo->output_height) {
        const int y = int(cinfo->output_scanline);
        jpeg_read_scanlines(cinfo, rows, 1);
        if (cmyk) {
            const uint8_t* in = rows[0];
            for (int x = 0; x < w; ++x, in += 4) {
                const int k = in[3];
                rgb[size_t(x) * 3] = uint8_t(k * in[0] / 255);
                rgb[size_t(x) * 3 + 1] = uint8_t(k * in[1] / 255);
                rgb[size_t(x) * 3 + 2] = uint8_t(k * in[2] / 255);
            }
            sink(y, rgb.data());
        } else {
            sink(y, rows[0]);
        }
    }
    jpeg_finish_decompress(cinfo);
    if (d->err.hitEnd) {
        error = QString::fromLocal8Bit(d->err.lastText);
        return jpegReadResult::cutShort;
    }
    if (!d->src.dry)
        return jpegReadResult::ok;
    if (scansMissing) {
        error = QStringLiteral("the file ended before its last scan");
        return jpegReadResult::cutShort;
    }
    // Arithmetic-coded data may end before its last blocks (the coder leaves
    // out trailing zeros, and the decoder supplies them without a word), so
    // the decoder cannot tell missing data. A whole file runs dry in the last
    // row of blocks of its last scan at the earliest; one that ran dry in an
    // earlier row was cut short.
    if (cinfo->arith_code && d->src.dryRow + 1 < cinfo->total_iMCU_rows) {
        cinfo->err->msg_code = JWRN_HIT_MARKER;
        (*cinfo->err->format_message)(reinterpret_cast<j_common_ptr>(cinfo), d->err.lastText);
        error = QString::fromLocal8Bit(d->err.lastText);
        return jpegReadResult::cutShort;
    }
    return jpegReadResult::ok;
}

jpegHeaders_t walkJpegHeaders(QIODevice& file)
{
    jpegHeaders_t h;
    auto endsAt = [&h](jpegHeaders_t::state_t state, int marker = 0) {
        h.state = state;
        h.marker = marker;
        return h;
    };
    const qint64 size = file.size();
    if (!file.seek(2))
        return endsAt(jpegHeaders_t::endsBetween);
    bool frameSeen = false;
    char c = 0;
    for (;;) {
        // The next marker: whatever is not 0xFF is skipped, then fill bytes;
        // 0xFF 0x00 is no marker.
        do {
            if (!file.getChar(&c))
                return endsAt(jpegHeaders_t::endsBetween);
        } while (uchar(c) != 0xFF);
        do {
            if (!file.getChar(&c))
                return endsAt(jpegHeaders_t::endsBetween);
        } while (uchar(c) == 0xFF);
        const int marker = uchar(c);
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        if (marker == 0xD9)
            return endsAt(jpegHeaders_t::endMarkerFirst);
        if (marker == 0xDA && !frameSeen)
            return endsAt(jpegHeaders_t::scanWithoutFrame);
        char length[2];
        if (file.read(length, 2) != 2)
            return endsAt(jpegHeaders_t::endsInside, marker);
        // A length below 2 skips nothing, as in libjpeg.
        const qint64 rest = std::max<qint64>(0, ((qint64(uchar(length[0])) << 8) | uchar(length[1])) - 2);
        if (file.pos() + rest > size)
            return endsAt(jpegHeaders_t::endsInside, marker);
        if (marker == 0xDA)
            return h;
        // A frame header (not DHT, JPG or DAC, which share its range).
        frameSeen = frameSeen || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC);
        if (!file.seek(file.pos() + rest))
            return endsAt(jpegHeaders_t::endsInside, marker);
    }
}

jpegReadResult readJPEG16(const QString& path, uint16_t* out, int w, int h, bool scaleToSize, QString* why)
{
    jpegPhotoReader reader(path);
    auto store = [&](jpegReadResult r) {
        if (why)
            *why = reader.errorText();
        return r;
    };
    if (!reader.open())
        return store(jpegReadResult::failed);
    const int fw = reader.width();
    const int fh = reader.height();
    auto put = [out, w](int y, const uint8_t* src, int comps, int cols) {
        uint16_t* row = out + size_t(y) * w * 3;
        if (comps == 3)
            for (int x = 0; x < cols * 3; ++x)
                row[x] = uint16_t(src[x] * 257);
        else
            for (int x = 0; x < cols; ++x)
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint16_t(src[x] * 257);
        if (cols < w)
            std::memset(row + size_t(cols) * 3, 0, size_t(w - cols) * 6);
    };
    auto clearFrom = [out, w, h](int y0) {
        for (int y = std::max(0, y0); y < h; ++y)
            std::memset(out + size_t(y) * w * 3, 0, size_t(w) * 6);
    };

    if (!scaleToSize) {
        // Straight into the photo's rows: its top-left w x h part, rows and
        // columns the file lacks black. Every row is decoded all the same,
        // so that a file cut short below the part is told as well.
        const int comps = reader.components();
        const int cols = std::min(w, fw);
        const jpegReadResult r = reader.readRows([&](int y, const uint8_t* src) {
            if (y < h)
                put(y, src, comps, cols);
        });
        clearFrom(fh);
        return store(r);
    }

    // The toolkit's choice of libjpeg scale (the smallest eighth that is not
    // below the wanted size), then its smooth scale to w x h.
    const double f = std::min(double(fw) / w, double(fh) / h);
    if (!reader.setScale(std::clamp(int(std::ceil(8.0 / f)), 1, 8)))
        return store(jpegReadResult::failed);
    const bool grey = reader.components() == 1;
    QImage image(reader.width(), reader.height(), grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (image.isNull())
        return store(jpegReadResult::failed);
    const jpegReadResult r = reader.readRows([&](int y, const uint8_t* src) {
        uchar* line = image.scanLine(y);
        if (grey) {
            std::memcpy(line, src, size_t(image.width()));
            return;
        }
        QRgb* px = reinterpret_cast<QRgb*>(line);
        for (int x = 0; x < image.width(); ++x)
            px[x] = qRgb(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
    });
    if (r != jpegReadResult::ok)
        return store(r);
    if (image.size() != QSize(w, h))
        image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const bool rgb32 = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                       || image.format() == QImage::Format_ARGB32_Premultiplied;
    if (!rgb32 && image.format() != QImage::Format_Grayscale8)
        image = image.convertToFormat(QImage::Format_RGB32);
    const int cols = std::min(w, image.width());
    std::vector<uint8_t> rgb(size_t(cols) * 3);
    for (int y = 0; y < std::min(h, image.height()); ++y) {
        if (image.format() == QImage::Format_Grayscale8) {
            put(y, image.constScanLine(y), 1, cols);
            continue;
        }
        const QRgb* px = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < cols; ++x) {
            rgb[size_t(x) * 3] = uint8_t(qRed(px[x]));
            rgb[size_t(x) * 3 + 1] = uint8_t(qGreen(px[x]));
            rgb[size_t(x) * 3 + 2] = uint8_t(qBlue(px[x]));
        }
        put(y, rgb.data(), 3, cols);
    }
    clearFrom(image.height());
    return store(jpegReadResult::ok);
}
