#include "platform/heif.h"

#include <QFile>
#include <QImage>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The lambda runs only on the first call, and static initialisation is thread-safe, so heif_init
// is called once per process with no matching deinit.
void initHeifOnce()
{
    // Reference-counted by libheif; kept for the whole run.
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

// These deleters let unique_ptr release each libheif object on every early return.
struct contextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct handleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct imageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct optionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using contextPtr = std::unique_ptr<heif_context, contextDeleter>;
using handlePtr = std::unique_ptr<heif_image_handle, handleDeleter>;
using imagePtr = std::unique_ptr<heif_image, imageDeleter>;

// Only HEIF containers (".hevc" elementary streams are not) whose codec has a
// decoder in this libheif build.
bool decodableContainer(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first 64 bytes are examined. Fewer than 12 cannot hold a box size, the "ftyp" type
    // and the main brand, so such files are refused.
    const QByteArray head = file.read(64);
    if (head.size() < 12)
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(head.constData());
    if (heif_check_filetype(data, head.size()) != heif_filetype_yes_supported)
        return false;
    const heif_brand2 brand = heif_read_main_brand(data, head.size());
    heif_compression_format format = heif_compression_undefined;
    // AV1 and HEVC brands name their codec, and only those codecs are checked against the decoders
    // built into libheif.
    if (brand == heif_fourcc_to_brand("avif") || brand == heif_fourcc_to_brand("avis"))
        format = heif_compression_AV1;
    else if (brand == heif_fourcc_to_brand("heic") || brand == heif_fourcc_to_brand("heix") ||
             brand == heif_fourcc_to_brand("heim") || brand == heif_fourcc_to_brand("heis") ||
             brand == heif_fourcc_to_brand("hevc") || brand == heif_fourcc_to_brand("hevx") ||
             brand == heif_fourcc_to_brand("hevm") || brand == heif_fourcc_to_brand("hevs"))
        format = heif_compression_HEVC;
    // Generic brands ("mif1") name no codec: the decode itself reports a missing decoder.
    return format == heif_compression_undefined || heif_have_decoder_for_format(format);
}

bool openPrimary(const QString& path, contextPtr& context, handlePtr& handle)
{
    initHeifOnce();
    if (!decodableContainer(path))
        return false;
    // The context is allocated only after the header check passes, so other file types never reach
    // libheif's reader.
    context.reset(heif_context_alloc());
    if (!context)
        return false;
    // libheif takes a C path, so the name is converted to the local 8-bit encoding.
    const QByteArray name = path.toLocal8Bit();
    if (heif_context_read_from_file(context.get(), name.constData(), nullptr).code != heif_error_Ok)
        return false;
    heif_image_handle* h = nullptr;
    // The handle is stored only on success. After a false return, context may still hold an
    // allocated context, which its owner frees.
    if (heif_context_get_primary_image_handle(context.get(), &h).code != heif_error_Ok || !h)
        return false;
    handle.reset(h);
    return true;
}

// Decodes to interleaved RGB: 8 bits for 8-bit images (or when asked), else
// 16-bit little-endian words holding `bits` significant bits.
imagePtr decodeInterleaved(const heif_image_handle* handle, bool force8bit)
{
    // Deep output is chosen from the luma depth. A 10-bit image without force8bit decodes to
    // RRGGBB_LE; an 8-bit image, or any image with force8bit, decodes to plain RGB.
    const bool high = !force8bit && heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    std::unique_ptr<heif_decoding_options, optionsDeleter> options(heif_decoding_options_alloc());
    // A null options pointer skips the 8-bit request and passes libheif its defaults.
    if (options && force8bit)
        options->convert_hdr_to_8bit = 1;
    heif_image* img = nullptr;
    const heif_error err = heif_decode_image(handle, &img, heif_colorspace_RGB,
                                             high ? heif_chroma_interleaved_RRGGBB_LE
                                                  : heif_chroma_interleaved_RGB,
                                             options.get());
    // A failed decode may still hand back an image, which is released here so it is not lost.
    if (err.code != heif_error_Ok) {
        if (img)
            heif_image_release(img);
        return nullptr;
    }
    return imagePtr(img);
}

} // namespace

bool imageIOReadInfo(const QString& path, int* width, int* height, int* bitsPerComponent)
{
    contextPtr context;
    handlePtr handle;
    if (!openPrimary(path, context, handle))
        return false;
    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    // Non-positive sizes are refused, and the outputs are left untouched on any failure.
    if (w <= 0 || h <= 0)
        return false;
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (bitsPerComponent)
        *bitsPerComponent = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8 ? 16 : 8;
    return true;
}

bool imageIODecodeRGB(const QString& path, int width, int height, uint16_t* rgb)
{
    if (!rgb || width <= 0 || height <= 0)
        return false;
    contextPtr context;
    handlePtr handle;
    if (!openPrimary(path, context, handle))
        return false;
    imagePtr img = decodeInterleaved(handle.get(), false);
    if (!img)
        return false;
    // The caller sized rgb from width and height, so a decoded image of any other size is refused
    // instead of written.
    if (heif_image_get_width(img.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(img.get(), heif_channel_interleaved) != height)
        return false;
    const int bits = heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    if (!plane || bits < 1 || bits > 16)
        return false;
    // Left-aligns each sample to 16 bits. For 10 bits the shift is 6, so 1023 becomes 65472. For 8
    // bits the shift is 8, so 255 becomes 65280.
    const int shift = 16 - bits;
    for (int y = 0; y < height; ++y) {
        // Source rows are stepped by stride, which can exceed the row's data; output rows are
        // packed at width*3 samples.
        const uint8_t* row = plane + size_t(y) * size_t(stride);
        uint16_t* out = rgb + size_t(y) * size_t(width) * 3;
        if (bits <= 8) {
            for (int i = 0; i < width * 3; ++i)
                out[i] = uint16_t(row[i] << shift);
        } else {
            for (int i = 0; i < width * 3; ++i) {
                // Each deep sample is two bytes, low byte first.
                const unsigned v = unsigned(row[2 * i]) | (unsigned(row[2 * i + 1]) << 8);
                out[i] = uint16_t(v << shift);
            }
        }
    }
    return true;
}

bool imageIOMakeThumbnail(const QString& path, int maxSide, QImage* thumbnail)
{
    if (!thumbnail || maxSide < 1)
        return false;
    contextPtr context;
    handlePtr primary;
    if (!openPrimary(path, context, primary))
        return false;
    handlePtr source;
    // Only the first listed thumbnail is tried. If fetching it fails, source stays empty and the
    // primary image is used.
    if (heif_image_handle_get_number_of_thumbnails(primary.get()) > 0) {
        heif_item_id id = 0;
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), &id, 1) == 1 &&
            heif_image_handle_get_thumbnail(primary.get(), id, &t).code == heif_error_Ok && t)
            source.reset(t);
    }
    // Decoding is forced to 8 bits so the packing loop below can read one byte per channel.
    imagePtr img = decodeInterleaved(source ? source.get() : primary.get(), true);
    if (!img && source) // a broken thumbnail: fall back to the primary image
        img = decodeInterleaved(primary.get(), true);
    if (!img)
        return false;
    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    // The 8-bit check guards the one-byte-per-channel reads.
    if (!plane || w <= 0 || h <= 0 ||
        heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved) != 8)
        return false;
    QImage image(w, h, QImage::Format_ARGB32);
    if (image.isNull())
        return false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = plane + size_t(y) * size_t(stride);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            out[x] = qRgba(in[3 * x], in[3 * x + 1], in[3 * x + 2], 255);
    }
    // Example with maxSide 512: 4000x3000 gives f = 0.128, tw = int(512.5) = 512 and th =
    // int(384.5) = 384. Clamping to 1..maxSide keeps very thin images at least one pixel wide.
    if (std::max(w, h) > maxSide) {
        const double f = double(maxSide) / std::max(w, h);
        const int tw = std::max(1, std::min(maxSide, int(w * f + 0.5)));
        const int th = std::max(1, std::min(maxSide, int(h * f + 0.5)));
        // The scaled image is converted back so the result is always ARGB32.
        image = image.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32);
    }
    *thumbnail = image;
    return true;
}

// Only the primary image is exposed, so imageCount is always 1.
int getImageIOinfo(imageLoader* /*loader*/, const QString& path, int* width, int* height, int* bitsPerComponent,
                   int* imageCount)
{
    if (!imageIOReadInfo(path, width, height, bitsPerComponent))
        return 0;
    if (imageCount)
        *imageCount = 1;
    return 1;
}

int loadImageIO(imageLoader* /*loader*/, const QString& path, int width, int height, uint16_t* rgb,
                exifInfo_t* /*info*/, int imageIndex)
{
    // Any non-negative index decodes the same primary image.
    if (imageIndex < 0)
        return -1;
    return imageIODecodeRGB(path, width, height, rgb) ? 0 : -1;
}

// Numbering starts at 1. The result is a new heap QImage that the caller must delete.
bool getImageIOthumbnail(imageLoader* /*loader*/, const QString& path, QImage** out, int imageNumber)
{
    if (!out || imageNumber < 1)
        return false;
    QImage thumbnail;
    if (!imageIOMakeThumbnail(path, 512, &thumbnail))
        return false;
    *out = new QImage(thumbnail);
    return true;
}
