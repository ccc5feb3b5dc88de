/*
 * Sorts image files into FILETYPE_ constants and gives each type a name. getFileType checks a
 * project suffix first, then the file's content (JPEG, TIFF, PNG or BMP only), then the extension
 * table and the raw list. The output-format and JPEG 2000 codec helpers map lowercased extensions
 * to small indexes and back, and keep no state.
 */
#include "app/filetypes.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

namespace {

// Lowercase entries compared exactly, so isRawExtension expects a suffix already lowercased, as
// lowerSuffix gives.
const char* const kRawExtensions[] = {"crw", "cr2", "cr3", "nef", "nrw", "raf", "orf", "srf", "sr2",
                                      "arw", "srw", "pef", "mrw", "mdc", "dcr", "dcs", "kdc", "raw",
                                      "dng", "x3f", "3fr", "erf", "rw2", "rwl", "gpr"};

struct extensionType_t {
    const char* extension;
    int type;
};

// Looked up in this order: JPEG, TIFF, HEIF, AVIF, JPEG 2000, BMP, PNG, FITS, HDR, EXR, PGM.
const extensionType_t kExtensionTypes[] = {
    {"jpg", FILETYPE_JPEG},      {"jpeg", FILETYPE_JPEG},     {"jfif", FILETYPE_JPEG},
    {"tif", FILETYPE_TIFF},      {"tiff", FILETYPE_TIFF},     {"heic", FILETYPE_HEIF},
    {"heif", FILETYPE_HEIF},     {"hevc", FILETYPE_HEIF},     {"avif", FILETYPE_AVIF},
    {"avifs", FILETYPE_AVIF},    {"jp2", FILETYPE_JPEG2000},  {"j2k", FILETYPE_JPEG2000},
    {"bmp", FILETYPE_BMP},       {"png", FILETYPE_PNG},       {"fit", FILETYPE_FITS},
    {"fts", FILETYPE_FITS},      {"fits", FILETYPE_FITS},     {"hdr", FILETYPE_HDR},
    {"exr", FILETYPE_EXR},       {"pgm", FILETYPE_PGM},
};

// The text after the last dot, lowercased: "a.b.JPG" gives "jpg", and a name without a dot gives
// an empty string.
QString lowerSuffix(const QString& path) { return QFileInfo(path).suffix().toLower(); }

// Decides by content only; -1 when the content is none of JPEG, TIFF, PNG, BMP.
int typeFromContent(const QString& path)
{
    // Only regular files: opening a FIFO or device would block or misbehave.
    if (!QFileInfo(path).isFile())
        return -1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The base Qt packages carry no TIFF plug-in, so TIFF is recognised here.
    const QByteArray head = file.peek(4);
    // The TIFF headers in both byte orders, classic and BigTIFF; peek leaves the read position at
    // the start for QImageReader below.
    if (head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4) || head == QByteArray("II+\0", 4)
        || head == QByteArray("MM\0+", 4))
        return FILETYPE_TIFF;
    // Guesses from the bytes through the installed image plug-ins; a format other than the four
    // below gives -1.
    const QByteArray format = QImageReader::imageFormat(&file).toLower();
    if (format == "jpeg" || format == "jpg")
        return FILETYPE_JPEG;
    if (format == "tiff" || format == "tif")
        return FILETYPE_TIFF;
    if (format == "png")
        return FILETYPE_PNG;
    if (format == "bmp")
        return FILETYPE_BMP;
    return -1;
}

} // namespace

bool isRawExtension(const QString& suffix)
{
    for (const char* raw : kRawExtensions)
        if (suffix == QLatin1String(raw))
            return true;
    return false;
}

QString photoFileName(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    // The size test keeps a name that is only "-bvpx"; "a.jpg-bvpx" becomes "a.jpg".
    if (name.endsWith(QLatin1String("-bvpx"), Qt::CaseInsensitive) && name.size() > 5)
        name.chop(5);
    return name;
}

// QFileInfo follows links, so a link to a regular file passes, and a missing path passes so it can
// be created.
bool regularFileOrMissing(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() || !info.exists();
}

// Content wins over the extension unless extensionOnly is set or the suffix is a raw one. A
// "x.png" holding JPEG bytes gives JPEG, or PNG with extensionOnly, and a TIFF-based ".dng" stays
// RAW.
int getFileType(const QString& path, bool extensionOnly)
{
    const QString suffix = lowerSuffix(path);
    // Matches suffixes such as "jpg-bvpx" from "photo.jpg-bvpx".
    if (suffix.endsWith(QLatin1String("-bvpx")))
        return FILETYPE_PROJECT;
    if (!extensionOnly && !isRawExtension(suffix)) {
        const int type = typeFromContent(path);
        if (type >= 0)
            return type;
    }
    for (const extensionType_t& entry : kExtensionTypes)
        if (suffix == QLatin1String(entry.extension))
            return entry.type;
    if (isRawExtension(suffix))
        return FILETYPE_RAW;
    return FILETYPE_UNKNOWN;
}

QString fileTypeShortName(int type)
{
    switch (type) {
    case FILETYPE_JPEG: return QStringLiteral("JPEG");
    case FILETYPE_TIFF: return QStringLiteral("TIFF");
    case FILETYPE_BMP: return QStringLiteral("BMP");
    case FILETYPE_PNG: return QStringLiteral("PNG");
    case FILETYPE_RAW: return QStringLiteral("RAW");
    // The short name is "FIT"; fileTypeName gives "FITS".
    case FILETYPE_FITS: return QStringLiteral("FIT");
    case FILETYPE_HDR: return QStringLiteral("HDR");
    case FILETYPE_EXR: return QStringLiteral("EXR");
    case FILETYPE_JPEG2000: return QStringLiteral("JPEG2000");
    case FILETYPE_HEIF: return QStringLiteral("HEIF");
    case FILETYPE_PGM: return QStringLiteral("PGM");
    case FILETYPE_AVIF: return QStringLiteral("AVIF");
    default: return QString();
    }
}

QString fileTypeName(int type)
{
    switch (type) {
    case FILETYPE_FITS: return QStringLiteral("FITS");
    case FILETYPE_HDR: return QStringLiteral("Radiance RGBE");
    case FILETYPE_EXR: return QStringLiteral("OpenEXR");
    case FILETYPE_JPEG2000: return QStringLiteral("JPEG 2000");
    default: return fileTypeShortName(type);
    }
}

// The indexes 0 to 4 match what outputFormatFromExtension returns; any other gives an empty
// string.
QString outputFormatExtension(int format)
{
    switch (format) {
    case 0: return QStringLiteral(".jpg");
    case 1: return QStringLiteral(".tif");
    case 2: return QStringLiteral(".png");
    case 3: return QStringLiteral(".jp2");
    case 4: return QStringLiteral(".j2k");
    default: return QString();
    }
}

int outputFormatFromExtension(const QString& path)
{
    const QString suffix = lowerSuffix(path);
    if (suffix == "jpg" || suffix == "jpeg")
        return 0;
    if (suffix == "tif" || suffix == "tiff")
        return 1;
    if (suffix == "png")
        return 2;
    if (suffix == "jp2")
        return 3;
    if (suffix == "j2k")
        return 4;
    return -1;
}

// These indexes differ from the output-format ones: "j2k" is 0 here but 4 there, and "jpt" is
// known only here.
int jpeg2000CodecFromExtension(const QString& path)
{
    const QString suffix = lowerSuffix(path);
    if (suffix == "j2k")
        return 0;
    if (suffix == "jp2")
        return 1;
    if (suffix == "jpt")
        return 2;
    return -1;
}
