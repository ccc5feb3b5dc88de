/*
 * Loads the lensfun XML database into flat lists of mounts, cameras and lenses, and answers
 * compatibility and file lookups over those lists. lensfunDb lists the "*.xml" files of a system
 * folder and a user folder. load() runs each file through lensfunParseFile, whose event loop in
 * lensfunRunParser feeds a per-file lensfunDbHandler. The handler fills one record from start-tag
 * and text events and appends it at the record's end tag. Each file's records land in local lists
 * first and join the shared lists only when the whole file parses, with system files loaded before
 * user files. Helpers for numbers, maker names and favourite settings keys sit alongside a
 * mutex-guarded calibration cache that every load empties.
 */
#include "lens/lensfundb.h"

#include "app/cnumbers.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/xmlcheck.h"
#include "lens/lenscalib.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>

lensfunMount_t::~lensfunMount_t() = default;
lensfunCamera_t::~lensfunCamera_t() = default;
lensfunLens_t::~lensfunLens_t() = default;

namespace {

// Shared by mounts, cameras and lenses; never reset, so a reload gives new
// ids. Only the GUI thread loads the database.
int32_t recordCounter = 0;

} // namespace

// Only the end pointer is checked. When it has not moved, no number was read and the result is
// 0.0. Text after a readable prefix is not examined here.
double lensfunToDouble(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    char* end = nullptr;
    const double v = cStrtod(bytes.constData(), &end);
    if (end == bytes.constData())
        return 0.0;
    return v;
}

// The colon form goes through sscanf: "3:2" gives a=3, b=2 and so 1.5. Both "16:0" (b not
// positive) and "4:x" (only one field read) fall back to 1.5. Text without a colon, such as
// "1.333", goes to lensfunToDouble.
double lensfunAspectRatio(const QString& text)
{
    if (text.contains(QLatin1Char(':'))) {
        int a = 1, b = 1;
        const int n = std::sscanf(text.toUtf8().constData(), "%d:%d", &a, &b);
        if (n == 2 && b > 0)
            return double(a) / double(b);
        return 1.5;
    }
    return lensfunToDouble(text);
}

// Each listed spelling is compared exactly and case-sensitively, and the first group holding it
// gives the result. A spelling that differs only in letter case is returned unchanged.
QString normaliseCameraMaker(const QString& maker)
{
    struct group_t {
        std::initializer_list<const char*> names;
        const char* normalised;
    };
    // The table is built once, on first call. Each group pairs its accepted spellings with the
    // single name they all map to.
    static const group_t groups[] = {
        {{"CASIO", "Casio Computer Co.,Ltd", "Casio Computer Co.,Ltd."}, "Casio"},
        {{"Kodak", "Eastman Kodak Company"}, "Kodak"},
        {{"Konica Minolta", "Minolta Co., Ltd.", "Konica Minolta Camera, Inc."}, "Konica Minolta"},
        {{"Ricoh", "Ricoh Imaging Company, Ltd."}, "Ricoh"},
        {{"Nikon", "Nikon Corporation"}, "Nikon"},
        {{"Samsung", "Samsung Techwin", "Samsung Techwin Co."}, "Samsung"},
        {{"Pentax", "Asahi Optical Co.,Ltd", "Pentax Corporation"}, "Pentax"},
        {{"OLYMPUS CORPORATION", "Olympus", "Olympus Corporation", "Olympus Imaging Corp.",
          "Olympus Optical Co.,Ltd"},
         "Olympus"},
        {{"SEIKO EPSON CORP."}, "Seiko Epson"},
    };
    for (const group_t& g : groups)
        for (const char* name : g.names)
            if (maker == QLatin1String(name))
                return QString::fromLatin1(g.normalised);
    return maker;
}

// The order of the two replacements matters. "A &amp; B" becomes "A and B"; if "&" were replaced
// first, the result would be "A andamp; B".
QString lensfunModelText(const QString& text)
{
    QString s = text;
    s.replace(QStringLiteral("&amp;"), QStringLiteral("and"));
    s.replace(QStringLiteral("&"), QStringLiteral("and"));
    return s;
}

// Example: maker "M", model "X/Y" and crop factor 1.5 give "M|X-Y|1.5". The replacement covers the
// whole entry, because QSettings reads "/" in a key as a group separator.
QString lensfunFavouriteEntry(const QString& maker, const QString& model, double cropfactor)
{
    QString entry = QStringLiteral("%1|%2|%3").arg(maker, model, QString::number(cropfactor, 'g', 6));
    entry.replace(QLatin1Char('/'), QLatin1Char('-'));
    return entry;
}

// The camera key uses the normalised maker, so different spellings of one maker share a favourite.
// The lens key below uses the maker text as read.
QString lensfunCameraFavouriteKey(const lensfunCamera_t& camera)
{
    return QStringLiteral("LensFun/Favourite/Camera/%1")
        .arg(lensfunFavouriteEntry(camera.makerNormalised, camera.model, camera.cropfactor));
}

QString lensfunLensFavouriteKey(const lensfunLens_t& lens)
{
    return QStringLiteral("LensFun/Favourite/Lens/%1").arg(lensfunFavouriteEntry(lens.maker, lens.model, lens.cropfactor));
}

// ---------------------------------------------------------------------------
// XML event loop

bool lensfunRunParser(const QString& path,
                      const std::function<bool(const QString&, const QMap<QString, QString>&)>& start,
                      const std::function<bool(const QString&)>& end, const std::function<bool(const QString&)>& text,
                      const std::function<bool(int, int, const QString&)>& fatal)
{
    // Every failure before the event loop reports through fatal with line and column 0 and returns
    // false. A missing file, an oversized file and a badly shaped file therefore reach the handler
    // the same way.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        // When the path is not a regular file, open is never tried, so errorString can be empty
        // and the fixed text is used instead.
        fatal(0, 0, file.errorString().isEmpty() ? QStringLiteral("cannot open file") : file.errorString());
        return false;
    }
    // The reader parses the very text checked: it would expand every entity.
    QByteArray bytes;
    // readCappedFile stops at lensfunMaxFileBytes, so an oversized file is refused without reading
    // all of it.
    if (!readCappedFile(&file, lensfunMaxFileBytes, &bytes)) {
        fatal(0, 0, QStringLiteral("file larger than 16 MiB"));
        return false;
    }
    file.close();
    QString content;
    // checkXmlShape also decodes the bytes into content. That decoded text, not the raw bytes, is
    // what the reader parses.
    const xmlShape shape = checkXmlShape(bytes, lensfunMaxFileBytes, &content);
    // The raw copy is released once the decoded text exists, so two full copies are not kept for
    // the whole parse.
    bytes.clear();
    if (shape != xmlShape::ok) {
        fatal(0, 0, xmlShapeText(shape, lensfunMaxFileBytes));
        return false;
    }
    // The check above counted the depth of this very text.
    QXmlStreamReader reader(content);
    // Text between two tags is one event even when entities or CDATA split it.
    QString pending;
    bool hasPending = false;
    // Returns true when nothing is pending. The swap hands the collected text to the callback and
    // leaves pending empty for the next run.
    auto flush = [&]() {
        if (!hasPending)
            return true;
        hasPending = false;
        QString t;
        t.swap(pending);
        return text(t);
    };
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        bool ok = true;
        // Comments, processing instructions, the DTD and document start or end tokens are skipped
        // without any callback.
        switch (token) {
        case QXmlStreamReader::StartElement: {
            // Text collected before a start tag is delivered first, so the handler sees it under
            // the element that was current before this tag.
            ok = flush();
            if (!ok)
                break;
            QMap<QString, QString> attributes;
            for (const QXmlStreamAttribute& a : reader.attributes())
                attributes.insert(a.qualifiedName().toString(), a.value().toString());
            ok = start(reader.qualifiedName().toString(), attributes);
            break;
        }
        case QXmlStreamReader::EndElement:
            ok = flush() && end(reader.qualifiedName().toString());
            break;
        // Whitespace between tags also arrives here. The handler ignores it once currentElement
        // has been cleared, or when the element is one it does not read.
        case QXmlStreamReader::Characters:
            pending += reader.text();
            hasPending = true;
            break;
        default:
            break;
        }
        // A false return from any callback stops the parse at once, and fatal is not called for
        // it.
        if (!ok)
            return false;
    }
    if (reader.hasError()) {
        fatal(int(reader.lineNumber()), int(reader.columnNumber()), reader.errorString());
        return false;
    }
    // Text after the last end tag is delivered here, so nothing collected is silently dropped.
    return flush();
}

// ---------------------------------------------------------------------------
// lensfunDbHandler

lensfunDbHandler::lensfunDbHandler(const QString& filePath, int fileIndex, bool compact,
                                   QList<lensfunMount_t>* mountList, QList<lensfunCamera_t>* cameraList,
                                   QList<lensfunLens_t>* lensList, bool user)
    : filePath(filePath), mountList(mountList), cameraList(cameraList), lensList(lensList)
{
    // fileIndex, compact, misc and userEntry are set once on the working records. startElement
    // never clears them, so every record of this file carries these values.
    mount.fileIndex = fileIndex;
    camera.fileIndex = fileIndex;
    camera.compact = compact;
    camera.misc = false;
    camera.userEntry = user;
    lens.fileIndex = fileIndex;
    lens.userEntry = user;
}

lensfunDbHandler::~lensfunDbHandler()
{
    // settings is created on the first camera or lens end tag and may still be null here.
    delete settings;
}

bool lensfunDbHandler::parse(const QString& path)
{
    return lensfunParseFile(path, this);
}

bool lensfunDbHandler::startElement(const QString& qName, const QMap<QString, QString>& attributes)
{
    // A name, maker or model element with a non-empty "lang" clears currentElement, so its text is
    // ignored. Only the untranslated text fills the record; for example, <model lang="de"> is
    // skipped.
    currentElement = qName;
    if ((qName == QLatin1String("name") || qName == QLatin1String("maker") || qName == QLatin1String("model")) &&
        !attributes.value(QStringLiteral("lang")).isEmpty())
        currentElement.clear();
    // Focal and aperture ranges come from attributes, not from text. A missing "min" or "max"
    // attribute reads as "" and so becomes 0.0.
    if (inLens) {
        if (qName == QLatin1String("focal")) {
            lens.focalMin = lensfunToDouble(attributes.value(QStringLiteral("min")));
            lens.focalMax = lensfunToDouble(attributes.value(QStringLiteral("max")));
        } else if (qName == QLatin1String("aperture")) {
            lens.apertureMin = lensfunToDouble(attributes.value(QStringLiteral("min")));
            lens.apertureMax = lensfunToDouble(attributes.value(QStringLiteral("max")));
        }
    }
    // Only a top-level <mount> starts a mount record. Inside a camera or lens, <mount> is a text
    // field of that record.
    if (qName == QLatin1String("mount") && !inCamera && !inLens) {
        inMount = true;
        mount.name.clear();
        mount.compat.clear();
        return true;
    }
    // All identity fields are reset so that one camera's values never carry over into the next;
    // cropfactor falls back to 1.0.
    if (qName == QLatin1String("camera")) {
        inCamera = true;
        camera.maker.clear();
        // Cleared too, so a camera without a maker element does not inherit
        // the previous camera's.
        camera.makerNormalised.clear();
        camera.model.clear();
        camera.mount.clear();
        camera.cropfactor = 1.0;
        return true;
    }
    // The lens limits are reset to the wide defaults (0–999 focal, 0–100 aperture) that apply when
    // a file omits them.
    if (qName == QLatin1String("lens")) {
        inLens = true;
        lens.maker.clear();
        lens.model.clear();
        lens.mounts.clear();
        lens.cropfactor = 1.0;
        lens.aspectRatio = 1.5;
        lens.focalMin = 0.0;
        lens.focalMax = 999.0;
        lens.apertureMin = 0.0;
        lens.apertureMax = 100.0;
        return true;
    }
    return true;
}

bool lensfunDbHandler::characters(const QString& text)
{
    if (currentElement.isEmpty())
        return true;
    const QString& e = currentElement;
    // Only the innermost open record kind takes the text, checked in the order mount, camera,
    // lens. compat and lens mount elements are appended, so repeated elements accumulate, while
    // camera fields keep the last value seen.
    if (inMount) {
        if (e == QLatin1String("name"))
            mount.name = text;
        else if (e == QLatin1String("compat"))
            mount.compat.append(text);
    } else if (inCamera) {
        if (e == QLatin1String("maker")) {
            camera.maker = text;
            camera.makerNormalised = normaliseCameraMaker(text);
        } else if (e == QLatin1String("model")) {
            camera.model = lensfunModelText(text);
        } else if (e == QLatin1String("mount")) {
            camera.mount = text;
        } else if (e == QLatin1String("cropfactor")) {
            camera.cropfactor = lensfunToDouble(text);
        }
    } else if (inLens) {
        if (e == QLatin1String("maker"))
            lens.maker = text;
        else if (e == QLatin1String("model"))
            lens.model = lensfunModelText(text);
        else if (e == QLatin1String("mount"))
            lens.mounts.append(text);
        else if (e == QLatin1String("cropfactor"))
            lens.cropfactor = lensfunToDouble(text);
        else if (e == QLatin1String("aspect-ratio"))
            lens.aspectRatio = lensfunAspectRatio(text);
    }
    return true;
}

bool lensfunDbHandler::endElement(const QString& qName)
{
    // A record is appended only when its own end tag arrives while it is open. A </mount> inside a
    // camera or lens therefore closes nothing.
    if (qName == QLatin1String("mount") && inMount) {
        mount.id = recordCounter++;
        mountList->append(mount);
        inMount = false;
    } else if (qName == QLatin1String("camera") && inCamera) {
        // One QSettings object is opened per handler and reused for every record of the file.
        if (!settings)
            settings = new QSettings(settingsFilePath(), QSettings::IniFormat);
        // The key is built after the record's text is complete, because it needs the normalised
        // maker, the model and the crop factor. A key that is missing reads as false.
        camera.favourite = settings->value(lensfunCameraFavouriteKey(camera), false).toBool();
        // Ids come from the shared counter, so they increase across every file and reload.
        camera.id = recordCounter++;
        cameraList->append(camera);
        inCamera = false;
    } else if (qName == QLatin1String("lens") && inLens) {
        if (!settings)
            settings = new QSettings(settingsFilePath(), QSettings::IniFormat);
        lens.favourite = settings->value(lensfunLensFavouriteKey(lens), false).toBool();
        lens.id = recordCounter++;
        lensList->append(lens);
        inLens = false;
    }
    // Clearing this at every end tag keeps text after a closing tag from landing in the element
    // just closed.
    currentElement.clear();
    return true;
}

bool lensfunDbHandler::fatalError(int line, int column, const QString& message)
{
    logMessage("Error while parsing %s, at line: %d, column: %d, message: '%s'\n", filePath.toLocal8Bit().constData(),
               line, column, message.toLocal8Bit().constData());
    // The runner returns false right after this call, which ends the parse.
    return false;
}

// ---------------------------------------------------------------------------
// lensfunDb

namespace {

// A system-installed database ("/usr/share/lensfun/version_1") carries no
// "version.txt": its folder names the data format and "timestamp.txt" holds
// the release time in seconds since 1970. Gives e.g. "1 (2022-02-20)", "?"
// for a folder of neither form.
QString installedDbVersion(const QString& folder)
{
    if (folder.isEmpty())
        return QStringLiteral("?");
    const QString name = QDir(folder).dirName();
    // The pattern is compiled once and anchored, so only a folder named exactly "version_"
    // followed by 1 to 4 digits qualifies.
    static const QRegularExpression versionFolder(QStringLiteral("^version_(\\d{1,4})$"));
    const QRegularExpressionMatch match = versionFolder.match(name);
    if (!match.hasMatch() || !QDir(folder).exists())
        return QStringLiteral("?");
    QString text = match.captured(1);
    QFile stamp(folder + "/timestamp.txt");
    if (stamp.open(QIODevice::ReadOnly)) {
        bool ok = false;
        // At most 32 bytes are read. Text that is not a whole number leaves ok false, and the
        // result is just the folder number, e.g. "1".
        const qint64 seconds = stamp.read(32).trimmed().toLongLong(&ok);
        if (ok && seconds > 0 && seconds < 253402300800LL) // before year 10000
            text += QStringLiteral(" (%1)").arg(
                QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).date().toString(Qt::ISODate));
    }
    return text;
}

} // namespace

lensfunDb::lensfunDb(QString systemFolder, QString userFolder)
    : dbFolder(std::move(systemFolder)), userFolder(std::move(userFolder))
{
    // The file lists come first and are independent of whether a version can be found.
    listFiles();
    QFile file(dbFolder + "/../../version.txt");
    // With an empty dbFolder the path would resolve to "/../../version.txt" at the file-system
    // root; the check prevents reading that file.
    if (!dbFolder.isEmpty() && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // Bytes from the first NUL onward are dropped, so a NUL-padded file yields only its text.
        const int nul = bytes.indexOf('\0');
        version = QString::fromUtf8(nul >= 0 ? bytes.left(nul) : bytes);
    } else {
        version = installedDbVersion(dbFolder);
    }
}

lensfunDb::~lensfunDb() = default;

void lensfunDb::listFiles()
{
    // The list order fixes each file's index. That index becomes the records' fileIndex and is
    // what recordFile looks up.
    const QStringList filter{QStringLiteral("*.xml")};
    // A missing folder lists nothing; an empty name is no folder (QDir would
    // read it as the working folder).
    dbFiles = dbFolder.isEmpty() ? QStringList() : QDir(dbFolder).entryList(filter);
    userFiles = userFolder.isEmpty() ? QStringList() : QDir(userFolder).entryList(filter);
}

bool lensfunDb::load()
{
    // Everything is emptied before the check below, so a failed load leaves empty lists and an
    // empty cache. load reuses the lists of the last listFiles call and does not rescan the
    // folders.
    mounts.clear();
    cameras.clear();
    lenses.clear();
    clearCalibrationCache();
    // Only the system folder is required; an empty user folder is logged and loading goes on.
    if (dbFiles.isEmpty()) {
        logMessage("Lensfun database not found in '%s'\n", dbFolder.toLocal8Bit().constData());
        return false;
    }
    if (userFiles.isEmpty())
        logMessage("No user defined lensfun data found in '%s'\n", userFolder.toLocal8Bit().constData());

    // i is the file's position in its own folder's list. System and user indexes therefore overlap
    // and are told apart by userEntry. Records go to local lists first, so a file that fails to
    // parse adds none of them.
    auto loadFile = [this](const QString& folder, const QString& name, int i, int count, bool compact, bool user) {
        const QString path = folder + "/" + name;
        logMessage("(%d/%d) %s\n", i + 1, count, path.toLocal8Bit().constData());
        QList<lensfunMount_t> fileMounts;
        QList<lensfunCamera_t> fileCameras;
        QList<lensfunLens_t> fileLenses;
        lensfunDbHandler handler(path, i, compact, &fileMounts, &fileCameras, &fileLenses, user);
        if (!handler.parse(path)) {
            logMessage("XML parsing error: %s\n", path.toLocal8Bit().constData());
            return;
        }
        if (!user) {
            // The test ignores letter case and applies to system files only; user cameras keep
            // misc false.
            const bool misc = name.toLower().contains(QLatin1String("misc.xml"));
            for (lensfunCamera_t& c : fileCameras)
                c.misc = misc;
        }
        mounts.append(fileMounts);
        cameras.append(fileCameras);
        lenses.append(fileLenses);
    };

    for (int i = 0; i < dbFiles.size(); ++i) {
        const QString lower = dbFiles[i].toLower();
        // Example: "Compact-Foo.xml" lowered contains "compact-", so its cameras are marked
        // compact.
        const bool compact = lower.contains(QLatin1String("compact-")) || lower.contains(QLatin1String("actioncams"));
        loadFile(dbFolder, dbFiles[i], i, dbFiles.size(), compact, false);
    }

    // Fixed-lens cameras of misc.xml carry a mount of their own that no
    // mount element declares.
    QSet<QString> declared;
    // At this point only system files are loaded, so the declared names come from system mounts
    // alone.
    for (const lensfunMount_t& m : mounts)
        declared.insert(m.name);
    for (lensfunCamera_t& c : cameras)
        if (c.misc && !declared.contains(c.mount))
            c.compact = true;

    for (int i = 0; i < userFiles.size(); ++i) {
        // "compact#" is the prefix that lensUserEntryPath gives to files written for compact
        // cameras.
        const bool compact = userFiles[i].toLower().contains(QLatin1String("compact#"));
        loadFile(userFolder, userFiles[i], i, userFiles.size(), compact, true);
    }
    return true;
}

bool lensfunDb::isCompatible(const lensfunCamera_t& camera, const lensfunLens_t& lens) const
{
    // The direct test is exact and case-sensitive. The fallback below ignores case but needs a
    // declared mount of the camera's mount name.
    if (lens.mounts.contains(camera.mount))
        return true;
    // Only the first declared mount with that name, case ignored, is consulted.
    const lensfunMount_t* found = nullptr;
    for (const lensfunMount_t& m : mounts)
        if (m.name.compare(camera.mount, Qt::CaseInsensitive) == 0) {
            found = &m;
            break;
        }
    if (!found)
        return false;
    for (const QString& c : found->compat)
        for (const QString& m : lens.mounts)
            if (c.compare(m, Qt::CaseInsensitive) == 0 || camera.mount.compare(m, Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

QStringList lensfunDb::compatibleMounts(const QString& mountName) const
{
    // The name given always comes first, even when no mount of that name is declared. Duplicate
    // entries are not removed.
    QStringList list{mountName};
    for (const lensfunMount_t& m : mounts)
        if (m.name.compare(mountName, Qt::CaseInsensitive) == 0) {
            list.append(m.compat);
            break;
        }
    return list;
}

QString lensfunDb::recordFile(int fileIndex, bool userEntry) const
{
    const QStringList& files = userEntry ? userFiles : dbFiles;
    // An out-of-range index, including a negative one from a record that stands for no file, gives
    // an empty string.
    if (fileIndex < 0 || fileIndex >= files.size())
        return QString();
    return (userEntry ? userFolder : dbFolder) + "/" + files[fileIndex];
}

bool lensfunDb::cachedCalibration(const QString& key, lensCalibData_t* out) const
{
    QMutexLocker lock(&calibCacheMutex);
    auto it = calibCache.constFind(key);
    if (it == calibCache.constEnd())
        return false;
    // The caller's cropRatio is kept over the cached one, so one cache entry serves every crop
    // ratio. out must point to a valid object before the call.
    const double cropRatio = out->cropRatio;
    *out = *it.value();
    out->cropRatio = cropRatio;
    return true;
}

void lensfunDb::storeCalibration(const QString& key, const lensCalibData_t& data)
{
    QMutexLocker lock(&calibCacheMutex);
    // insert replaces any entry already stored under the key. The stored copy is shared, so a
    // later lookup copies it out without touching the cache.
    calibCache.insert(key, std::make_shared<lensCalibData_t>(data));
}

void lensfunDb::clearCalibrationCache()
{
    QMutexLocker lock(&calibCacheMutex);
    calibCache.clear();
}

QString defaultLensfunSystemFolder()
{
    // The bundled data is preferred whenever that folder exists; otherwise the fixed system path
    // is returned without checking it.
    const QString bundled = resourcesDir() + "/lensfun/data/db";
    if (QDir(bundled).exists())
        return bundled;
    return QStringLiteral("/usr/share/lensfun/version_1");
}
