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
        // Every refusal of the file's shape in one wording, its reason last.
        EXPECT_EQ(log.lines, QStringList(QString("updateEntry: '%1' refused: %2\n").arg(path, row.reason)));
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

// The two files the update once rewrote wrongly: an entry whose maker holds
// one Latin-1 byte with no declaration (written back, the byte became
// U+FFFD) and 4.2 MB whose subset gives "lens" a 4 KB default (600,000
// copies: 6 GB). Both are refused and left as they are.
TEST(LensHostile, UserEntryUpdateLeavesRefusedFilesAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    lensUserIdentity_t who = identity();
    who.cameraMaker = who.lensMaker = "Caf" + QString(QChar(0xe9));
    who.mount = "M";
    QByteArray latin1 = lensUserEntryXml(who, lensUserCalibration_t());
    ASSERT_EQ(latin1.count("Caf\xc3\xa9"), 2);
    const QString path = dir.path() + "/One#Lens.xml";
    {
        // In UTF-8 the makers are kept as they are.
        ASSERT_TRUE(testutil::writeFile(path, latin1));
        QByteArray out;
        ASSERT_EQ(lensUserEntryUpdated(path, identity(), lensUserCalibration_t(), &out), lensUserUpdate::updated);
        EXPECT_EQ(out.count("<maker>Caf\xc3\xa9</maker>"), 2);
    }
    latin1.replace("Caf\xc3\xa9", "Caf\xe9");
    const QByteArray attlist = "<!DOCTYPE lensdatabase [<!ATTLIST lens x CDATA \"" + QByteArray(4096, 'x')
                               + "\">]>\n" + head + QByteArray("<lens/>").repeated(600000) + tail;
    const struct {
        const char* what;
        QByteArray bytes;
        const char* reason;
    } rows[] = {
        {"a Latin-1 byte in the maker", latin1, hostilexml::encodingReason},
        {"a 4 KB attribute default and 600,000 lens elements", attlist, hostilexml::subsetReason},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(testutil::writeFile(path, row.bytes));
        logCapture_t log;
        QByteArray out = "untouched";
        hostilexml::memoryCap_t cap(1ll << 30);
        lensUserCalibration_t v;
        v.distortion = true;
        EXPECT_EQ(lensUserEntryUpdated(path, identity(), v, &out), lensUserUpdate::unreadable);
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(log.lines, QStringList(QString("updateEntry: '%1' refused: %2\n").arg(path, row.reason)));
        EXPECT_EQ(testutil::readFile(path), row.bytes);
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
