/*
 * Saves and loads project files. writeProjectFile first writes a zeroed header area, then each
 * blob in turn through a blobWriter, which records each blob's start in the header: compressed
 * photos, metadata carriers, the ghost mask, layer masks and settings, strip values and the HDR
 * image. Only at the end does it seek back, write the encoded header and commit the temporary
 * file. On the read side, projectFileSize supplies the size that readProjectHeader needs to decode
 * versions 1 to 4, convert them step by step to the version-4 layout and reject any out-of-range
 * size, count, name or offset. readProjectBlob and readProjectSettingsBlob check each offset
 * against the file size again before they seek. The shared failAfterBlobs counter lets tests make
 * the writer fail after a chosen number of blobs.
 */
#include "presets/projectio.h"

#include "core/chunks.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/threadcount.h"
#include "presets/atomicfile.h"
#include "presets/settingsfile.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A negative value means no limit. allowed() reads it before every blob, so a test can set it from
// another thread before a save starts.
std::atomic<int> failAfterBlobs{-1};

const char* const projectMagic = "Brivalo 3 project";

// Writes v little-endian whatever the host order: byte i holds bits 8i to 8i+7. For example,
// 0x0102 is stored as 02 01 followed by six zero bytes.
void storeU64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

// The inverse of storeU64: the little-endian bytes are rebuilt into a host-order value.
uint64_t loadU64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Appends blobs one after another to a file that is already positioned at projectFirstBlobOffset.
// offset mirrors the file position, so each successful call can report where its blob starts. A
// failed call leaves offset and blobs unchanged, and the save is then abandoned.
class blobWriter {
public:
    // A thread count of zero or less falls back to getThreadCount().
    blobWriter(FILE* f, int threads) : file(f), threads(threads > 0 ? threads : getThreadCount()) {}
    // The next blob may be written (test hook).
    bool allowed()
    {
        // With a limit of 2, the first two blobs pass and the third call returns false before
        // anything is written.
        const int limit = failAfterBlobs.load();
        return limit < 0 || blobs < limit;
    }
    bool compressed(const void* data, uint64_t size, bool progress, uint64_t* at)
    {
        if (!allowed())
            return false;
        uint64_t written = 0;
        // written receives the compressed length, which is what advances offset, not the
        // uncompressed size.
        if (!writeCompressedDataThreads(file, data, size, &written, progress, threads))
            return false;
        *at = offset;
        // The blob's start is reported before offset moves past it.
        offset += written;
        ++blobs;
        return true;
    }
    // Writes an 8-byte little-endian length followed by the raw bytes, the layout that
    // readProjectSettingsBlob expects. A 100-byte blob at offset X puts the next blob at X + 108.
    // An empty array writes only the prefix.
    bool sized(const QByteArray& bytes, uint64_t* at)
    {
        if (!allowed())
            return false;
        unsigned char head[8];
        storeU64(head, uint64_t(bytes.size()));
        if (fwrite(head, 1, 8, file) != 8)
            return false;
        if (!bytes.isEmpty() && fwrite(bytes.constData(), 1, size_t(bytes.size()), file) != size_t(bytes.size()))
            return false;
        *at = offset;
        offset += uint64_t(bytes.size()) + 8;
        ++blobs;
        return true;
    }
    FILE* file;
    int threads;
    uint64_t offset = uint64_t(projectFirstBlobOffset);
    int blobs = 0;
};

// Catches C0 controls below 0x20, DEL, and any other character in the Unicode control category,
// such as the C1 range.
bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control;
}

// Every non-zero offset lies after the version's header and inside the file.
bool offsetOk(uint64_t offset, int64_t headerBytes, int64_t fileSize)
{
    // For example, with a 1000-byte header and a 5000-byte file, offsets from 1000 to 4999 pass.
    // Only the blob's start is checked here; its end is checked by the blob readers.
    return offset == 0 || (offset >= uint64_t(headerBytes) && offset < uint64_t(fileSize));
}

// Each field is bounded so that later allocations such as width × height × 3 stay finite and every
// name field is terminated. Offsets in all array entries are checked whatever the slot counts say.
bool headerValuesOk(const project_header_ver_4_t& h, int64_t headerBytes, int64_t fileSize)
{
    if (h.chunkSize <= 0)
        return false;
    // Capping each side at projectMaxSide keeps width × height below 2^32, so the uint64 sizes
    // derived from it cannot overflow.
    if (h.width <= 0 || h.height <= 0 || h.width > projectMaxSide || h.height > projectMaxSide)
        return false;
    if (h.ghostMaskWidth < 0 || h.ghostMaskHeight < 0 || h.ghostMaskWidth > projectMaxSide
        || h.ghostMaskHeight > projectMaxSide)
        return false;
    if (h.bytesPerSample < 1 || h.bytesPerSample > 4)
        return false;
    if (h.photoSlotCount > projectPhotoSlotsVer4 || h.layerSlotCount > projectLayerSlots)
        return false;
    for (int i = 0; i < projectPhotoSlotsVer4; ++i) {
        // A name that fills all 256 bytes without a terminating NUL is refused, so later strnlen
        // and UTF-8 reads stay inside the field.
        if (strnlen(h.photoNames[i], 256) >= 256)
            return false;
        if (!offsetOk(h.photoOffsets[i], headerBytes, fileSize))
            return false;
    }
    for (int i = 0; i <= projectPhotoSlotsVer4; ++i)
        if (!offsetOk(h.exifOffsets[i], headerBytes, fileSize))
            return false;
    for (int j = 0; j < projectLayerSlots; ++j) {
        if (strnlen(h.layerNames[j], 32) >= 32)
            return false;
        if (!offsetOk(h.layerMaskOffsets[j], headerBytes, fileSize)
            || !offsetOk(h.layerSettingsOffsets[j], headerBytes, fileSize))
            return false;
    }
    return offsetOk(h.ghostMaskOffset, headerBytes, fileSize) && offsetOk(h.hdrOffset, headerBytes, fileSize);
}

// Numbers that are not finite read as absent: the field takes its default.
void keepFinite(double* value, double fallback, const char* what, int index)
{
    if (std::isfinite(*value))
        return;
    logMessage("%s: %s %d is not a finite number, %g used\n", "loadProjectSlot", what, index, fallback);
    *value = fallback;
}

// The HDR values are held in the header as 8 raw bytes. They are copied into a double to be
// tested, and the fallback is copied back in host byte order.
void keepFiniteBytes(uint8_t bytes[8], double fallback, const char* what)
{
    double v;
    std::memcpy(&v, bytes, 8);
    if (std::isfinite(v))
        return;
    logMessage("%s: %s is not a finite number, %g used\n", "loadProjectSlot", what, fallback);
    v = fallback;
    std::memcpy(bytes, &v, 8);
}

void finiteHeaderValues(project_header_ver_4_t* h)
{
    // A bad photo EV becomes 0 and a bad layer opacity becomes 1.
    for (int i = 0; i < projectPhotoSlotsVer4; ++i)
        keepFinite(&h->photoEVs[i], 0.0, "photo EV", i);
    for (int j = 0; j < projectLayerSlots; ++j)
        keepFinite(&h->layerOpacities[j], 1.0, "layer opacity", j);
    // The HDR image's median and local-contrast correction; the defaults are
    // those of an HDR generated without preprocessing.
    keepFiniteBytes(h->hdrValueA, 0.4, "HDR median");
    keepFiniteBytes(h->hdrValueB, 1.0, "HDR correction");
}

// A short read, whether from end of file or an error, returns false.
bool readExactly(FILE* file, void* dest, size_t size)
{
    return fread(dest, 1, size, file) == size;
}

} // namespace

// A field-by-field copy of the panel options into the header. options1 is set to 1 on every write
// whatever the options hold.
void setProjectOptions(project_header_ver_4_t* h, const projectOptions_t& o)
{
    h->evSource = o.evSource;
    h->autoAlign = o.autoAlign;
    h->mergeMethod = o.mergeMethod;
    h->selectivity = o.selectivity;
    h->smartMergeStrength = o.smartMergeStrength;
    h->ghostRemoval = o.ghostRemoval;
    h->options1 = 1;
    h->noiseFilter = o.noiseFilter;
    h->noiseStrength = o.noiseStrength;
    h->noiseSoftness = o.noiseSoftness;
    h->noiseColors = o.noiseColors;
    h->panorama = o.panorama;
    h->lensCorrectionKind = o.lensCorrectionKind;
    h->haloReduction = o.haloReduction;
    h->defringe = o.defringe;
    h->rejectBrightest = o.rejectBrightest;
    h->rejectDarkest = o.rejectDarkest;
}

// The inverse of setProjectOptions; options1 is not carried back.
projectOptions_t projectOptionsOf(const project_header_ver_4_t& h)
{
    projectOptions_t o;
    o.evSource = h.evSource;
    o.autoAlign = h.autoAlign;
    o.mergeMethod = h.mergeMethod;
    o.selectivity = h.selectivity;
    o.smartMergeStrength = h.smartMergeStrength;
    o.ghostRemoval = h.ghostRemoval;
    o.noiseFilter = h.noiseFilter;
    o.noiseStrength = h.noiseStrength;
    o.noiseSoftness = h.noiseSoftness;
    o.noiseColors = h.noiseColors;
    o.panorama = h.panorama;
    o.lensCorrectionKind = h.lensCorrectionKind;
    o.haloReduction = h.haloReduction;
    o.defringe = h.defringe;
    o.rejectBrightest = h.rejectBrightest;
    o.rejectDarkest = h.rejectDarkest;
    return o;
}

// Callers pass 255 and 31 for fields of 256 and 32 bytes, so the zeroed header keeps a terminating
// NUL after each name.
QByteArray projectStoredName(const QString& name, int maxBytes, bool stripBvpx)
{
    QString n = name;
    if (stripBvpx && n.endsWith(QLatin1String("-bvpx")))
        n.chop(5);
    QByteArray bytes = n.toUtf8();
    if (bytes.size() > maxBytes) {
        // A UTF-8 continuation byte has the form 10xxxxxx. Stepping back while bytes[cut] is one
        // makes the cut fall on a lead byte. For example, "abé" is 61 62 C3 A9; with maxBytes 3,
        // bytes[3] is A9, so cut becomes 2 and the result is "ab".
        int cut = maxBytes;
        // Never split a multi-byte character.
        while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    return bytes;
}

// Reads at most fieldSize bytes even without a terminator and keeps only the text after the last
// '/' or '\\'.
QString projectSafePhotoName(const char* field, int fieldSize)
{
    const QString raw = QString::fromUtf8(field, int(strnlen(field, size_t(fieldSize))));
    // When neither separator is present, max(-1, -1) + 1 is 0 and the whole name is kept.
    // "dir\\a/b.tif" becomes "b.tif".
    QString name = raw.mid(std::max(raw.lastIndexOf('/'), raw.lastIndexOf('\\')) + 1);
    QString clean;
    for (QChar c : name)
        if (!isControl(c))
            clean.append(c);
    // Names that would refer to the current or parent folder are refused, like an empty result.
    if (clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QString();
    return clean;
}

// Takes effect for every blob written after the call; -1 switches the hook off again.
void setProjectWriteFailureForTests(int afterBlobs)
{
    failAfterBlobs.store(afterBlobs);
}

bool writeProjectFile(const projectSaveSnapshot_t& s)
{
    const char* fn = "doSaveProject";
    // Zero sizes are refused before any temporary file is created.
    if (s.width <= 0 || s.height <= 0)
        return false;
    project_header_ver_4_t h;
    // Zeroing makes every unused offset 0, which readers take as absent, and terminates every name
    // field.
    std::memset(static_cast<void*>(&h), 0, sizeof(h));
    std::strncpy(h.magic, projectMagic, sizeof(h.magic));
    h.version = 4;
    h.headerSize = projectHeaderVer4Size;
    h.chunkSize = projectChunkSize;
    h.photoSlotCount = projectPhotoSlotsVer4;
    h.layerSlotCount = projectLayerSlots;
    h.width = s.width;
    h.height = s.height;
    h.bytesPerSample = 2;
    h.hdrNotStored = 0;
    // Ghost-mask sizes are recorded only when photos are embedded. projectLoadRequests takes a
    // non-zero ghostMaskWidth as its embedded flag.
    if (s.embedPhotos) {
        h.ghostMaskWidth = s.ghostMaskWidth;
        h.ghostMaskHeight = s.ghostMaskHeight;
    }

    // Nothing reaches fileName until out.commit() at the very end.
    atomicFile out(s.fileName);
    if (!out.open()) {
        logMessage("%s: cannot create a temporary file for %s\n", fn, s.fileName.toUtf8().constData());
        return false;
    }
    logMessage("Saving project: %s\n", s.fileName.toUtf8().constData());

    // The header's room, zeros up to the first blob; the header comes last.
    {
        // The zero area must be exactly the length blobWriter starts counting from, or every
        // recorded offset would be wrong.
        std::vector<unsigned char> zeros(size_t(projectFirstBlobOffset), 0);
        if (fwrite(zeros.data(), 1, zeros.size(), out.file) != zeros.size()) {
            logMessage("fwrite failed\n");
            return false;
        }
    }
    blobWriter w(out.file, s.threads);
    // Computed in 64 bits because width × height can exceed int range, for example 65535 × 65535.
    const uint64_t pixels = uint64_t(s.width) * uint64_t(s.height);

    // Photos beyond the header's slot count are not saved.
    const int photoCount = std::min(int(s.photos.size()), projectPhotoSlotsVer4);
    const bool hdrStored = s.embedHdr && s.hdrImage;
    const bool stale = hdrStored && s.hdrStale;
    std::unique_ptr<uint16_t[]> buffer;
    if (photoCount > 0) {
        // One buffer is reused for every photo. The nothrow form lets an allocation failure be
        // logged and returned instead of thrown.
        buffer.reset(new (std::nothrow) uint16_t[size_t(pixels) * 3]);
        if (!buffer) {
            logMessage("%s: memory allocation failed\n", fn);
            return false;
        }
    }
    for (int i = 0; i < photoCount; ++i) {
        const projectSavePhoto_t& photo = s.photos[i];
        // Only the file name is stored, with its "-bvpx" suffix removed.
        const QByteArray name = projectStoredName(getFileName(photo.path), 255, true);
        std::memcpy(h.photoNames[i], name.constData(), size_t(name.size()));

        uint16_t* samples = buffer.get();
        const size_t count = size_t(pixels) * 3;
        if (s.embedPhotos) {
            if (!s.readPhoto || !s.readPhoto(i, samples)) {
                logMessage("%s: Cannot read temp file\n", fn);
                return false;
            }
            // Keeps the top 12 or 10 bits of each sample. For example, 0x1234 becomes 0x1230 with
            // 0xFFF0 and 0x1200 with 0xFFC0.
            const uint16_t mask = photo.fineQuantisation ? 0xFFF0 : 0xFFC0;
            for (size_t k = 0; k < count; ++k)
                samples[k] &= mask;
        } else {
            // Without embedding, an all-zero image is still written, so every used slot has a
            // photo blob.
            std::memset(samples, 0, count * sizeof(uint16_t));
        }
        if (!w.compressed(samples, count * sizeof(uint16_t), s.progress, &h.photoOffsets[i])) {
            logMessage("%s: Cannot write image data\n", fn);
            return false;
        }

        // The carrier is read, closed and deleted before its bytes are written, so it is gone even
        // if the write then fails. A carrier that cannot be opened is skipped and leaves
        // exifOffsets[i] at zero.
        if (!photo.carrierPath.isEmpty()) {
            QFile carrier(photo.carrierPath);
            if (carrier.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = carrier.readAll();
                carrier.close();
                carrier.remove();
                if (!w.sized(bytes, &h.exifOffsets[i])) {
                    logMessage("fwrite failed\n");
                    return false;
                }
            }
        }
        // With a stale embedded HDR, the header keeps the EVs the image was merged from, and the
        // strip's own EVs go into the strip blob below.
        h.photoEVs[i] = stale ? photo.mergedEV : photo.ev;
        // Maps any int, including negatives, into 1..200. For example, -1 gives ((-1) + 200) % 200
        // + 1 = 200, 0 gives 1 and 205 gives 6.
        h.photoIds[i] = ((photo.id % 200) + 200) % 200 + 1;
    }

    // The mask holds one byte per mask pixel, so its uncompressed size is ghostMaskWidth ×
    // ghostMaskHeight.
    if (s.options.ghostRemoval && s.embedPhotos && s.ghostMask && s.ghostMaskWidth > 0 && s.ghostMaskHeight > 0) {
        const uint64_t size = uint64_t(s.ghostMaskWidth) * uint64_t(s.ghostMaskHeight);
        if (!w.compressed(s.ghostMask, size, false, &h.ghostMaskOffset)) {
            logMessage("%s: Cannot ghost mask data\n", fn);
            return false;
        }
    }

    setProjectOptions(&h, s.options);

    for (int j = 0; j < projectLayerSlots; ++j) {
        const projectSaveLayer_t& layer = s.layers[j];
        // Layer 0 is always stored; the other layers are stored only when in use.
        if (j > 0 && !layer.inUse)
            continue;
        // Only layers above 0 carry a name and a width × height byte mask, and a missing mask
        // makes the save fail.
        if (j > 0) {
            const QByteArray name = projectStoredName(layer.name, 31, false);
            std::memcpy(h.layerNames[j], name.constData(), size_t(name.size()));
            if (!layer.mask || !w.compressed(layer.mask, pixels, false, &h.layerMaskOffsets[j])) {
                logMessage("%s: Cannot write layer data\n", fn);
                return false;
            }
        }
        h.layerOpacities[j] = layer.opacity;
        // Each layer's settings are stored as the XML bytes of settingsFileBytes behind a length
        // prefix.
        if (!w.sized(settingsFileBytes(&layer.settings), &h.layerSettingsOffsets[j])) {
            logMessage("fwrite failed\n");
            return false;
        }
    }

    // The strip as the user left it, where the header does not tell it.
    std::vector<projectStripValue_t> strip(static_cast<size_t>(photoCount));
    // The strip blob is written when the HDR is stale or any photo is unticked. Otherwise
    // stripValuesOffset stays 0 and readers take the header's EVs, all ticked.
    bool stripStored = stale;
    for (int i = 0; i < photoCount; ++i) {
        strip[size_t(i)].ev = s.photos[i].shownEV;
        strip[size_t(i)].ticked = s.photos[i].ticked;
        stripStored = stripStored || !s.photos[i].ticked;
    }
    if (stripStored && !w.sized(projectStripValuesBytes(strip), &h.stripValuesOffset)) {
        logMessage("fwrite failed\n");
        return false;
    }

    if (hdrStored) {
        // The HDR image is three floats per pixel, so pixels × 12 bytes before compression.
        if (!w.compressed(s.hdrImage, pixels * 3 * sizeof(float), s.progress, &h.hdrOffset)) {
            logMessage("%s: Cannot write HDR image data\n", fn);
            return false;
        }
        std::memcpy(h.hdrValueA, s.hdrValueA, 8);
        std::memcpy(h.hdrValueB, s.hdrValueB, 8);
        h.hdrStale = stale ? 1 : 0;
    }

    // The header is encoded last because it holds offsets that are known only after every blob is
    // written.
    std::vector<unsigned char> head(projectHeaderVer4Size);
    encodeProjectHeader(h, head.data());
    // Seeking to 0 overwrites the zero area; nothing is written after the header.
    if (fseeko(out.file, 0, SEEK_SET) != 0 || fwrite(head.data(), 1, head.size(), out.file) != head.size()) {
        logMessage("fwrite failed\n");
        return false;
    }
    // The target is replaced only when every blob and the header were written.
    if (!out.commit()) {
        logMessage("%s: cannot complete %s\n", fn, s.fileName.toUtf8().constData());
        return false;
    }
    return true;
}

// Writes 9 bytes per slot, so two slots give 18 bytes. The EV's bit pattern goes through storeU64
// so the byte order does not depend on the host.
QByteArray projectStripValuesBytes(const std::vector<projectStripValue_t>& values)
{
    QByteArray bytes(int(values.size()) * projectStripValueSize, '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(bytes.data());
    for (const projectStripValue_t& v : values) {
        uint64_t bits;
        std::memcpy(&bits, &v.ev, 8);
        storeU64(p, bits);
        p[8] = v.ticked ? 1 : 0;
        p += projectStripValueSize;
    }
    return bytes;
}

bool readProjectStripValues(FILE* file, int64_t fileSize, const project_header_ver_4_t& h,
                            std::vector<projectStripValue_t>* values)
{
    const char* fn = "loadProjectSlot";
    values->clear();
    // A file without a strip blob returns false without logging.
    if (h.stripValuesOffset == 0)
        return false;
    QByteArray bytes;
    // An offset inside the version-4 header area is not read: step stays 1 and the blob is logged
    // as unreadable.
    const bool placed = h.stripValuesOffset >= uint64_t(projectHeaderVer4Size);
    const int step = placed ? readProjectSettingsBlob(file, fileSize, h.stripValuesOffset, &bytes) : 1;
    const int count = bytes.size() / projectStripValueSize;
    // The length must be a multiple of 9 and fit both slot limits. 27 bytes gives 3 slots; 28
    // bytes is refused.
    if (step != 0 || bytes.size() % projectStripValueSize != 0 || count > h.photoSlotCount
        || count > projectPhotoSlotsVer4) {
        logMessage("%s: the strip's values are unreadable (#%d, %d bytes): the header's are used\n", fn, step,
                   int(bytes.size()));
        return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    values->resize(size_t(count));
    for (int i = 0; i < count; ++i, p += projectStripValueSize) {
        projectStripValue_t& v = (*values)[size_t(i)];
        const uint64_t bits = loadU64(p);
        std::memcpy(&v.ev, &bits, 8);
        v.ticked = p[8] != 0;
        // count never exceeds projectPhotoSlotsVer4, so photoEVs[i] is a valid fallback index.
        if (!std::isfinite(v.ev)) {
            logMessage("%s: the strip's EV %d is not a finite number, the header's used\n", fn, i);
            v.ev = h.photoEVs[i];
        }
    }
    return true;
}

// Returns the size from fstat, or -1 when the file is null or fstat fails.
int64_t projectFileSize(FILE* file)
{
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

projectHeaderResult_t readProjectHeader(FILE* file, int64_t fileSize, project_header_ver_4_t* out)
{
    const char* fn = "loadProjectSlot";
    // The version is read from a fixed-size prefix first, since it decides how many header bytes
    // follow.
    unsigned char first[projectMinimumFileSize];
    if (fileSize < projectMinimumFileSize || fseeko(file, 0, SEEK_SET) != 0 || !readExactly(file, first, sizeof(first)))
        return projectHeaderTooShort;
    int32_t version = 0;
    // The version is stored little-endian in bytes 32 to 35.
    version = int32_t(uint32_t(first[32]) | uint32_t(first[33]) << 8 | uint32_t(first[34]) << 16
                      | uint32_t(first[35]) << 24);

    int headerBytes = 0;
    // Each version sets the header length; versions 2 and 3 share one layout.
    switch (version) {
    case 1: headerBytes = projectHeaderVer1Size; break;
    case 2:
    case 3: headerBytes = projectHeaderVer2Size; break;
    case 4: headerBytes = projectHeaderVer4Size; break;
    default: logMessage("%s: bad version number\n", fn); return projectHeaderUnsupported;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(headerBytes));
    // The file must hold the whole header of its own version.
    if (fileSize < headerBytes || fseeko(file, 0, SEEK_SET) != 0 || !readExactly(file, bytes.data(), bytes.size())) {
        logMessage("%s: bad header size (%d)\n", fn, version);
        return projectHeaderUnsupported;
    }

    project_header_ver_4_t h;
    // A version-1 header is carried through the version-2 and version-3 layouts to reach version
    // 4. A version-3 header is decoded with the version-2 decoder and passed straight to the last
    // conversion.
    if (version == 1) {
        project_header_ver_1_t v1;
        project_header_ver_2_t v2;
        project_header_ver_3_t v3;
        decodeProjectHeaderVer1(bytes.data(), &v1);
        convertHeaderVer1To2(&v1, &v2);
        convertHeaderVer2To3(&v2, &v3);
        convertHeaderVer3To4(&v3, &h);
    } else if (version == 2 || version == 3) {
        project_header_ver_2_t v2;
        decodeProjectHeaderVer2(bytes.data(), &v2);
        // Slot counts are checked against the version-2 limits before any conversion uses them.
        if (v2.photoSlotCount > projectPhotoSlotsVer2 || v2.layerSlotCount > projectLayerSlots) {
            logMessage("%s: bad slot counts (%d, %d)\n", fn, v2.photoSlotCount, v2.layerSlotCount);
            return projectHeaderUnsupported;
        }
        if (version == 2) {
            project_header_ver_3_t v3;
            convertHeaderVer2To3(&v2, &v3);
            convertHeaderVer3To4(&v3, &h);
        } else {
            convertHeaderVer3To4(&v2, &h);
        }
    } else {
        decodeProjectHeaderVer4(bytes.data(), &h);
    }
    // Every decoded or converted header must report the version-4 size.
    if (h.headerSize != projectHeaderVer4Size) {
        logMessage("%s: bad header size\n", fn);
        return projectHeaderUnsupported;
    }
    // Offsets are checked against the file's own header length, so blobs of an older file may
    // start right after its shorter header.
    if (!headerValuesOk(h, headerBytes, fileSize)) {
        logMessage("%s: bad header values\n", fn);
        return projectHeaderUnsupported;
    }
    // Non-finite values are replaced only after validation, and *out is written only on success.
    finiteHeaderValues(&h);
    *out = h;
    return projectHeaderOk;
}

// Requests are made only for slots with a non-empty stored name, and each request carries a full
// copy of the header.
void projectLoadRequests(const project_header_ver_4_t& h, const QString& fileName, QList<bvpx_imageData_t>* list,
                         QStringList* names)
{
    for (int i = 0; i < h.photoSlotCount && i < projectPhotoSlotsVer4; ++i) {
        if (h.photoNames[i][0] == 0)
            continue;
        QString name = projectSafePhotoName(h.photoNames[i], 256);
        // A name with nothing usable gets a 1-based slot name: slot 0 becomes "photo_1".
        if (name.isEmpty())
            name = QStringLiteral("photo_%1").arg(i + 1);
        bvpx_imageData_t request;
        request.index = i;
        request.width = h.width;
        request.height = h.height;
        request.bytesPerSample = h.bytesPerSample;
        request.projectFile = fileName;
        // The writer records ghost-mask sizes only when photos are embedded, so a non-zero width
        // marks embedded photo data.
        request.embedded = h.ghostMaskWidth != 0;
        request.header = h;
        list->append(request);
        // The "-bvpx" suffix added here is the one projectStoredName strips on save.
        names->append(name + QStringLiteral("-bvpx"));
    }
}

bool readProjectBlob(FILE* file, int64_t fileSize, uint64_t offset, const project_header_ver_4_t& h, void* dest,
                     uint64_t expected, int threads)
{
    // The offset is checked here as well, so this function also refuses offsets that do not come
    // from a validated header.
    if (offset == 0 || offset >= uint64_t(fileSize) || h.chunkSize <= 0)
        return false;
    if (fseeko(file, off_t(offset), SEEK_SET) != 0)
        return false;
    // A header's chunk size never raises the limit above projectChunkSize, the size the writer
    // uses.
    const int32_t limit = std::min<int32_t>(h.chunkSize, projectChunkSize);
    return readCompressedDataThreads(file, dest, expected, limit, false, threads > 0 ? threads : getThreadCount());
}

int readProjectSettingsBlob(FILE* file, int64_t fileSize, uint64_t offset, QByteArray* bytes)
{
    // The return codes are the step numbers that readProjectStripValues logs.
    if (offset == 0 || offset >= uint64_t(fileSize) || fseeko(file, off_t(offset), SEEK_SET) != 0)
        return 1;
    unsigned char head[8];
    if (!readExactly(file, head, 8))
        return 2;
    const uint64_t size = loadU64(head);
    // The size is capped at 16 MiB before the end check, and offset is below fileSize, so offset +
    // 8 + size cannot wrap. With offset 1000 and size 50, the file needs at least 1058 bytes.
    if (size > projectMaxSettingsBlob || offset + 8 + size > uint64_t(fileSize))
        return 2;
    // The cap keeps size well inside int range for resize.
    bytes->resize(int(size));
    if (size > 0 && !readExactly(file, bytes->data(), size_t(size)))
        return 3;
    return 0;
}
