/*
 * Saves and loads the project's ghost mask as a text header followed by one raw byte per preview
 * pixel. The header names every photo with its mask code, and the blank line after those entries
 * ends it; readLine reads byte by byte, so after that line the file position sits on the first
 * mask byte. A file loads only when its size equals the current preview and at least one named
 * photo is still in the project. Its codes are then translated into the current photos' codes.
 */
#include "hdr/ghostmaskfile.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/filebeside.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/version.h"
#include "core/project.h"

namespace {

// Upper bound both for the image count a file may declare and for the entries kept from it.
constexpr int maxPhotoLines = 200;
// No header line of a real file comes near this; a longer one is not a mask file.
constexpr qint64 maxLineLength = 1 << 20;

struct fileEntry_t {
    QString name;
    int code = 0;
};

// Reads one line without its line feed; false at the end of the file or for
// a line beyond the limit.
bool readLine(QFile& f, QByteArray* line, bool* tooLong)
{
    // An unterminated last line still counts as a line; a line reaching the limit sets tooLong and
    // stops the header scan.
    line->clear();
    *tooLong = false;
    if (f.atEnd())
        return false;
    char c;
    while (f.getChar(&c)) {
        if (c == '\n')
            return true;
        if (line->size() >= maxLineLength) {
            *tooLong = true;
            return false;
        }
        line->append(c);
    }
    return true;
}

} // namespace

QString ghostMaskFilePath(const QString& chosen)
{
    // The suffix test ignores case, so a chosen path already ending in .BVMX is kept as it is.
    if (getFileSuffix(chosen).toLower() == "bvmx")
        return chosen;
    return chosen + ".bvmx";
}

QString ghostMaskNameKey(const QString& fileName)
{
    // Names are compared lowercased and with a trailing -bvpx removed, so those spellings of one
    // name match each other.
    QString n = fileName.toLower();
    if (n.endsWith("-bvpx"))
        n.chop(5);
    return n;
}

ghostMaskFileResult writeGhostMaskFile(processingProject* p, const QString& path)
{
    const pyramidLevel_t& level = p->ghostMask.levels[0];
    const int w = p->previewWidth;
    const int h = p->previewHeight;
    // A missing mask, or one not of the preview's size, is refused; the header states the preview
    // size and the reader checks it against its own preview.
    if (level.data == nullptr || level.width != w || level.height != h)
        return ghostMaskFileResult::writeFailed;

    QByteArray bytes;
    bytes += QByteArray(BRIVALO_NAME) + " " + BRIVALO_VERSION + ", anti-ghosting mask\n";
    bytes += "File version = 3\n";
    bytes += QByteArray("Size = ") + QByteArray::number(w) + " x " + QByteArray::number(h) + "\n";
    bytes += "Compression = 0\n";
    bytes += "Image count = " + QByteArray::number(p->photos.size()) + "\n";
    // The name is quoted but not escaped; the reader takes everything up to the line's last quote,
    // so a quote inside a name still parses.
    for (const imageInfo_t& photo : p->photos)
        bytes += "\"" + getFileName(photo.path).toLocal8Bit() + "\" " + QByteArray::number(photo.ghostMaskCode())
                 + "\n";
    // This blank line ends the header, because the reader stops at the first line shorter than
    // four bytes.
    bytes += "\n";

    // A temporary file of its own beside the target (a link followed by the
    // shared-folder rule), renamed over it once complete.
    QString temporary;
    const int fd = createTemporaryBeside(path, &temporary);
    if (fd < 0) {
        logMessage("%s: cannot create a file beside '%s': %s\n", "saveMask", QFile::encodeName(path).constData(),
                   saveFailureReason().toUtf8().constData());
        return ghostMaskFileResult::cannotOpen;
    }
    bool ok = writeAllNoted(fd, bytes.constData(), size_t(bytes.size()))
              && writeAllNoted(fd, static_cast<const char*>(level.data), size_t(w) * size_t(h));
    // close runs before ok is tested, so the descriptor is released even after a failed write, and
    // a failing close also fails the save.
    ok = ::close(fd) == 0 && ok;
    // The rename happens only once both writes and the close succeeded; otherwise the temporary is
    // removed.
    ok = ok && syncAndRename(temporary, path);
    if (!ok) {
        removeTemporary(temporary);
        logMessage("%s: failed to write '%s': %s\n", "saveMask", QFile::encodeName(path).constData(),
                   saveFailureReason().toUtf8().constData());
        return ghostMaskFileResult::writeFailed;
    }
    return ghostMaskFileResult::ok;
}

ghostMaskFileResult readGhostMaskFile(processingProject* p, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return ghostMaskFileResult::cannotOpen;

    int w = -1, h = -1;
    bool countAccepted = false;
    QList<fileEntry_t> entries;
    QByteArray line;
    bool tooLong = false;
    while (readLine(f, &line, &tooLong)) {
        // Ends the header at the blank line, or at any line under four bytes.
        if (line.size() < 4)
            break;
        const char* text = line.constData();
        // Header lines are recognised by substring, in any order; a repeated line is checked
        // again.
        if (line.contains("File version =")) {
            int v = 0;
            if (std::sscanf(text, "File version = %d", &v) != 1 || v != 3)
                return ghostMaskFileResult::badVersion;
        } else if (line.contains("Size =")) {
            int a = 0, b = 0;
            if (std::sscanf(text, "Size = %d x %d", &a, &b) != 2 || a != p->previewWidth || b != p->previewHeight)
                return ghostMaskFileResult::badSize;
            w = a;
            h = b;
        } else if (line.contains("Compression =")) {
            // Only uncompressed files exist.
        } else if (line.contains("Image count =")) {
            int n = 0;
            if (std::sscanf(text, "Image count = %d", &n) != 1 || n < 1 || n > maxPhotoLines)
                return ghostMaskFileResult::badImageCount;
            countAccepted = true;
        } else if (countAccepted) {
            // The name runs from the second character to the line's last quote.
            const int close = line.lastIndexOf('"');
            // No quote past the first character means no name can be cut out.
            if (close < 1)
                return ghostMaskFileResult::badData;
            int code = 0;
            const QByteArray rest = line.mid(close + 1);
            if (std::sscanf(rest.constData(), "%d", &code) != 1)
                return ghostMaskFileResult::badData;
            // Entries beyond the limit are still parsed but dropped.
            if (entries.size() < maxPhotoLines)
                entries.append({ ghostMaskNameKey(QString::fromLocal8Bit(line.mid(1, close - 1))), code });
        }
    }
    if (tooLong)
        return ghostMaskFileResult::badData;
    // Without the size the bytes cannot be placed: refuse rather than clear the mask.
    if (w < 0 || h < 0)
        return ghostMaskFileResult::badSize;

    QStringList current;
    for (const imageInfo_t& photo : p->photos)
        current.append(ghostMaskNameKey(getFileName(photo.path)));
    bool anyMatch = false;
    // Without a match every code would translate to 0, so the file is refused instead.
    for (const fileEntry_t& e : entries)
        anyMatch = anyMatch || current.contains(e.name);
    if (!anyMatch)
        return ghostMaskFileResult::namesDontMatch;

    uint8_t* mask = static_cast<uint8_t*>(p->ghostMask.levels[0].data);
    const size_t n = size_t(w) * size_t(h);
    // Every refusal up to here leaves the mask untouched; it is written only after all its bytes
    // were read.
    if (mask == nullptr || p->ghostMask.levels[0].width != w || p->ghostMask.levels[0].height != h)
        return ghostMaskFileResult::badSize;
    std::vector<uint8_t> bytes(n);
    if (f.read(reinterpret_cast<char*>(bytes.data()), qint64(n)) != qint64(n))
        return ghostMaskFileResult::shortData;

    // File order: a later entry with the same code wins. Codes of no
    // matching entry become 0.
    uint8_t lut[256] = {};
    // Example: an entry "a.tif" with code 3 and a current photo a.tif whose code is 7 turn every 3
    // in the file into 7. An entry code outside 0..255 is ignored.
    for (const fileEntry_t& e : entries) {
        const int idx = current.indexOf(e.name);
        if (idx >= 0 && e.code >= 0 && e.code <= 255)
            lut[e.code] = uint8_t(p->photos.at(idx).ghostMaskCode());
    }
    for (size_t i = 0; i < n; ++i)
        mask[i] = lut[bytes[i]];
    return ghostMaskFileResult::ok;
}
