// Loading the lensfun database: the installed one, an empty folder, file order and version (also of a
// system folder without a version file), empty records.
#include <gtest/gtest.h>

#include "app/log.h"
#include "app/paths.h"
#include "lens/lensfundb.h"

#include "common/test_util.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

namespace {

// Sends every log line to this object's list while it lives and turns the capture off again in the
// destructor, so a test can compare the exact text that load() logs.
struct logCapture_t {
    logCapture_t() { setLogCaptureForTests(&lines); }
    ~logCapture_t() { setLogCaptureForTests(nullptr); }
    QStringList lines;
};

} // namespace

TEST(LensfunDbLoad, LoadsTheInstalledDatabase)
{
    const QString folder = defaultLensfunSystemFolder();
    const QString bundled = resourcesDir() + "/lensfun/data/db";
    // The shipped copy wins when the build provides one; else the system data.
    ASSERT_EQ(folder, QDir(bundled).exists() ? bundled : QStringLiteral("/usr/share/lensfun/version_1"));
    // The test expects this user folder to hold no entries: userFiles must stay empty, and load()
    // must log the "No user defined lensfun data" line for it.
    lensfunDb db(folder, QDir::homePath() + "/lensfun-user");
    EXPECT_EQ(db.dbFolder, folder);
    EXPECT_TRUE(db.dbFiles.contains("slr-nikon.xml"));
    EXPECT_TRUE(db.userFiles.isEmpty());
    // The capture starts after construction, so only the lines logged by load() itself are
    // checked.
    logCapture_t log;
    EXPECT_TRUE(db.load());
    EXPECT_TRUE(log.lines.contains(
        QString("No user defined lensfun data found in '%1'\n").arg(QDir::homePath() + "/lensfun-user")));
    // A successful load must log no "not found" line for the system folder.
    EXPECT_FALSE(log.lines.join("").contains("Lensfun database not found"));
}

TEST(LensfunDbLoad, EmptyFolderFailsWithLogLine)
{
    QTemporaryDir tmp;
    const QString db = tmp.path() + "/data/db";
    ASSERT_TRUE(QDir().mkpath(db));
    // The folder holds a file, but not an XML one, so load() is expected to find no database.
    ASSERT_TRUE(testutil::writeFile(db + "/notes.txt", "not xml"));
    lensfunDb base(db, tmp.path() + "/missing");
    // The temporary folder has no version.txt two levels up, and "db" is not a "version_N" name,
    // so the version is "?".
    EXPECT_EQ(base.version, "?");
    logCapture_t log;
    EXPECT_FALSE(base.load());
    // Exactly one line is expected, so a failed load must log nothing besides the not-found
    // message.
    EXPECT_EQ(log.lines, QStringList{QString("Lensfun database not found in '%1'\n").arg(db)});
    // After a failed load all three lists stay empty.
    EXPECT_TRUE(base.cameras.isEmpty() && base.lenses.isEmpty() && base.mounts.isEmpty());

    // An empty folder name is no folder, not the working directory.
    lensfunDb unnamed{QString(), QString()};
    EXPECT_TRUE(unnamed.dbFiles.isEmpty());
    EXPECT_FALSE(unnamed.load());
}

TEST(LensfunDbLoad, ListsXmlByNameIgnoringCaseAndReadsVersion)
{
    QTemporaryDir tmp;
    const QString db = tmp.path() + "/data/db";
    ASSERT_TRUE(QDir().mkpath(db));
    // "d.XML.bak" does not end in .xml, so it is left out of dbFiles; the other three are expected
    // in name order.
    for (const char* name : {"b.xml", "A.xml", "c.xml", "d.XML.bak"})
        ASSERT_TRUE(testutil::writeFile(db + "/" + name, "<lensdatabase/>"));
    // The version text ends at the first NUL byte.
    ASSERT_TRUE(testutil::writeFile(tmp.path() + "/version.txt", QByteArray("0.3.4\n\0junk", 11)));
    lensfunDb base(db, QString());
    EXPECT_EQ(base.dbFiles, (QStringList{"A.xml", "b.xml", "c.xml"}));
    // The newline before the NUL byte is kept, so the text is not trimmed.
    EXPECT_EQ(base.version, "0.3.4\n");
    // Files with only an empty lensdatabase root still count as a loaded database.
    EXPECT_TRUE(base.load());
}

TEST(LensfunDbLoad, VersionOfAnInstalledFormatFolderWithoutVersionFile)
{
    struct row_t {
        const char* folder;
        const char* stamp; // nullptr: no timestamp.txt
        const char* version;
    };
    // A "version_N" folder gives N; a numeric timestamp.txt adds its date in parentheses; a
    // non-numeric or negative stamp adds nothing; a folder whose name does not fit
    // "version_<digits>" gives "?".
    const row_t rows[] = {
        {"version_1", "1645386247\n", "1 (2022-02-20)"},
        {"version_2", nullptr, "2"},
        {"version_1", "soon", "1"},
        {"version_1", "-5", "1"},
        {"version_x", "1645386247", "?"},
        {"db", "1645386247", "?"},
    };
    for (const row_t& row : rows) {
        QTemporaryDir tmp;
        const QString db = tmp.path() + "/share/" + row.folder;
        ASSERT_TRUE(QDir().mkpath(db));
        ASSERT_TRUE(testutil::writeFile(db + "/a.xml", "<lensdatabase/>"));
        if (row.stamp) {
            ASSERT_TRUE(testutil::writeFile(db + "/timestamp.txt", row.stamp));
        }
        // The folder and the stamp are printed so a failure names its row.
        EXPECT_EQ(lensfunDb(db, QString()).version, row.version) << row.folder << " " << (row.stamp ? row.stamp : "-");
        // A "version.txt" two levels up still wins.
        ASSERT_TRUE(testutil::writeFile(tmp.path() + "/version.txt", "0.3.95"));
        EXPECT_EQ(lensfunDb(db, QString()).version, "0.3.95");
    }
}

TEST(LensfunDbLoad, RecordsStartAsNoDatabaseEntry)
{
    // Records built with their default constructors; a negative fileIndex marks a record that
    // comes from no database file.
    const lensfunCamera_t camera;
    const lensfunLens_t lens;
    const lensfunMount_t mount;
    EXPECT_LT(camera.fileIndex, 0);
    EXPECT_LT(lens.fileIndex, 0);
    EXPECT_LT(mount.fileIndex, 0);
    EXPECT_EQ(camera.cropfactor, 1.0);
    EXPECT_EQ(lens.focalMax, 999.0);
    EXPECT_EQ(lens.apertureMax, 100.0);
    EXPECT_EQ(lens.aspectRatio, 1.5);
}
