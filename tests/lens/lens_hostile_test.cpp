// Lens XML files that must be refused: the user entry updater builds, writes
// and frees a tree recursively; the database reader must drop such a file
// whole and go on.
#include <gtest/gtest.h>

#include "app/log.h"
#include "app/xmlcheck.h"
#include "common/hostile_xml.h"
#include "common/test_util.h"
#include "lens/lensfundb.h"
#include "lens/lensuserentry.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

struct logCapture_t {
    logCapture_t() { setLogCaptureForTests(&lines); }
    ~logCapture_t() { setLogCaptureForTests(nullptr); }
    QStringList lines;
};

const QByteArray head = "<lensdatabase version=\"1\"><camera><maker>A</maker><model>One</model></camera>";
const QByteArray tail = "</lensdatabase>";

std::vector<hostilexml::refused_t> hostileRows()
{
    return hostilexml::refusedDocuments(head, xmlLensMaxBytes, tail);
}

} // namespace

TEST(LensHostile, UserEntryUpdateRefusesDeepAndLargeFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/entry.xml";
    lensUserIdentity_t who;
    who.camera = "One";
    who.lens = "Lens";
    for (const hostilexml::refused_t& row : hostileRows()) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testutil::writeFile(path, row.bytes));
        logCapture_t log;
        QByteArray out = "untouched";
        EXPECT_EQ(lensUserEntryUpdated(path, who, lensUserCalibration_t(), &out), lensUserUpdate::unreadable);
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(log.lines.filter(QString("'%1' is %2").arg(path, row.reason)).size(), 1)
            << log.lines.join("").toStdString();
    }
}

TEST(LensHostile, DatabaseDropsDeepAndLargeUserFiles)
{
    QTemporaryDir tmp;
    const QString dbDir = tmp.path() + "/db", userDir = tmp.path() + "/user";
    ASSERT_TRUE(QDir().mkpath(dbDir) && QDir().mkpath(userDir));
    ASSERT_TRUE(testutil::writeFile(dbDir + "/a.xml", head + tail));
    for (const hostilexml::refused_t& row : hostileRows())
        ASSERT_TRUE(testutil::writeFile(userDir + "/" + row.name + ".xml", row.bytes));
    lensfunDb db(dbDir, userDir);
    logCapture_t log;
    ASSERT_TRUE(db.load());
    ASSERT_EQ(db.cameras.size(), 1);
    EXPECT_FALSE(db.cameras[0].userEntry);
    for (const hostilexml::refused_t& row : hostileRows()) {
        const QString file = userDir + "/" + row.name + ".xml";
        EXPECT_TRUE(log.lines.contains(QString("XML parsing error: %1\n").arg(file))) << row.name;
        const QString err = log.lines.filter("Error while parsing " + file + ", at line: ").value(0);
        EXPECT_TRUE(err.contains("message: '") && err.contains(row.reason)) << err.toStdString();
    }
}
