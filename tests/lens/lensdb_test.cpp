// The lens database reader and loader: the Debian lensfun data read in
// place, and small XML files written here.
#include <gtest/gtest.h>

#include "app/log.h"
#include "app/settings.h"
#include "lens/lensfundb.h"

#include "common/test_util.h"

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <clocale>

namespace {

// Tests that use this path need the lensfun data installed there; the first test fails with a
// message when the folder is missing.
const char* const debianDb = "/usr/share/lensfun/version_1";

// Sends log lines into lines for the object's lifetime and detaches in the destructor; each
// captured line keeps its trailing newline, so has() must be given it, and joined() concatenates
// with no separator.
struct logCapture_t {
    logCapture_t() { setLogCaptureForTests(&lines); }
    ~logCapture_t() { setLogCaptureForTests(nullptr); }
    bool has(const QString& line) const { return lines.contains(line); }
    QString joined() const { return lines.join(QString()); }
    QStringList lines;
};

// Wraps the given elements in an XML declaration and a version 1 lensdatabase root, so each test
// writes only the records it needs.
QByteArray xmlDoc(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<lensdatabase version=\"1\">\n" + body + "\n</lensdatabase>\n";
}

// Comma-decimal numeric locale for the scope, when one is installed.
struct commaLocale_t {
    // Tries comma-decimal locales in turn and keeps the first one setlocale accepts; if none is
    // installed, active stays false and the test runs in the current locale.
    commaLocale_t()
    {
        // Copied, because the string setlocale returns can be overwritten by the next setlocale
        // call.
        saved = std::setlocale(LC_NUMERIC, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name)) {
                active = true;
                break;
            }
    }
    // Puts back the numeric locale that was in effect before the constructor ran.
    ~commaLocale_t() { std::setlocale(LC_NUMERIC, saved.constData()); }
    QByteArray saved;
    bool active = false;
};

} // namespace

// The expected counts describe the data set installed at that path; other data gives other counts.
// dbFiles is in name order, as the first three show.
TEST(LensfunDb, DebianDatabaseLoadsEveryFile)
{
    ASSERT_TRUE(QDir(debianDb).exists()) << "liblensfun-data-v1 is not installed";
    QTemporaryDir user;
    lensfunDb db(debianDb, user.path());
    logCapture_t log;
    ASSERT_TRUE(db.load());
    EXPECT_EQ(db.dbFiles.size(), 54);
    EXPECT_EQ(db.mounts.size(), 49);
    EXPECT_EQ(db.cameras.size(), 883);
    EXPECT_EQ(db.lenses.size(), 1172);
    ASSERT_GE(db.dbFiles.size(), 3);
    EXPECT_EQ(db.dbFiles.mid(0, 3), (QStringList{"6x6.xml", "actioncams.xml", "compact-canon.xml"}));
    // Debian's data has no "version.txt": the folder's format number and its timestamp stand in.
    EXPECT_EQ(db.version, "1 (2022-02-20)");
    // With an empty user folder, the loader logs one line naming it.
    EXPECT_TRUE(log.has(QString("No user defined lensfun data found in '%1'\n").arg(user.path())));
    EXPECT_FALSE(log.joined().contains("XML parsing error"));

    // Every camera from a compact or action-cam file must be compact; the 418 compact cameras are
    // the 407 from those files plus the 11 compact ones in misc.xml, and misc is set exactly for
    // cameras read from misc.xml.
    int compact = 0, fromCompactFiles = 0, miscCompact = 0, miscAll = 0;
    for (const lensfunCamera_t& c : db.cameras) {
        const QString file = db.dbFiles[c.fileIndex].toLower();
        const bool compactFile = file.contains("compact-") || file.contains("actioncams");
        compact += c.compact;
        fromCompactFiles += compactFile;
        EXPECT_EQ(c.misc, file == "misc.xml");
        if (c.misc) {
            ++miscAll;
            miscCompact += c.compact;
        }
        if (compactFile) {
            EXPECT_TRUE(c.compact) << c.model.toStdString();
        }
        EXPECT_FALSE(c.userEntry);
        // Model text turns each ampersand into "and", so none is left.
        EXPECT_FALSE(c.model.contains('&'));
    }
    EXPECT_EQ(compact, 418);
    EXPECT_EQ(fromCompactFiles, 407);
    EXPECT_EQ(miscAll, 12);
    EXPECT_EQ(miscCompact, 11);

    // "&amp;" in real data, and a localised model element that is ignored.
    bool g12 = false;
    for (const lensfunLens_t& l : db.lenses)
        g12 |= l.model == "Canon PowerShot G12 and compatibles (Standard)";
    EXPECT_TRUE(g12);
    const auto mk3 = std::find_if(db.cameras.begin(), db.cameras.end(),
                                  [](const lensfunCamera_t& c) { return c.model == "Canon EOS 5D Mark III"; });
    ASSERT_NE(mk3, db.cameras.end());
    EXPECT_EQ(mk3->mount, "Canon EF");
    EXPECT_EQ(mk3->cropfactor, 1.0);
}

// A missing system folder fails the whole load, with exactly one log line naming it.
TEST(LensfunDb, MissingSystemFolderFails)
{
    QTemporaryDir tmp;
    lensfunDb db(tmp.path() + "/nowhere", tmp.path());
    logCapture_t log;
    EXPECT_FALSE(db.load());
    EXPECT_EQ(log.lines, QStringList{QString("Lensfun database not found in '%1'\n").arg(tmp.path() + "/nowhere")});
}

TEST(LensfunDb, MalformedFileIsDroppedWhole)
{
    QTemporaryDir tmp;
    const QString dbDir = tmp.path() + "/db";
    ASSERT_TRUE(QDir().mkpath(dbDir));
    ASSERT_TRUE(testutil::writeFile(dbDir + "/a.xml", xmlDoc("<camera><maker>A</maker><model>One</model>"
                                                             "<mount>M</mount></camera>")));
    // The first camera is complete before the error; it must go with the file.
    ASSERT_TRUE(testutil::writeFile(dbDir + "/b.xml",
                                    xmlDoc("<camera><maker>B</maker><model>Two</model></camera>\n"
                                           "<lens><maker>B</maker><model>Broken</model></camer>")));
    // c.xml's lens keeps file index 2: indices count b.xml even though nothing from it is kept.
    ASSERT_TRUE(testutil::writeFile(dbDir + "/c.xml", xmlDoc("<lens><maker>C</maker><model>Three 50mm</model>"
                                                             "<mount>M</mount></lens>")));
    lensfunDb db(dbDir, QString());
    logCapture_t log;
    ASSERT_TRUE(db.load());
    ASSERT_EQ(db.cameras.size(), 1);
    EXPECT_EQ(db.cameras[0].model, "One");
    ASSERT_EQ(db.lenses.size(), 1);
    EXPECT_EQ(db.lenses[0].model, "Three 50mm");
    EXPECT_EQ(db.lenses[0].fileIndex, 2);
    const QString b = dbDir + "/b.xml";
    // The dropped file gets three log lines: the parsing error, the parser's line, column and
    // message, and its position, 2 of 3.
    EXPECT_TRUE(log.has(QString("XML parsing error: %1\n").arg(b)));
    const QString err = log.lines.filter("Error while parsing " + b + ", at line: ").value(0);
    EXPECT_TRUE(err.contains(", column: ") && err.contains("message: '")) << err.toStdString();
    EXPECT_TRUE(log.has(QString("(2/3) %1\n").arg(b)));
}

TEST(LensfunDb, RecordFieldsFromXml)
{
    QTemporaryDir tmp;
    const QString dbDir = tmp.path() + "/db";
    ASSERT_TRUE(QDir().mkpath(dbDir));
    // Each element tests one rule: "&amp;amp;" is decoded once by the parser to "&amp;", which
    // model text turns into "and"; a model with a non-empty lang is skipped while lang="" is kept;
    // the upper-case maker is normalised and the lower-case one is left as written; focal value=
    // is not read; the aspect ratios 3:0, 1.5 and wide test the fallbacks.
    const QByteArray body =
        "<mount><name>Mount X</name><compat>Mount Y</compat><compat>Mount Z</compat></mount>\n"
        "<camera>\n  <maker>OLYMPUS CORPORATION</maker>\n  <model>E-1 &amp;amp; Co</model>\n"
        "  <model lang=\"de\">Ignored</model>\n  <mount>Mount X</mount>\n  <cropfactor>2.0</cropfactor>\n</camera>\n"
        "<camera><maker>olympus corporation</maker><model lang=\"\">Kept</model></camera>\n"
        "<lens><maker>M</maker><model>A &amp; B</model><model lang=\"en\">Ignored</model>"
        "<mount>m1</mount><mount>m2</mount><mount>m3</mount><aspect-ratio>3:2</aspect-ratio></lens>\n"
        "<lens><maker>M</maker><model>R43</model><aspect-ratio>4:3</aspect-ratio>"
        "<focal value=\"35\"/><aperture min=\"2.8\" max=\"22\"/><cropfactor>1.5</cropfactor></lens>\n"
        "<lens><maker>M</maker><model>R30</model><aspect-ratio>3:0</aspect-ratio><focal min=\"10\" max=\"20\"/></lens>\n"
        "<lens><maker>M</maker><model>R15</model><aspect-ratio>1.5</aspect-ratio></lens>\n"
        "<lens><maker>M</maker><model>Bad</model><aspect-ratio>wide</aspect-ratio></lens>\n";
    ASSERT_TRUE(testutil::writeFile(dbDir + "/misc.xml", xmlDoc(body)));

    commaLocale_t comma; // numbers must not follow the process locale
    lensfunDb db(dbDir, QString());
    ASSERT_TRUE(db.load());
    ASSERT_EQ(db.mounts.size(), 1);
    EXPECT_EQ(db.mounts[0].compat, (QStringList{"Mount Y", "Mount Z"}));
    ASSERT_EQ(db.cameras.size(), 2);
    const lensfunCamera_t& c = db.cameras[0];
    EXPECT_EQ(c.maker, "OLYMPUS CORPORATION");
    EXPECT_EQ(c.makerNormalised, "Olympus");
    EXPECT_EQ(c.model, "E-1 and Co");
    EXPECT_EQ(c.cropfactor, 2.0);
    EXPECT_TRUE(c.misc);
    EXPECT_FALSE(c.compact); // its mount is declared
    EXPECT_EQ(db.cameras[1].makerNormalised, "olympus corporation");
    EXPECT_EQ(db.cameras[1].model, "Kept");
    EXPECT_TRUE(db.cameras[1].compact); // no mount element declares ""

    ASSERT_EQ(db.lenses.size(), 5);
    EXPECT_EQ(db.lenses[0].model, "A and B");
    EXPECT_EQ(db.lenses[0].mounts, (QStringList{"m1", "m2", "m3"}));
    // A lens with no focal or aperture element gets the defaults 0 to 999 mm and 0 to 100.
    EXPECT_EQ(db.lenses[0].focalMin, 0.0);
    EXPECT_EQ(db.lenses[0].focalMax, 999.0);
    EXPECT_EQ(db.lenses[0].apertureMin, 0.0);
    EXPECT_EQ(db.lenses[0].apertureMax, 100.0);
    EXPECT_EQ(db.lenses[0].aspectRatio, 1.5);
    EXPECT_NEAR(db.lenses[1].aspectRatio, 4.0 / 3.0, 1e-12);
    EXPECT_EQ(db.lenses[1].focalMin, 0.0); // value= is not read
    EXPECT_EQ(db.lenses[1].focalMax, 0.0);
    EXPECT_EQ(db.lenses[1].apertureMin, 2.8);
    EXPECT_EQ(db.lenses[1].apertureMax, 22.0);
    EXPECT_EQ(db.lenses[1].cropfactor, 1.5);
    // 3:0 falls back to 1.5, a bare 1.5 is taken as it stands, and text with no number gives 0.0.
    EXPECT_EQ(db.lenses[2].aspectRatio, 1.5);
    EXPECT_EQ(db.lenses[2].focalMin, 10.0);
    EXPECT_EQ(db.lenses[3].aspectRatio, 1.5);
    EXPECT_EQ(db.lenses[4].aspectRatio, 0.0);

    // A reload gives new ids.
    const int firstId = db.cameras[0].id;
    ASSERT_TRUE(db.load());
    EXPECT_NE(db.cameras[0].id, firstId);
    EXPECT_EQ(db.cameras[0].model, "E-1 and Co");
}

TEST(LensfunDb, TextConversionsTable)
{
    commaLocale_t comma;
    struct row_t {
        const char* text;
        double ratio;
    };
    // A zero or negative part, as in 3:0 and 2:-1, gives 1.5; a number followed by other text
    // keeps the number; empty text gives 0.0. Decimal points are read even while the comma locale
    // is active.
    const row_t rows[] = {{"3:2", 1.5}, {"4:3", 4.0 / 3.0}, {"3:0", 1.5}, {"1.5", 1.5}, {"16:9", 16.0 / 9.0},
                          {"2:-1", 1.5}, {"1.25x", 1.25}, {"", 0.0}};
    for (const row_t& r : rows)
        EXPECT_NEAR(lensfunAspectRatio(r.text), r.ratio, 1e-12) << r.text;
    // Normalisation applies to specific names: Nikon Corporation, and in the record test the
    // upper-case OLYMPUS CORPORATION, are shortened, while NIKON CORPORATION stays as written.
    EXPECT_EQ(normaliseCameraMaker("Nikon Corporation"), "Nikon");
    EXPECT_EQ(normaliseCameraMaker("Casio Computer Co.,Ltd."), "Casio");
    EXPECT_EQ(normaliseCameraMaker("SEIKO EPSON CORP."), "Seiko Epson");
    EXPECT_EQ(normaliseCameraMaker("NIKON CORPORATION"), "NIKON CORPORATION");
    // Both the entity and a bare ampersand become "and".
    EXPECT_EQ(lensfunModelText("a &amp; b & c"), "a and b and c");
}

TEST(LensfunDb, FavouriteKeysAndReadBack)
{
    lensfunCamera_t nikon;
    nikon.makerNormalised = "Nikon";
    nikon.model = "D3/X";
    nikon.cropfactor = 1.5;
    // A slash in the model becomes a hyphen, since QSettings treats "/" as a group separator; a
    // crop factor of 1.0 is written as "1".
    EXPECT_EQ(lensfunCameraFavouriteKey(nikon), "LensFun/Favourite/Camera/Nikon|D3-X|1.5");
    nikon.cropfactor = 1.0;
    EXPECT_EQ(lensfunCameraFavouriteKey(nikon), "LensFun/Favourite/Camera/Nikon|D3-X|1");
    // The crop factor is shortened in the entry: 1.6129032 becomes 1.6129.
    EXPECT_EQ(lensfunFavouriteEntry("a", "b", 1.6129032), "a|b|1.6129");
    lensfunLens_t lens;
    lens.maker = "Canon";
    lens.model = "EF 50mm f/1.8";
    lens.cropfactor = 1.6;
    EXPECT_EQ(lensfunLensFavouriteKey(lens), "LensFun/Favourite/Lens/Canon|EF 50mm f-1.8|1.6");

    QTemporaryDir tmp;
    const QString dbDir = tmp.path() + "/db";
    ASSERT_TRUE(QDir().mkpath(dbDir));
    ASSERT_TRUE(testutil::writeFile(
        dbDir + "/x.xml",
        xmlDoc("<camera><maker>Nikon Corporation</maker><model>D3/X</model><cropfactor>1.5</cropfactor></camera>"
               "<camera><maker>Nikon</maker><model>D4</model></camera>"
               "<lens><maker>Canon</maker><model>EF 50mm f/1.8</model><cropfactor>1.6</cropfactor></lens>")));
    {
        // Written inside a scope so this QSettings is destroyed, and its values synced to the
        // file, before the load reads them.
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        s.setValue("LensFun/Favourite/Camera/Nikon|D3-X|1.5", true);
        s.setValue("LensFun/Favourite/Lens/Canon|EF 50mm f-1.8|1.6", true);
    }
    lensfunDb db(dbDir, QString());
    // The camera key uses the normalised maker, so "Nikon Corporation" in the file matches the
    // Nikon key; the D4 has no key set.
    ASSERT_TRUE(db.load());
    ASSERT_EQ(db.cameras.size(), 2);
    EXPECT_TRUE(db.cameras[0].favourite);
    EXPECT_FALSE(db.cameras[1].favourite);
    ASSERT_EQ(db.lenses.size(), 1);
    EXPECT_TRUE(db.lenses[0].favourite);
    // The favourites are removed so later tests start without them.
    QSettings(settingsFilePath(), QSettings::IniFormat).remove("LensFun");
}

TEST(LensfunDb, UserFilesCompactByNameAndOrder)
{
    QTemporaryDir tmp;
    const QString dbDir = tmp.path() + "/db", userDir = tmp.path() + "/user";
    ASSERT_TRUE(QDir().mkpath(dbDir) && QDir().mkpath(userDir));
    // System files are read in name order ignoring case, so A, b and c give A, B, C, and user
    // files come after them.
    ASSERT_TRUE(testutil::writeFile(dbDir + "/b.xml", xmlDoc("<camera><model>B</model></camera>")));
    ASSERT_TRUE(testutil::writeFile(dbDir + "/A.xml", xmlDoc("<camera><model>A</model></camera>")));
    ASSERT_TRUE(testutil::writeFile(dbDir + "/c.xml", xmlDoc("<camera><model>C</model></camera>")));
    // A user file whose name starts with "Compact#" marks its cameras compact.
    ASSERT_TRUE(testutil::writeFile(userDir + "/Compact#Foo#Bar.xml", xmlDoc("<camera><model>U1</model></camera>")));
    ASSERT_TRUE(testutil::writeFile(userDir + "/Foo#Bar.xml",
                                    xmlDoc("<camera><model>U2</model></camera><lens><model>L</model></lens>")));
    lensfunDb db(dbDir, userDir);
    ASSERT_TRUE(db.load());
    QStringList models;
    for (const lensfunCamera_t& c : db.cameras)
        models << c.model;
    EXPECT_EQ(models, (QStringList{"A", "B", "C", "U1", "U2"}));
    EXPECT_TRUE(db.cameras[3].compact && db.cameras[3].userEntry);
    EXPECT_FALSE(db.cameras[4].compact);
    EXPECT_TRUE(db.cameras[4].userEntry);
    // fileIndex counts within the user files, so Foo#Bar.xml, second by name, is 1, and recordFile
    // with true resolves it in the user folder.
    EXPECT_EQ(db.cameras[4].fileIndex, 1);
    EXPECT_EQ(db.recordFile(1, true), userDir + "/Foo#Bar.xml");
    ASSERT_EQ(db.lenses.size(), 1);
    EXPECT_TRUE(db.lenses[0].userEntry);
}

TEST(LensfunDb, CompatibilityTable)
{
    QTemporaryDir tmp;
    const QString dbDir = tmp.path() + "/db";
    ASSERT_TRUE(QDir().mkpath(dbDir));
    ASSERT_TRUE(testutil::writeFile(dbDir + "/m.xml",
                                    xmlDoc("<mount><name>Canon EF</name><compat>M42</compat></mount>"
                                           "<mount><name>Bare</name></mount>")));
    lensfunDb db(dbDir, QString());
    ASSERT_TRUE(db.load());
    // Records carrying only the mount fields that isCompatible reads.
    auto camera = [](const char* mount) {
        lensfunCamera_t c;
        c.mount = mount;
        return c;
    };
    auto lens = [](QStringList mounts) {
        lensfunLens_t l;
        l.mounts = mounts;
        return l;
    };
    struct row_t {
        const char* cameraMount;
        QStringList lensMounts;
        bool compatible;
    };
    const row_t rows[] = {
        {"Canon EF", {"Canon EF"}, true},        // listed exactly
        {"Canon EF", {"canon ef"}, true},        // declared mount with a compat entry: case ignored
        {"canon ef", {"M42"}, true},             // declared name found ignoring case, compat matches
        {"Canon EF", {"m42"}, true},
        {"Canon EF", {"Nikon F"}, false},
        {"Bare", {"bare"}, false},               // declared with no compat list
        {"Undeclared", {"undeclared"}, false},   // no such mount
        {"Undeclared", {"Undeclared"}, true},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(db.isCompatible(camera(r.cameraMount), lens(r.lensMounts)), r.compatible)
            << r.cameraMount << " / " << r.lensMounts.join(",").toStdString();
    // The name comes first as given, case kept, then the compat list of the mount found ignoring
    // case; a mount with no compat list, or not declared at all, gives just itself.
    EXPECT_EQ(db.compatibleMounts("canon ef"), (QStringList{"canon ef", "M42"}));
    EXPECT_EQ(db.compatibleMounts("Bare"), QStringList{"Bare"});
    EXPECT_EQ(db.compatibleMounts("Nowhere"), QStringList{"Nowhere"});
}

TEST(LensfunDb, UserFilesAreNotTrusted)
{
    QTemporaryDir tmp;
    const QString dbDir = tmp.path() + "/db", userDir = tmp.path() + "/user";
    ASSERT_TRUE(QDir().mkpath(dbDir) && QDir().mkpath(userDir));
    ASSERT_TRUE(testutil::writeFile(dbDir + "/a.xml", xmlDoc("<camera><model>A</model></camera>")));
    ASSERT_TRUE(testutil::writeFile(tmp.path() + "/secret.txt", "SECRET"));
    // An external entity must not be fetched into a record.
    ASSERT_TRUE(testutil::writeFile(userDir + "/ext.xml",
                                    "<?xml version=\"1.0\"?>\n<!DOCTYPE lensdatabase [<!ENTITY x SYSTEM \"file://" +
                                        tmp.path().toUtf8() + "/secret.txt\">]>\n"
                                        "<lensdatabase><camera><model>&x;</model></camera></lensdatabase>\n"));
    // Whitespace padding keeps the XML well formed, so only its size, 17 MB, can get the file
    // refused.
    QByteArray big = xmlDoc("<camera><model>Big</model></camera>");
    big.append(QByteArray(17 * 1024 * 1024, ' '));
    ASSERT_TRUE(testutil::writeFile(userDir + "/huge.xml", big));
    lensfunDb db(dbDir, userDir);
    logCapture_t log;
    // The load still succeeds: refusing user files does not fail it.
    ASSERT_TRUE(db.load());
    for (const lensfunCamera_t& c : db.cameras) {
        EXPECT_FALSE(c.model.contains("SECRET"));
        // Neither the referenced file's contents nor the big file's camera may appear in any
        // record.
        EXPECT_NE(c.model, "Big");
    }
    EXPECT_TRUE(log.has(QString("XML parsing error: %1\n").arg(userDir + "/huge.xml")));
}
