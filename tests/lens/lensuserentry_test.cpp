// User lens entries: the files written for a new entry (byte for byte, and
// read back by the database and the calibration lookup), extending them,
// their names in the user folder, safe replacement, and favourite keys.
#include <gtest/gtest.h>

#include "app/log.h"
#include "app/settings.h"
#include "lens/lenscalib.h"
#include "lens/lensfundb.h"
#include "lens/lensuserentry.h"

#include "common/test_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <sys/stat.h>

namespace {

// Sends every log line to this object's list while it lives, so a test can check the exact lines
// logged by the code it calls.
struct logCapture_t {
    logCapture_t() { setLogCaptureForTests(&lines); }
    ~logCapture_t() { setLogCaptureForTests(nullptr); }
    QStringList lines;
};

// The identity most tests start from; its focal length 24 and aperture 8 appear in the written XML
// as focal="24" and aperture="8".
lensUserIdentity_t canon80D()
{
    lensUserIdentity_t who;
    who.cameraMaker = "Canon";
    who.camera = "Canon EOS 80D";
    who.mount = "Canon EF-S";
    who.lensMaker = "Canon";
    who.lens = "Canon EF-S 18-55mm f/3.5-5.6";
    who.aspectRatio = 1.5;
    who.cropCamera = 1.6;
    who.cropLens = 1.5;
    who.focal = 24;
    who.aperture = 8;
    return who;
}

// All three groups ticked, with distortion model 0 (written as "ptlens") and TCA model 0 (written
// as "linear").
lensUserCalibration_t allGroups()
{
    lensUserCalibration_t v;
    v.distortion = true;
    v.distortionModel = 0;
    v.ptlensA = 0.0123;
    v.ptlensB = -0.004;
    v.ptlensC = 0.00002;
    v.tca = true;
    v.tcaModel = 0;
    v.kr = 1.0004;
    v.kb = 0.9996;
    v.vignetting = true;
    v.k1 = 0.0123;
    v.k2 = -0.25;
    v.k3 = 0.1;
    return v;
}

// Every element of that name in the file, as attribute maps in file order.
QList<QMap<QString, QString>> elements(const QByteArray& bytes, const QString& name)
{
    // Element names are matched exactly, and each map is keyed by attribute name; the hasError
    // check makes a file that QXmlStreamReader cannot parse fail the calling test.
    QList<QMap<QString, QString>> out;
    QXmlStreamReader r(bytes);
    while (!r.atEnd())
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == name) {
            QMap<QString, QString> a;
            for (const QXmlStreamAttribute& x : r.attributes())
                a.insert(x.name().toString(), x.value().toString());
            out << a;
        }
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return out;
}

// Collects the text of each element with that name, in file order; unlike elements(), parse errors
// are not checked here.
QStringList texts(const QByteArray& bytes, const QString& name)
{
    QStringList out;
    QXmlStreamReader r(bytes);
    while (!r.atEnd())
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == name)
            out << r.readElementText();
    return out;
}

} // namespace

TEST(LensUserEntry, NewFilesByteForByte)
{
    struct row_t {
        const char* name;
        lensUserIdentity_t who;
        lensUserCalibration_t values;
        const char* expected;
    };
    // focal 24.5 is expected to be written as "24.5"; the aperture does not appear in the output
    // because this row has no vignetting.
    lensUserIdentity_t half = canon80D();
    half.focal = 24.5;
    half.aperture = 5.6;
    // Distortion model 2 is written as "poly5" with k1 and k2, TCA model 1 as "poly3" with br, vr,
    // bb and vb; vignetting is off, so no vignetting element is written.
    lensUserCalibration_t poly = allGroups();
    poly.distortionModel = 2;
    poly.poly5K1 = 0.0123;
    poly.poly5K2 = -0.5;
    poly.tcaModel = 1;
    poly.br = 0.0001;
    poly.vr = 1.0002;
    poly.bb = -0.0001;
    poly.vb = 0.9998;
    poly.vignetting = false;
    // A default calibration has distortion and TCA unticked, so only the vignetting element is
    // written; k3 keeps its default and shows up as "0.0000".
    lensUserCalibration_t vignetteOnly;
    vignetteOnly.vignetting = true;
    vignetteOnly.k1 = -0.3;
    vignetteOnly.k2 = 0.0123;
    // For a compact camera the mount in the output is the camera name without spaces
    // ("PowerShotG12"), and the identity's mount is not used; crop 4.6153 is written as 4.615,
    // aspect 4/3 as 1.333, and <, &, > and quote marks in the lens name become entities while
    // non-ASCII text is kept.
    lensUserIdentity_t compact = canon80D();
    compact.camera = "PowerShot G12";
    compact.cameraMaker = "PowerShot";
    compact.lens = "Lens <&> \"Ø\" 日本";
    compact.lensMaker = "Lens";
    compact.compact = true;
    compact.cropCamera = 4.6153;
    compact.aspectRatio = 4.0 / 3.0;
    // Distortion model 1 is written as "poly3" with k1 alone.
    lensUserCalibration_t poly3;
    poly3.distortion = true;
    poly3.distortionModel = 1;
    poly3.poly3K1 = -0.0123;

    // In new files crop factors and aspect ratios have three decimals, distortion and TCA terms
    // seven, vignetting terms four; focal lengths lose trailing zeros, and distance is always 10.
    const row_t rows[] = {
        {"PanoTools, linear TCA, vignetting", canon80D(), allGroups(),
         "<!DOCTYPE lensdatabase SYSTEM \"lensfun-database.dtd\">\n"
         "<lensdatabase version=\"2\">\n"
         "    <camera>\n"
         "        <maker>Canon</maker>\n"
         "        <model>Canon EOS 80D</model>\n"
         "        <mount>Canon EF-S</mount>\n"
         "        <cropfactor>1.600</cropfactor>\n"
         "    </camera>\n"
         "    <lens>\n"
         "        <maker>Canon</maker>\n"
         "        <model>Canon EF-S 18-55mm f/3.5-5.6</model>\n"
         "        <mount>Canon EF-S</mount>\n"
         "        <cropfactor>1.500</cropfactor>\n"
         "        <aspect-ratio>1.500</aspect-ratio>\n"
         "        <calibration>\n"
         "            <distortion model=\"ptlens\" focal=\"24\" a=\"0.0123000\" b=\"-0.0040000\" c=\"0.0000200\"/>\n"
         "            <tca model=\"linear\" focal=\"24\" kr=\"1.0004000\" kb=\"0.9996000\"/>\n"
         "            <vignetting model=\"pa\" focal=\"24\" aperture=\"8\" distance=\"10\" k1=\"0.0123\" "
         "k2=\"-0.2500\" k3=\"0.1000\"/>\n"
         "        </calibration>\n"
         "    </lens>\n"
         "</lensdatabase>\n"},
        {"5th order, polynomial TCA, focal 24.5", half, poly,
         "<!DOCTYPE lensdatabase SYSTEM \"lensfun-database.dtd\">\n"
         "<lensdatabase version=\"2\">\n"
         "    <camera>\n"
         "        <maker>Canon</maker>\n"
         "        <model>Canon EOS 80D</model>\n"
         "        <mount>Canon EF-S</mount>\n"
         "        <cropfactor>1.600</cropfactor>\n"
         "    </camera>\n"
         "    <lens>\n"
         "        <maker>Canon</maker>\n"
         "        <model>Canon EF-S 18-55mm f/3.5-5.6</model>\n"
         "        <mount>Canon EF-S</mount>\n"
         "        <cropfactor>1.500</cropfactor>\n"
         "        <aspect-ratio>1.500</aspect-ratio>\n"
         "        <calibration>\n"
         "            <distortion model=\"poly5\" focal=\"24.5\" k1=\"0.0123000\" k2=\"-0.5000000\"/>\n"
         "            <tca model=\"poly3\" focal=\"24.5\" br=\"0.0001000\" vr=\"1.0002000\" bb=\"-0.0001000\" "
         "vb=\"0.9998000\"/>\n"
         "        </calibration>\n"
         "    </lens>\n"
         "</lensdatabase>\n"},
        {"compact, escaping, vignetting only", compact, vignetteOnly,
         "<!DOCTYPE lensdatabase SYSTEM \"lensfun-database.dtd\">\n"
         "<lensdatabase version=\"2\">\n"
         "    <camera>\n"
         "        <maker>PowerShot</maker>\n"
         "        <model>PowerShot G12</model>\n"
         "        <mount>PowerShotG12</mount>\n"
         "        <cropfactor>4.615</cropfactor>\n"
         "    </camera>\n"
         "    <lens>\n"
         "        <maker>Lens</maker>\n"
         "        <model>Lens &lt;&amp;&gt; &quot;Ø&quot; 日本</model>\n"
         "        <mount>PowerShotG12</mount>\n"
         "        <cropfactor>1.500</cropfactor>\n"
         "        <aspect-ratio>1.333</aspect-ratio>\n"
         "        <calibration>\n"
         "            <vignetting model=\"pa\" focal=\"24\" aperture=\"8\" distance=\"10\" k1=\"-0.3000\" "
         "k2=\"0.0123\" k3=\"0.0000\"/>\n"
         "        </calibration>\n"
         "    </lens>\n"
         "</lensdatabase>\n"},
        {"3rd order only", canon80D(), poly3,
         "<!DOCTYPE lensdatabase SYSTEM \"lensfun-database.dtd\">\n"
         "<lensdatabase version=\"2\">\n"
         "    <camera>\n"
         "        <maker>Canon</maker>\n"
         "        <model>Canon EOS 80D</model>\n"
         "        <mount>Canon EF-S</mount>\n"
         "        <cropfactor>1.600</cropfactor>\n"
         "    </camera>\n"
         "    <lens>\n"
         "        <maker>Canon</maker>\n"
         "        <model>Canon EF-S 18-55mm f/3.5-5.6</model>\n"
         "        <mount>Canon EF-S</mount>\n"
         "        <cropfactor>1.500</cropfactor>\n"
         "        <aspect-ratio>1.500</aspect-ratio>\n"
         "        <calibration>\n"
         "            <distortion model=\"poly3\" focal=\"24\" k1=\"-0.0123000\"/>\n"
         "        </calibration>\n"
         "    </lens>\n"
         "</lensdatabase>\n"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        // Comparing std::strings makes a mismatch print both texts in full.
        const QByteArray bytes = lensUserEntryXml(r.who, r.values);
        EXPECT_EQ(bytes.toStdString(), std::string(r.expected));
        // Rewriting it unchanged through the update's document gives the same bytes.
        QTemporaryDir dir;
        const QString path = dir.path() + "/entry.xml";
        ASSERT_TRUE(testutil::writeFile(path, bytes));
        QByteArray again;
        // Nothing is ticked in the empty calibration, so the update only parses and writes back;
        // the bytes must come out the same, and lensUserEntryUpdated must therefore keep the
        // layout that lensUserEntryXml produces.
        ASSERT_EQ(lensUserEntryUpdated(path, r.who, lensUserCalibration_t(), &again), lensUserUpdate::updated);
        EXPECT_EQ(again.toStdString(), bytes.toStdString());
    }
}

TEST(LensUserEntry, DatabaseListsAndInterpolatesTheWrittenEntry)
{
    QTemporaryDir tmp;
    const QString system = tmp.path() + "/db", user = tmp.path() + "/lensfun-user";
    ASSERT_TRUE(QDir().mkpath(system));
    ASSERT_TRUE(QDir().mkpath(user));
    // The system file defines the same camera, so after load the camera appears twice: the system
    // one first and the user entry at index 1.
    ASSERT_TRUE(testutil::writeFile(system + "/slr-canon.xml",
                                    "<lensdatabase><camera><maker>Canon</maker><model>Canon EOS 80D</model>"
                                    "<mount>Canon EF-S</mount><cropfactor>1.6</cropfactor></camera></lensdatabase>"));
    lensUserCalibration_t values = allGroups();
    // The TCA model is switched to 1 so that the four poly3 terms are the ones read back.
    values.tcaModel = 1;
    values.br = 0.0002;
    values.vr = 1.0001;
    values.bb = -0.0003;
    values.vb = 0.9997;
    const lensUserIdentity_t who = canon80D();
    const QString path = lensUserEntryPath(user, false, who.camera, who.lens);
    // lensUserEntryPath decides the file name for this non-compact entry; writeLensUserFile stores
    // the bytes there.
    ASSERT_TRUE(writeLensUserFile(path, lensUserEntryXml(who, values)));

    lensfunDb db(system, user);
    ASSERT_TRUE(db.load());
    // userFiles holds bare file names, not paths.
    ASSERT_EQ(db.userFiles, QStringList{QFileInfo(path).fileName()});
    ASSERT_EQ(db.cameras.size(), 2);
    const lensfunCamera_t& camera = db.cameras[1];
    EXPECT_TRUE(camera.userEntry);
    EXPECT_FALSE(camera.compact);
    EXPECT_EQ(camera.maker, "Canon");
    EXPECT_EQ(camera.cropfactor, 1.6);
    ASSERT_EQ(db.lenses.size(), 1);
    const lensfunLens_t& lens = db.lenses[0];
    EXPECT_TRUE(lens.userEntry);
    EXPECT_EQ(lens.mounts, QStringList{"Canon EF-S"});
    // The user lens is on the "Canon EF-S" mount, the same as the camera.
    EXPECT_TRUE(db.isCompatible(camera, lens));

    lensCalibData_t c;
    // Focal length 24 and aperture 8 are the calibrated ones, so the interpolated values equal the
    // written ones up to the written decimals; vignetting has only four decimals, which is why
    // those checks use a tolerance.
    ASSERT_TRUE(getInterpolatedCalibData(&db, &camera, &lens, &c, nullptr, nullptr, 24, 8, nullptr, nullptr));
    EXPECT_EQ(c.lens.model, 0);
    EXPECT_DOUBLE_EQ(c.lens.ptlens.a, 0.0123);
    EXPECT_DOUBLE_EQ(c.lens.ptlens.b, -0.004);
    EXPECT_DOUBLE_EQ(c.lens.ptlens.c, 0.00002);
    EXPECT_EQ(c.tca.model, 1);
    EXPECT_DOUBLE_EQ(c.tca.poly3.br, 0.0002);
    EXPECT_DOUBLE_EQ(c.tca.poly3.vr, 1.0001);
    EXPECT_DOUBLE_EQ(c.tca.poly3.bb, -0.0003);
    EXPECT_DOUBLE_EQ(c.tca.poly3.vb, 0.9997);
    EXPECT_EQ(c.vignetting.model, 0);
    EXPECT_NEAR(c.vignetting.pa.k1, 0.0123, 1e-12);
    EXPECT_NEAR(c.vignetting.pa.k2, -0.25, 1e-12);
    EXPECT_NEAR(c.vignetting.pa.k3, 0.1, 1e-12);
    // The crop ratio is the lens crop factor over the camera's: 1.5 / 1.6 = 0.9375.
    EXPECT_NEAR(c.cropRatio, 1.5 / 1.6, 1e-12);

    // A compact entry is read back as compact, its lens on its own mount.
    lensUserIdentity_t g12 = who;
    g12.camera = "PowerShot G12";
    g12.lens = "PowerShot G12";
    g12.compact = true;
    // A compact entry's file name starts with "compact#", and its mount is built from the camera
    // name, so its lens fits only that camera.
    ASSERT_TRUE(writeLensUserFile(lensUserEntryPath(user, true, g12.camera, g12.lens), lensUserEntryXml(g12, values)));
    // listFiles() is called again so the file written after construction is in userFiles before
    // load() runs.
    db.listFiles();
    ASSERT_TRUE(db.load());
    // Three cameras: the system one, the first user entry and the compact user entry.
    ASSERT_EQ(db.cameras.size(), 3);
    EXPECT_EQ(db.userFiles.last(), "compact#PowerShot G12#PowerShot G12.xml");
    EXPECT_FALSE(db.cameras[1].compact);
    EXPECT_TRUE(db.cameras[2].compact);
    EXPECT_EQ(db.cameras[2].mount, "PowerShotG12");
    ASSERT_EQ(db.lenses.size(), 2);
    EXPECT_TRUE(db.isCompatible(db.cameras[2], db.lenses[1]));
    // The system camera is on "Canon EF-S", so the compact lens on "PowerShotG12" does not fit it.
    EXPECT_FALSE(db.isCompatible(db.cameras[0], db.lenses[1]));
}

namespace {

// Each test gets a fresh temporary folder whose entry.xml holds lensUserEntryXml(canon80D(),
// allGroups()).
class LensUserUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.path() + "/entry.xml";
        original = lensUserEntryXml(who, allGroups());
        ASSERT_TRUE(testutil::writeFile(path, original));
    }
    // Updates the file in place; the result.
    lensUserUpdate update(const lensUserIdentity_t& w, const lensUserCalibration_t& v)
    {
        QByteArray out;
        // The file is written back only when the result is "updated", so any other result leaves
        // the file on disk as it was.
        const lensUserUpdate r = lensUserEntryUpdated(path, w, v, &out);
        if (r == lensUserUpdate::updated) {
            EXPECT_TRUE(testutil::writeFile(path, out));
        }
        return r;
    }
    // Reads the file from disk on every call, so each check sees the latest write.
    QByteArray file() const { return testutil::readFile(path); }

    QTemporaryDir dir;
    QString path;
    lensUserIdentity_t who = canon80D();
    QByteArray original;
};

} // namespace

TEST_F(LensUserUpdate, ReplacesAtTheSameShotAndAddsOtherwise)
{
    // Same focal length and models: values replaced, nothing added; makers,
    // mount, crop factors and aspect ratio of the file stay.
    lensUserIdentity_t other = who;
    // Makers, mount, crop factors and aspect ratio all differ from the file, but the checks below
    // expect the file's values to remain; only the camera model, lens model and focal length
    // decide the match.
    other.cameraMaker = "Other";
    other.lensMaker = "Other";
    other.mount = "Other mount";
    other.cropCamera = 2.0;
    other.cropLens = 2.0;
    other.aspectRatio = 1.0;
    lensUserCalibration_t v = allGroups();
    v.ptlensA = 0.05;
    v.kr = 1.001;
    v.k1 = -0.75;
    // Focal length 24 is already in the file, so each ticked group replaces its element instead of
    // adding one.
    ASSERT_EQ(update(other, v), lensUserUpdate::updated);
    QByteArray bytes = file();
    ASSERT_EQ(elements(bytes, "distortion").size(), 1);
    EXPECT_EQ(elements(bytes, "distortion")[0]["a"], "0.0500000");
    EXPECT_EQ(elements(bytes, "tca")[0]["kr"], "1.0010000");
    ASSERT_EQ(elements(bytes, "vignetting").size(), 1);
    // Values written by an update have seven decimals, even for vignetting, where a new file
    // writes four ("-0.2500").
    EXPECT_EQ(elements(bytes, "vignetting")[0]["k1"], "-0.7500000");
    EXPECT_EQ(texts(bytes, "maker"), QStringList({"Canon", "Canon"}));
    EXPECT_EQ(texts(bytes, "mount"), QStringList({"Canon EF-S", "Canon EF-S"}));
    EXPECT_EQ(texts(bytes, "cropfactor"), QStringList({"1.600", "1.500"}));
    EXPECT_EQ(texts(bytes, "aspect-ratio"), QStringList({"1.500"}));
    EXPECT_TRUE(bytes.startsWith("<!DOCTYPE lensdatabase SYSTEM \"lensfun-database.dtd\">\n<lensdatabase version=\"2\">"));

    // New focal lengths: one element more per ticked group each time, also
    // when several are there already.
    for (double focal : {35.0, 55.0}) {
        SCOPED_TRACE(focal);
        // All three groups are ticked and grow together, so the distortion count before the update
        // also serves for TCA and vignetting: 1 to 2 at 35 mm, then 2 to 3 at 55 mm.
        const int before = elements(file(), "distortion").size();
        lensUserIdentity_t w = who;
        w.focal = focal;
        ASSERT_EQ(update(w, allGroups()), lensUserUpdate::updated);
        bytes = file();
        EXPECT_EQ(elements(bytes, "distortion").size(), before + 1);
        EXPECT_EQ(elements(bytes, "tca").size(), before + 1);
        EXPECT_EQ(elements(bytes, "vignetting").size(), before + 1);
        const QMap<QString, QString> added = elements(bytes, "distortion").last();
        // QString::number(35.0) gives "35", the same format without trailing zeros that the file
        // uses.
        EXPECT_EQ(added["focal"], QString::number(focal));
        EXPECT_EQ(added["model"], "ptlens");
        EXPECT_EQ(added["a"], "0.0123000");
        const QMap<QString, QString> vig = elements(bytes, "vignetting").last();
        EXPECT_EQ(vig["distance"], "10");
        EXPECT_EQ(vig["model"], "pa");
        EXPECT_EQ(vig["k1"], "0.0123000");
    }
    // Only the ticked groups change.
    lensUserIdentity_t w = who;
    w.focal = 70;
    lensUserCalibration_t tcaOnly;
    tcaOnly.tca = true;
    // Only TCA is ticked at 70 mm, so TCA goes from 3 to 4 while distortion stays at 3.
    ASSERT_EQ(update(w, tcaOnly), lensUserUpdate::updated);
    EXPECT_EQ(elements(file(), "distortion").size(), 3);
    EXPECT_EQ(elements(file(), "tca").size(), 4);

    // Another distortion model at the same focal length: a second element.
    lensUserCalibration_t poly3;
    poly3.distortion = true;
    poly3.distortionModel = 1;
    poly3.poly3K1 = 0.01;
    // Focal 24 exists, but only with model "ptlens"; the model is part of the match, so a poly3
    // element is added and the ptlens one keeps a="0.0500000".
    ASSERT_EQ(update(who, poly3), lensUserUpdate::updated);
    bytes = file();
    ASSERT_EQ(elements(bytes, "distortion").size(), 4);
    EXPECT_EQ(elements(bytes, "distortion").last()["model"], "poly3");
    EXPECT_EQ(elements(bytes, "distortion").last()["focal"], "24");
    EXPECT_EQ(elements(bytes, "distortion")[0]["a"], "0.0500000");

    // Vignetting: a new aperture adds, the same focal, aperture and distance replace.
    lensUserCalibration_t vig;
    vig.vignetting = true;
    vig.k1 = 0.5;
    w = who;
    w.aperture = 11;
    // Vignetting has elements at 24, 35 and 55 mm, all at aperture 8; aperture 11 at 24 mm matches
    // none of them, so the count goes from 3 to 4.
    ASSERT_EQ(update(w, vig), lensUserUpdate::updated);
    ASSERT_EQ(elements(file(), "vignetting").size(), 4);
    EXPECT_EQ(elements(file(), "vignetting").last()["aperture"], "11");
    vig.k1 = 0.25;
    // The same focal length, aperture and distance as the element just added, so it is replaced:
    // the count stays at 4, and the first element keeps k1 "-0.7500000".
    ASSERT_EQ(update(w, vig), lensUserUpdate::updated);
    ASSERT_EQ(elements(file(), "vignetting").size(), 4);
    EXPECT_EQ(elements(file(), "vignetting").last()["k1"], "0.2500000");
    EXPECT_EQ(elements(file(), "vignetting")[0]["k1"], "-0.7500000");
}

TEST_F(LensUserUpdate, MissingCoefficientsAreNotAddedAndCalibrationIsMadeWhenAbsent)
{
    // A hand-written file: the lens has a model with a lang attribute before the plain one, focal
    // "24.0" has to match focal 24, and a comment sits inside the calibration element.
    ASSERT_TRUE(testutil::writeFile(
        path, "<lensdatabase><camera><model>Canon EOS 80D</model></camera><lens><model lang=\"de\">Objektiv</model>"
              "<model>Canon EF-S 18-55mm f/3.5-5.6</model><calibration><!-- by hand -->"
              "<distortion model=\"ptlens\" focal=\"24.0\" a=\"0.1\"/></calibration></lens></lensdatabase>"));
    lensUserCalibration_t v = allGroups();
    v.tca = v.vignetting = false;
    ASSERT_EQ(update(who, v), lensUserUpdate::updated);
    const QByteArray bytes = file();
    ASSERT_EQ(elements(bytes, "distortion").size(), 1);
    const QMap<QString, QString> d = elements(bytes, "distortion")[0];
    EXPECT_EQ(d["a"], "0.0123000");
    // Only attributes already in the element are rewritten: "a" gets the new value, "b" and "c"
    // are not added.
    EXPECT_FALSE(d.contains("b"));
    EXPECT_TRUE(bytes.contains("<!-- by hand -->"));

    // Without a calibration element the values still land in the file.
    ASSERT_TRUE(testutil::writeFile(path, "<lensdatabase><camera><model>Canon EOS 80D</model></camera><lens>"
                                          "<model>Canon EF-S 18-55mm f/3.5-5.6</model></lens></lensdatabase>"));
    // The file has no calibration element, so the update must create one to hold the new values.
    ASSERT_EQ(update(who, allGroups()), lensUserUpdate::updated);
    EXPECT_EQ(elements(file(), "calibration").size(), 1);
    EXPECT_EQ(elements(file(), "vignetting").size(), 1);
}

TEST_F(LensUserUpdate, ForeignOrUnreadableFilesAreLeftAlone)
{
    struct row_t {
        const char* name;
        QByteArray content; // empty: keep the stored entry
        QString camera, lens;
        const char* logLine;
    };
    const QByteArray twoCameras = "<lensdatabase><camera><model>Canon EOS 80D</model></camera><camera><model>Canon "
                                  "EOS 80D</model></camera><lens><model>Canon EF-S 18-55mm f/3.5-5.6</model></lens>"
                                  "</lensdatabase>";
    // An empty content means the entry from SetUp; a mismatched camera or lens model, or a camera
    // or lens count other than 1, makes the file count as foreign.
    const row_t rows[] = {
        {"camera model differs", {}, "Canon EOS 90D", who.lens, "Bad camera model 'Canon EOS 80D' vs. 'Canon EOS 90D'\n"},
        {"lens model differs", {}, who.camera, "Other lens",
         "Bad lens model 'Canon EF-S 18-55mm f/3.5-5.6' vs. 'Other lens'\n"},
        {"two cameras", twoCameras, who.camera, who.lens, "Bad item count under 'camera': 2\n"},
        {"no lens", "<lensdatabase><camera><model>Canon EOS 80D</model></camera></lensdatabase>", who.camera,
         who.lens, "Bad item count under 'lens': 0\n"},
        {"empty", " ", who.camera, who.lens, "Bad item count under 'camera': 0\n"},
        {"not well-formed", original.left(original.size() / 2), who.camera, who.lens,
         "Bad item count under 'camera': 0\n"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        // Trimming turns the " " row into an empty file.
        const QByteArray content = r.content.isEmpty() ? original : r.content.trimmed();
        ASSERT_TRUE(testutil::writeFile(path, content));
        lensUserIdentity_t w = who;
        w.camera = r.camera;
        w.lens = r.lens;
        logCapture_t log;
        // Filled in beforehand, so the check below proves that a foreign file leaves the output
        // untouched.
        QByteArray out = "untouched";
        EXPECT_EQ(lensUserEntryUpdated(path, w, allGroups(), &out), lensUserUpdate::foreign);
        EXPECT_EQ(out, "untouched");
        EXPECT_TRUE(log.lines.contains(r.logLine)) << log.lines.join("").toStdString();
        EXPECT_EQ(file(), content);
    }

    // A folder in its place, a missing file, a file above 16 MiB: unreadable.
    QByteArray out;
    // A folder path, a missing file and a file one byte over lensfunMaxFileBytes each give
    // "unreadable" instead of "foreign".
    EXPECT_EQ(lensUserEntryUpdated(dir.path(), who, allGroups(), &out), lensUserUpdate::unreadable);
    EXPECT_EQ(lensUserEntryUpdated(dir.path() + "/missing.xml", who, allGroups(), &out), lensUserUpdate::unreadable);
    QFile big(path);
    ASSERT_TRUE(big.open(QIODevice::ReadWrite));
    ASSERT_TRUE(big.resize(lensfunMaxFileBytes + 1));
    big.close();
    EXPECT_EQ(lensUserEntryUpdated(path, who, allGroups(), &out), lensUserUpdate::unreadable);
}

TEST(LensUserEntry, FileNamesStayInTheUserFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/lensfun-user";
    ASSERT_TRUE(QDir().mkpath(folder));
    struct row_t {
        bool compact;
        QString camera, lens, expected;
    };
    // '/', '\', ':' and '.' become '_', while spaces, '#', '-', '_' and non-ASCII letters stay;
    // for example "../.." becomes "_____" and "f/1.4G: ED" becomes "f_1_4G_ ED". Empty names give
    // "#.xml".
    const row_t rows[] = {
        {true, "Canon PowerShot G7 X", "Canon PowerShot G7 X", "compact#Canon PowerShot G7 X#Canon PowerShot G7 X.xml"},
        {false, "Nikon D3/X", "AF-S 24mm f/1.4G: ED", "Nikon D3_X#AF-S 24mm f_1_4G_ ED.xml"},
        {false, "Ca#me-ra_1", "Объектив 日本 λ", "Ca#me-ra_1#Объектив 日本 λ.xml"},
        {false, "../..", "..\\etc/passwd", "_____#___etc_passwd.xml"},
        {false, "", "", "#.xml"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.expected.toStdString());
        const QString path = lensUserEntryPath(folder, r.compact, r.camera, r.lens);
        EXPECT_EQ(path, folder + "/" + r.expected);
        // Whatever the names contain, the file stays directly in the user folder.
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
    }
    // An existing entry keeps its name (it is then extended).
    ASSERT_TRUE(testutil::writeFile(folder + "/A#B.xml", "x"));
    EXPECT_EQ(lensUserEntryPath(folder, false, "A", "B"), folder + "/A#B.xml");
}

TEST(LensUserEntry, ReplacementIsCompleteOrNothing)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/A#B.xml";
    // Hidden and system files are listed too, so a temporary file left behind by a failed write
    // would show up here.
    auto entries = [&]() { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); };

    ASSERT_TRUE(writeLensUserFile(path, "first"));
    EXPECT_EQ(testutil::readFile(path), "first");
    EXPECT_EQ(entries(), QStringList{"A#B.xml"});
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    // umask() can only be read by setting it, so the old mask is put back at once; a new file is
    // expected to get 0666 without the masked bits.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // Set to 0600 so the replacements below can show that the old file's mode is kept.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0600), 0);

    // A fault forced at the write step and one forced at the rename step must each leave the old
    // content and no extra file; the fault is reset before the file is read again.
    for (lensUserFileFault fault : {lensUserFileFault::write, lensUserFileFault::rename}) {
        setLensUserFileFaultForTests(fault);
        EXPECT_FALSE(writeLensUserFile(path, "second"));
        setLensUserFileFaultForTests(lensUserFileFault::none);
        EXPECT_EQ(testutil::readFile(path), "first");
        EXPECT_EQ(entries(), QStringList{"A#B.xml"});
    }
    // A folder that cannot take files.
    EXPECT_FALSE(writeLensUserFile(dir.path() + "/missing/A#B.xml", "x"));

    ASSERT_TRUE(writeLensUserFile(path, "second"));
    EXPECT_EQ(testutil::readFile(path), "second");
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    // After a successful replacement the 0600 mode set above is still there.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), QStringList{"A#B.xml"});
}

TEST(LensUserEntry, FirstWordAndFavouriteKeys)
{
    // The first word is the text before the first space: a leading space gives "", and "A  B"
    // gives "A".
    const std::pair<const char*, const char*> words[] = {
        {"Canon EOS 80D", "Canon"}, {"Sigma", "Sigma"}, {" Sigma 50mm", ""}, {"", ""}, {"A  B", "A"}};
    for (const auto& w : words)
        EXPECT_EQ(firstWord(w.first), w.second) << w.first;

    // The settings file is removed before and after, so the test starts with no stored favourites
    // and leaves none.
    QFile::remove(settingsFilePath());
    const QString key = "LensFun/Favourite/Camera/Canon|Canon EOS 80D|1.6";
    storeLensfunFavourite(key, true);
    EXPECT_TRUE(QSettings(settingsFilePath(), QSettings::IniFormat).value(key).toBool());
    storeLensfunFavourite(key, false);
    // Storing false removes the key instead of saving false.
    EXPECT_FALSE(QSettings(settingsFilePath(), QSettings::IniFormat).contains(key));
    QFile::remove(settingsFilePath());
}
