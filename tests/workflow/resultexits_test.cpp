// The plug-in callback file and the external editor's argument list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include "common/test_util.h"
#include "workflow/resultexits.h"

namespace {

// An unreadable or absent file yields the text "<missing>", so a failed comparison shows that
// instead of an empty value.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(PluginCallback, QuotedUtf8PathOrTwoQuotes)
{
    QTemporaryDir dir;
    // A non-ASCII letter and a space in the folder check that the path is written as UTF-8 inside
    // the quotes.
    const QString folder = dir.path() + "/ü p";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString result = folder + "/sunset_0.jpg";
    QFile r(result);
    ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    r.close();
    ASSERT_TRUE(writePluginCallback(folder, result));
    const QByteArray content = readAll(folder + "/Brivalo3_pluginCallback");
    EXPECT_EQ(content, "\"" + result.toUtf8() + "\"");
    // The size check proves nothing follows the closing quote: UTF-8 path length plus the two
    // quotes, no line end.
    EXPECT_EQ(content.size(), result.toUtf8().size() + 2);
    // No result file: two quotes; a planted link is replaced, not followed.
    const QString victim = dir.path() + "/victim";
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep");
    v.close();
    QFile::remove(folder + "/Brivalo3_pluginCallback");
    // A symlink stands where the callback goes; after the write the victim still reads "keep", so
    // the link was replaced rather than written through.
    ASSERT_TRUE(QFile::link(victim, folder + "/Brivalo3_pluginCallback"));
    ASSERT_TRUE(writePluginCallback(folder, folder + "/missing.jpg"));
    EXPECT_EQ(readAll(folder + "/Brivalo3_pluginCallback"), QByteArray("\"\""));
    EXPECT_EQ(readAll(victim), QByteArray("keep"));
    // An empty folder gives the bare file name.
    EXPECT_EQ(pluginCallbackPath(""), QString("Brivalo3_pluginCallback"));
}

// A callback that cannot be written says why and leaves what stands in its
// place as it was.
TEST(PluginCallback, ACallbackThatCannotBeWrittenSaysWhy)
{
    // Each row has a label for the trace, a step that plants the obstacle and reports success, and
    // the reason writePluginCallback must return.
    const struct {
        const char* what;
        std::function<bool(const QString& folder)> make;
        QString reason;
    } cases[] = {
        {"a FIFO", [](const QString& folder) {
             return ::mkfifo(QFile::encodeName(folder + "/Brivalo3_pluginCallback").constData(), 0644) == 0;
         }, "a FIFO, not a regular file"},
        {"a folder", [](const QString& folder) { return QDir(folder).mkdir("Brivalo3_pluginCallback"); },
         QString::fromLocal8Bit(strerror(EISDIR))},
        {"a folder that takes no files", [](const QString& folder) {
             // Mode 0555 takes away write permission on the folder. The loop restores 0755 after
             // each row so QTemporaryDir can remove it.
             return ::chmod(QFile::encodeName(folder).constData(), 0555) == 0;
         }, QString::fromLocal8Bit(strerror(EACCES))},
        // Fails for root too.
        {"a file where the folder should be", [](const QString& folder) {
             // The folder is removed and a regular file takes its name, so the callback's path
             // runs through a file and gives ENOTDIR.
             return QDir().rmdir(folder) && testutil::writeFile(folder, "host");
         }, QString::fromLocal8Bit(strerror(ENOTDIR))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Root can write into a folder without write permission, so only this row is passed over
        // for root and the message is printed.
        if (::geteuid() == 0 && QByteArray(c.what) == "a folder that takes no files") {
            // Not GTEST_SKIP: the other rows run as root.
            std::cout << "Row \"" << c.what << "\" not run: root writes into any folder\n";
            continue;
        }
        QTemporaryDir dir;
        const QString folder = dir.path() + "/host";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(c.make(folder));
        QString why;
        // An empty result path is passed; the reason arrives through the third argument.
        EXPECT_FALSE(writePluginCallback(folder, QString(), &why));
        EXPECT_EQ(why, c.reason);
        // Nothing written: no temporary file, the FIFO or folder as it was.
        struct stat st;
        // lstat does not follow links. Whatever stands at the name must not be a regular file, and
        // it must be the folder's only entry, hidden ones included.
        const bool placed = ::lstat(QFile::encodeName(folder + "/Brivalo3_pluginCallback").constData(), &st) == 0;
        EXPECT_TRUE(!placed || !S_ISREG(st.st_mode));
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  placed ? QStringList{"Brivalo3_pluginCallback"} : QStringList());
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
}

TEST(ExternalEditor, ArgumentsSplitOnBlanksPathKeptWhole)
{
    // Blanks split the template into arguments, while %R becomes the whole path even when the path
    // holds a space.
    EXPECT_EQ(externalEditorArguments("-x %R", "/tmp/a b/r.tif"), QStringList({ "-x", "/tmp/a b/r.tif" }));
    // An empty template gives the path as the only argument.
    EXPECT_EQ(externalEditorArguments("", "/tmp/r.tif"), QStringList({ "/tmp/r.tif" }));
    // %R is replaced inside a longer argument, and the double blank makes no empty argument.
    EXPECT_EQ(externalEditorArguments("--file=%R  -n", "/tmp/r.tif"), QStringList({ "--file=/tmp/r.tif", "-n" }));
    // Starting a program that does not exist returns false.
    EXPECT_FALSE(startExternalEditor("/nonexistent/editor", { "x" }));
}

// The lost photos of an unattended run's failure line: each with its reason
// as one plain line, without the reason's own full stop.
TEST(LostPhotos, EachPathWithItsPlainReason)
{
    // Each row has the paths, the reasons in the same order, and the expected single line.
    const struct {
        QStringList paths;
        QStringList reasons;
        QString text;
    } rows[] = {
        {{"/a b/x.jpg"}, {"the data ends before the last row"}, "/a b/x.jpg (the data ends before the last row)"},
        {{"x.jpg", "y.tif"}, {"Cannot write temporary file: No space left on device.", "the TIFF header cannot be read"},
         "x.jpg (Cannot write temporary file: No space left on device), y.tif (the TIFF header cannot be read)"},
        {{"h.heic"}, {"Failed to decode the HEIF image.<br><br>HEIF images are <b>decoded</b>  with libheif."},
         "h.heic (Failed to decode the HEIF image. HEIF images are decoded with libheif)"},
        {{"x.jpg", "y.jpg"}, {"", "  "}, "x.jpg, y.jpg"},
        {{"x.jpg", "y.jpg"}, {"why"}, "x.jpg (why), y.jpg"},
        {{}, {}, ""},
    };
    // The rows show the rules: a reason's trailing full stop is dropped and its tags are removed.
    // Each <br> becomes a blank, and runs of blanks shrink to one. An empty or blank reason, or a
    // missing one, leaves the path bare, and no paths give an empty text.
    for (const auto& r : rows)
        EXPECT_EQ(lostPhotosText(r.paths, r.reasons), r.text) << r.paths.join(", ").toStdString();
}
