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

const QByteArray head = "<lensdatabase version=\"1\"><camera><maker>A</maker><model>One</model></camera>"
                        "<lens><maker>A</maker><model>Lens</model><mount>M</mount></lens>";
const QByteArray tail = "</lensdatabase>";

std::vector<hostilexml::refused_t> hostileRows()
{
    return hostilexml::refusedDocuments(head, xmlLensMaxBytes, tail);
}

lensUserIdentity_t identity()
{
    lensUserIdentity_t who;
    who.camera = "One";
    who.lens = "Lens";
    return who;
}

} // namespace

TEST(LensHostile, UserEntryUpdateRefusesHostileFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/entry.xml";
    for (const hostilexml::refused_t& row : hostileRows()) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testutil::writeFile(path, row.bytes));
        logCapture_t log;
        QByteArray out = "untouched";
        hostilexml::memoryCap_t cap(1ll << 30);
        EXPECT_EQ(lensUserEntryUpdated(path, identity(), lensUserCalibration_t(), &out), lensUserUpdate::unreadable);
        EXPECT_EQ(out, "untouched");
        // "'<path>' is nested deeper ..." as before; the newer refusals read "'<path>' refused: ...".
        const QString deep = QString("'%1' is %2").arg(path, row.reason);
        const QString other = QString("'%1' refused: %2").arg(path, row.reason);
        EXPECT_EQ(log.lines.filter(deep).size() + log.lines.filter(other).size(), 1)
            << log.lines.join("").toStdString();
    }
    // An external DTD (never opened) and each encoding read: the entry is found and updated.
    for (const hostilexml::accepted_t& row : hostilexml::acceptedDocuments(head, tail)) {
        ASSERT_TRUE(testutil::writeFile(path, row.bytes));
        QByteArray out;
        hostilexml::memoryCap_t cap(1ll << 30);
        EXPECT_EQ(lensUserEntryUpdated(path, identity(), lensUserCalibration_t(), &out), lensUserUpdate::updated)
            << row.what;
        EXPECT_TRUE(out.contains("<model>Lens</model>")) << row.what;
    }
}

// The user lens folder at start-up: each hostile file is dropped with its
// log lines, the rest of the folder and the database still load.
TEST(LensHostile, DatabaseDropsHostileUserFiles)
{
    QTemporaryDir tmp;
    const QString dbDir = tmp.path() + "/db", userDir = tmp.path() + "/user";
    ASSERT_TRUE(QDir().mkpath(dbDir) && QDir().mkpath(userDir));
    ASSERT_TRUE(testutil::writeFile(dbDir + "/a.xml", head + tail));
    for (const hostilexml::refused_t& row : hostileRows())
        ASSERT_TRUE(testutil::writeFile(userDir + "/" + row.name + ".xml", row.bytes));
    const QByteArray mine = "<!DOCTYPE lensdatabase SYSTEM \"lensfun-database.dtd\">\n<lensdatabase version=\"2\">"
                            "<camera><maker>B</maker><model>Two</model><mount>M</mount></camera></lensdatabase>";
    ASSERT_TRUE(testutil::writeFile(userDir + "/mine.xml", mine));
    lensfunDb db(dbDir, userDir);
    logCapture_t log;
    {
        hostilexml::memoryCap_t cap(1ll << 30);
        ASSERT_TRUE(db.load());
    }
    ASSERT_EQ(db.cameras.size(), 2);
    EXPECT_FALSE(db.cameras[0].userEntry);
    EXPECT_TRUE(db.cameras[1].userEntry);
    EXPECT_EQ(db.cameras[1].model, "Two");
    EXPECT_EQ(db.lenses.size(), 1);
    for (const hostilexml::refused_t& row : hostileRows()) {
        const QString file = userDir + "/" + row.name + ".xml";
        EXPECT_TRUE(log.lines.contains(QString("XML parsing error: %1\n").arg(file))) << row.name;
        const QString err = log.lines.filter("Error while parsing " + file + ", at line: ").value(0);
        EXPECT_TRUE(err.contains("message: '") && err.contains(row.reason)) << err.toStdString();
    }
}

// Each file the database reads (here as a user file) in each accepted form.
TEST(LensHostile, DatabaseReadsAcceptedForms)
{
    QTemporaryDir tmp;
    const QString dbDir = tmp.path() + "/db", userDir = tmp.path() + "/user";
    ASSERT_TRUE(QDir().mkpath(dbDir) && QDir().mkpath(userDir));
    ASSERT_TRUE(testutil::writeFile(dbDir + "/a.xml", "<lensdatabase/>"));
    for (const hostilexml::accepted_t& row : hostilexml::acceptedDocuments(head, tail)) {
        ASSERT_TRUE(testutil::writeFile(userDir + "/u.xml", row.bytes));
        lensfunDb db(dbDir, userDir);
        hostilexml::memoryCap_t cap(1ll << 30);
        ASSERT_TRUE(db.load());
        ASSERT_EQ(db.cameras.size(), 1) << row.what;
        EXPECT_EQ(db.cameras[0].model, "One") << row.what;
        ASSERT_EQ(db.lenses.size(), 1) << row.what;
        EXPECT_EQ(db.lenses[0].model, "Lens") << row.what;
    }
}
