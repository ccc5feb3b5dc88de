/*
 * Path helpers: splitting paths into folder, name, base name and suffix; making names safe or
 * unique; locating resources, built-in presets and helper programs; and preparing a private
 * scratch folder. Folder creation and removal go through the filebeside walk functions. Plain
 * queries use QFileInfo and QDir and follow links as those do.
 */
#include "app/paths.h"

#include "app/filebeside.h"
#include "app/filecopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

FILE* fopenQString(const QString& path, const QString& mode)
{
    return fopen(path.toLocal8Bit().constData(), mode.toLocal8Bit().constData());
}

// A last piece containing "." is taken for a file and dropped; any other last piece is kept as a
// folder. The result is cleaned, made absolute against the working directory and given native
// separators. "photos/a.jpg" gives the absolute "photos", but "photos/v1.2" also loses "v1.2", and
// an empty result means the working directory.
QString getDirFromPath(const QString& path)
{
    const QString stored = QDir(path).path();
    QStringList pieces = QString(stored).replace('\\', '/').split('/');
    QString dir;
    if (pieces.last().contains('.')) {
        // The last piece is taken for a file name.
        pieces.removeLast();
        for (const QString& piece : pieces)
            dir += piece + '/';
    } else {
        dir = stored;
    }
    dir = QDir::cleanPath(dir);
    if (dir.isEmpty())
        dir = QStringLiteral(".");
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));
}

QString absoluteNativePath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

QString getParentDir(const QString& path)
{
    // A path whose only separator is at position 0 (a root-level path) gives an empty string
    // rather than the root, and so does a path with no separator at all.
    const QString native = QDir::toNativeSeparators(path);
    const int at = native.lastIndexOf(QDir::separator());
    if (at <= 0)
        return QString();
    return native.left(at);
}

QString getFileName(const QString& path) { return QFileInfo(path).fileName(); }

// The result is everything before the last "." of the file name: "a.b.jpg" gives "a.b", a name
// without "." is returned whole, and ".hidden" gives an empty string.
QString getBaseName(const QString& path)
{
    QStringList pieces = getFileName(path).split('.');
    if (pieces.size() == 1)
        return pieces.first();
    pieces.removeLast();
    return pieces.join('.');
}

QString getFileSuffix(const QString& path) { return QFileInfo(path).suffix(); }

bool fileExists(const QString& path) { return QFileInfo::exists(path); }

bool dirExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

bool makeDir(const QString& path)
{
    if (dirExists(path))
        return true;
    // Through the walk: never where another user's link in a shared folder
    // points.
    return makeNewFolder(path);
}

// Both through the walk: never where another user's link in a shared folder
// points, and never following a link inside.
bool removeDir(const QString& path) { return removeEmptyFolder(path); }

bool deleteFilesRecursively(const QString& folder)
{
    // A tree that is already gone counts as removed, which errno ENOENT after a failed removal
    // shows.
    return removeFilesOfTree(folder) || errno == ENOENT;
}

bool isDirWritable(const QString& folder)
{
    // A file of the program's own, never a user's file of any name.
    return probeWritable(folder);
}

QString sanitizeFileName(const QString& text)
{
    QString result = text;
    for (int i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        const ushort u = c.unicode();
        // ASCII letters and digits, non-ASCII letters and numbers, whitespace, "#", "-" and "_"
        // are kept. Every other character, such as ".", "/" or ":", becomes "_" one for one, so
        // the length never changes.
        const bool keep = (u < 128 && ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
            || (u > 127 && c.isLetterOrNumber()) || c.isSpace() || u == '#' || u == '-' || u == '_';
        if (!keep)
            result[i] = QLatin1Char('_');
    }
    return result;
}

namespace {

// A dangling link still occupies the name.
bool nameTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString uniqueFileName(const QString& name, const QString& folder, const QString& separator)
{
    if (!nameTaken(folder + '/' + name))
        return name;
    // The loop tries the name as given, then name, separator and 0, 1, 2 and so on, until no entry
    // and no dangling link holds that name. For example, "a.jpg" with separator "_" becomes
    // "a.jpg_0". The number is appended after any extension.
    for (qint64 n = 0;; ++n) {
        const QString candidate = name + separator + QString::number(n);
        if (!nameTaken(folder + '/' + candidate))
            return candidate;
    }
}

QString splitFileNameAndShot(const QString& path, int* shotIndex)
{
    if (shotIndex)
        *shotIndex = 0;
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    const QString suffix = info.suffix();
    // getDirFromPath takes a last piece without "." for a folder; a name
    // without suffix still has its folder above it.
    const QString folder = fileName.contains('.') ? getDirFromPath(path)
                                                  : getDirFromPath(info.absolutePath());
    QString result = folder + '/' + fileName;
    // A suffix such as "cr2 #3" marks a shot inside a multi-shot file: "x.cr2 #3" gives the path
    // of "x.cr2" and shot index 2, counted from 0. A suffix containing " #" more than once is left
    // as it is, with index 0.
    if (suffix.contains(QLatin1String(" #"))) {
        const QStringList pieces = suffix.split(QLatin1String(" #"));
        if (pieces.size() == 2) {
            result = folder + '/' + getBaseName(fileName) + '.' + pieces.at(0);
            if (shotIndex)
                *shotIndex = pieces.at(1).toInt() - 1;
        }
    }
    return result;
}

QUrl fileUrlToPathUrl(const QUrl& url) { return QUrl::fromLocalFile(url.toLocalFile()); }

QString executableDir() { return QCoreApplication::applicationDirPath(); }

namespace {

QString& resourcesDirOverride()
{
    static QString dir;
    return dir;
}

} // namespace

QString resourcesDir()
{
    if (!resourcesDirOverride().isEmpty())
        return resourcesDirOverride();
    // Unless a test override is set, the resources are the "Resources" folder beside the
    // executable's folder, with the ".." cleaned out of the path.
    return QDir::cleanPath(executableDir() + "/../Resources");
}

void setResourcesDirForTests(const QString& dir) { resourcesDirOverride() = dir; }

namespace {

QString& builtInPresetsFolderForTests()
{
    static QString folder;
    return folder;
}

} // namespace

QString builtInPresetsFolder()
{
    const QString& forTests = builtInPresetsFolderForTests();
    return forTests.isEmpty() ? resourcesDir() + QStringLiteral("/built-in presets") : forTests;
}

QString builtInDefaultPresetFile() { return builtInPresetsFolder() + QStringLiteral("/default.bvsx"); }

void setBuiltInPresetsFolderForTests(const QString& folder) { builtInPresetsFolderForTests() = folder; }

namespace {

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

QString findExternalProgram(const QString& name)
{
    if (name.isEmpty())
        return QString();
    // A program next to the executable wins over any found on PATH. PATH entries are tried in
    // order, and the first executable regular file found is returned with its path cleaned.
    const QString beside = executableDir() + '/' + name;
    if (isExecutableFile(beside))
        return QDir::cleanPath(QFileInfo(beside).absoluteFilePath());
    const QStringList entries = QString::fromLocal8Bit(qgetenv("PATH")).split(':');
    for (const QString& entry : entries) {
        // Relative entries would make the result depend on the working directory.
        if (entry.isEmpty() || QDir::isRelativePath(entry))
            continue;
        const QString candidate = entry + '/' + name;
        if (isExecutableFile(candidate))
            return QDir::cleanPath(candidate);
    }
    return QString();
}

QString defaultScratchFolder(QString* tried, QString* reason)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString folder = cache.isEmpty() ? QString() : cache + "/scratch";
    // On any failure both out-parameters, when given, receive the folder tried (empty when no
    // cache location is known) and the reason, and an empty string is returned.
    const auto fail = [&](const QString& why) {
        if (tried)
            *tried = folder;
        if (reason)
            *reason = why;
        return QString();
    };
    if (cache.isEmpty())
        return fail(QStringLiteral("no cache folder is known"));
    // Never made where another user's link in a shared folder points.
    if (!makeFolders(cache))
        return fail(saveFailureReason());
    const QByteArray native = QFile::encodeName(folder);
    // The scratch folder is made with mode 0700; an existing one is accepted, but lstat then
    // checks it. It must be a real folder, not a link, and owned by the effective user; otherwise
    // the matching reason is reported.
    if (!makeNewFolder(folder, 0700) && errno != EEXIST)
        return fail(saveFailureReason());
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return fail(QStringLiteral("a symbolic link, not a folder"));
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("not a folder"));
    if (st.st_uid != ::geteuid())
        return fail(QStringLiteral("a folder another user owns"));
    return folder;
}
