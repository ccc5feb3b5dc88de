// Numbers in files, headers and the tools' arguments and answers under
// comma-decimal locales, which the test compiles itself (localedef into a
// private LOCPATH): this executable run again under LC_ALL=<locale> reads and
// writes them as under C while the window keeps the locale's decimal comma,
// and the real program's "--auto --auto_lens" gives the result of C.UTF-8.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/cnumbers.h"
#include "app/filetypes.h"
#include "app/textutil.h"
#include "common/test_util.h"
#include "formats/exif.h"
#include "formats/exiftool.h"
#include "formats/exiftool_test_support.h"
#include "formats/fits.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/raw_dcraw.h"
#include "formats/raw_test_util.h"
#include "formats/rgbe.h"
#include "main/program_home.h"
#include "main/tagged_bracket.h"
#include "widgets/slider.h"
#include "widgets/widget_options.h"
#include "workflow/photoroad.h"

namespace {

// Set only in the environment of the re-run child. Without it the disabled child test returns at
// once and passes, so a plain run with disabled tests turned on checks nothing there.
const char* const kChildEnv = "BRIVALO_TEST_COMMA_LOCALE_CHILD";

// Comma-decimal locales compiled from the sources of the Debian package
// "locales" into a private folder, each once a process. A locale that cannot
// be made gives the reason to skip.
class commaLocales_t {
public:
    // Empty when every one of names is ready, else why not.
    QString make(const QStringList& names)
    {
        // runs and started grow together: runs[i] is the localedef that builds started[i], which
        // is why the second loop indexes both with i.
        std::vector<std::unique_ptr<QProcess>> runs;
        QStringList started;
        for (const QString& name : names) {
            // A name is tried at most once per object. A later call reuses the recorded result,
            // including an earlier failure's reason, instead of running localedef again.
            if (ready.contains(name) || failed.contains(name))
                continue;
            // All at once: each takes seconds.
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::MergedChannels);
            // The source is the part before the first dot, so "de_DE.UTF-8" is built from "de_DE".
            // The output folder keeps the full name, which LOCPATH lookups under
            // LC_ALL=de_DE.UTF-8 then find.
            p->start("localedef", {"-i", name.section('.', 0, 0), "-f", "UTF-8", dir.filePath(name)});
            // A localedef that never starts is not put in runs, so the second loop does not wait
            // for it. Its reason is recorded here instead.
            if (!p->waitForStarted(30000)) {
                failed[name] = "localedef cannot be run: " + p->errorString();
                continue;
            }
            runs.push_back(std::move(p));
            started << name;
        }
        for (size_t i = 0; i < runs.size(); ++i) {
            QProcess& p = *runs[i];
            // Each wait is up to ten minutes, but all processes were started above, so the waits
            // overlap rather than add up.
            const bool ended = p.waitForFinished(600000);
            const QString out = QString::fromLocal8Bit(p.readAll()).trimmed();
            // Success is judged by the made folder holding LC_NUMERIC, the category these tests
            // depend on, not by localedef's exit code. Otherwise the merged output becomes the
            // skip reason.
            if (ended && QFileInfo::exists(dir.filePath(started[int(i)]) + "/LC_NUMERIC"))
                ready << started[int(i)];
            else
                failed[started[int(i)]] = "localedef cannot make " + started[int(i)] +
                                         " (the Debian package \"locales\" holds its sources): " + out;
            // A run still going after its wait is killed before runs is destroyed at the end of
            // make.
            if (!ended)
                p.kill();
        }
        // Reasons are gathered in the order of names and include failures recorded by earlier
        // calls. For example, make({"de_DE.UTF-8", "fr_FR.UTF-8"}) with only French failing
        // returns just that one reason, and an empty string means every name is ready.
        QStringList reasons;
        for (const QString& name : names)
            if (failed.contains(name))
                reasons << failed[name];
        return reasons.join("; ");
    }

    // The environment of a child that runs under locale (made, or one the
    // system has, like C.UTF-8).
    QProcessEnvironment environment(QProcessEnvironment env, const QString& locale) const
    {
        // Every inherited locale variable is dropped, so LC_ALL alone decides the child's locale.
        for (const QString& key : env.keys())
            if (key == "LANG" || key == "LANGUAGE" || key.startsWith("LC_"))
                env.remove(key);
        env.insert("LC_ALL", locale);
        // LOCPATH is added only for locales made here. A system locale such as C.UTF-8 is never in
        // ready, so it is looked up in the system's usual place.
        if (ready.contains(locale))
            env.insert("LOCPATH", dir.path());
        return env;
    }

private:
    // A QTemporaryDir removes its folder on destruction, which for the static instance happens at
    // process exit, after both test suites have used it.
    QTemporaryDir dir{QDir::tempPath() + "/brivalo-locales-XXXXXX"};
    QStringList ready;
    // Maps each failed locale name to the reason that make reports.
    QMap<QString, QString> failed;
};

// A function-local static, so locales built for CommaLocale are reused by CommaLocaleRun within
// the same test process.
commaLocales_t& commaLocales()
{
    static commaLocales_t locales;
    return locales;
}

QString decimalPointOfC()
{
    // localeconv reports the C library's LC_NUMERIC, not QLocale's, so the child can check the two
    // conventions separately.
    return QString::fromLatin1(std::localeconv()->decimal_point);
}

// One reader or writer of numbers.
struct row_t {
    const char* name;
    // Holds gtest expectations. The child runs each check twice, once per numeric locale, with
    // name in the trace.
    std::function<void()> check;
};

// The real metadata tool's numeric values of a file: -n prints them plain.
QStringList toolNumbers(const QString& path, const QStringList& tags)
{
    // -n gives plain numbers, and -s three times prints values only, one a line in the order
    // asked, so the result compares directly with a list of strings.
    QStringList args{"-n", "-s", "-s", "-s"};
    for (const QString& t : tags)
        args << "-" + t;
    // Runs the tool found at this fixed path.
    const testutil::processResult_t r = testutil::runProcess("/usr/bin/exiftool", args + QStringList{path});
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

// The lambdas copy folder and the tool pointer, so the daemon must outlive every call of check;
// the child keeps it alive through both passes.
std::vector<row_t> readersAndWriters(const QString& folder, exiftoolDaemon* tool)
{
    std::vector<row_t> rows;

    rows.push_back({"metadata tool answers", [] {
        // Each summary line is "name : value", and the decimals use a point whatever the locale.
        exiftoolInfo_t info;
        parseExiftoolSummary({"ISO                             : 100",
                              "Exposure Time                   : 0.5",
                              "Aperture Value                  : 2.8",
                              "AEB Bracket Value               : 0.7"},
                             &info);
        EXPECT_DOUBLE_EQ(info.apertureValue, 2.8);
        EXPECT_DOUBLE_EQ(info.exposureSeconds, 0.5);
        EXPECT_DOUBLE_EQ(info.bracketValue, 0.7);
        exiftoolInfo_t other;
        parseExiftoolSummary({"Exposure Bracket Value          : -1.3"}, &other);
        EXPECT_DOUBLE_EQ(other.bracketValue, -1.3);

        // The photo road's completion of a HEIF photo's metadata.
        exifInfo_t exif;
        // Zeroed first so any field the lookup does not fill holds zero rather than garbage.
        std::memset(&exif, 0, sizeof exif);
        // The focal lengths carry a " mm" suffix, which the lookup has to strip before the number
        // is read.
        applyMetadataLookup(FILETYPE_HEIF,
                            {"Exposure Time                   : 0.3",
                             "Aperture Value                  : 5.6",
                             "Flash Exposure Compensation     : -0.7",
                             "Focal Length                    : 24.5 mm",
                             "Focal Length In 35mm Format     : 36.5 mm"},
                            &exif);
        EXPECT_FLOAT_EQ(exif.exposureTime, 0.3f);
        EXPECT_FLOAT_EQ(exif.fNumber, 5.6f);
        EXPECT_FLOAT_EQ(exif.flashExposureComp, -0.7f);
        EXPECT_FLOAT_EQ(exif.focalLength, 24.5f);
        EXPECT_FLOAT_EQ(exif.focalLength35mm, 36.5f);
    }});

    rows.push_back({"lens query of the real tool", [folder, tool] {
        const QString jpg = folder + "/lens.jpg";
        QImage image(16, 8, QImage::Format_RGB32);
        image.fill(Qt::darkGray);
        ASSERT_TRUE(image.save(jpg, "JPG"));
        // Tags are written by the real tool, and then read back through the daemon under test.
        const testutil::processResult_t r = testutil::runProcess(
            "/usr/bin/exiftool", {"-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS 5D Mark II",
                                  "-LensModel=EF24-70mm f/2.8L USM", "-FocalLength=70.5", "-FNumber=2.8", jpg});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QString camera, lens;
        double focal = 0, aperture = 0;
        ASSERT_TRUE(tool->detectCameraAndLens(jpg, &camera, &lens, &focal, &aperture));
        EXPECT_EQ(camera, "Canon EOS 5D Mark II");
        EXPECT_EQ(lens, "EF24-70mm f/2.8L USM");
        EXPECT_DOUBLE_EQ(focal, 70.5);
        EXPECT_DOUBLE_EQ(aperture, 2.8);
    }});

    rows.push_back({"tags written for the tool", [folder, tool] {
        const QString jpg = folder + "/tags.jpg";
        QImage image(16, 8, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        ASSERT_TRUE(image.save(jpg, "JPG"));
        exifInfo_t info;
        std::memset(&info, 0, sizeof info);
        info.exposureTime = 0.4f;
        info.fNumber = 5.6f;
        info.focalLength = 70.5f;
        info.iso = 200;
        // The tags are written by the daemon and read back in -n form, checking the numbers that
        // were actually stored.
        ASSERT_TRUE(tool->writeInfoTags(jpg, &info));
        EXPECT_EQ(toolNumbers(jpg, {"ExposureTime", "FNumber", "FocalLength"}),
                  (QStringList{"0.4", "5.6", "70.5"}));
        // The arguments themselves: this tool takes "5,6" as well, others need not.
        exiftoolFake fake;
        exiftoolDaemon recorded;
        waitForVersionPoll(&recorded);
        // The version poll's traffic is cleared so the record holds only the write's arguments.
        fake.clearRecord();
        ASSERT_TRUE(recorded.writeInfoTags(jpg, &info));
        const QList<QByteArray> lines = fake.record().split('\n');
        // These are the argument spellings recorded from the write. A comma in any of them would
        // fail here even though this tool accepts it.
        for (const char* arg : {"-ExposureTime=0.4", "-Fnumber=5.6", "-FocalLength=70.5"})
            EXPECT_TRUE(lines.contains(arg)) << arg << "\n" << fake.record().toStdString();
    }});

    rows.push_back({"Radiance header", [folder] {
        // Eight primaries values, which the writer prints with six decimals and a trailing space,
        // as the expected line below shows.
        const double primaries[8] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
        // 4 by 2 pixels with three floats each, 24 values.
        const std::vector<float> rgb(4 * 2 * 3, 0.5f);
        const QString path = folder + "/ours.hdr";
        imageSaver saver;
        ASSERT_EQ(saveRadianceRGBE(&saver, path, nullptr, 4, 2, rgb.data(), 0.0, 1.0, false, primaries), 1);
        EXPECT_TRUE(testutil::readFile(path).contains(
            "\nPRIMARIES=0.640000 0.330000 0.300000 0.600000 0.150000 0.060000 0.312700 0.329000 \n"));
        // Read back, and a header written by another program.
        QByteArray other = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"
                           "PRIMARIES=0.7347 0.2653 0.1596 0.8404 0.0366 0.0001 0.32168 0.33767\n\n-Y 1 +X 1\n";
        // One RGBE pixel for the 1 by 1 image that the "-Y 1 +X 1" line declares.
        other += QByteArray("\x80\x80\x80\x81", 4);
        ASSERT_TRUE(testutil::writeFile(folder + "/other.hdr", other));
        const struct {
            const char* file;
            double primaries[8];
        } reads[] = {{"ours.hdr", {0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329}},
                     {"other.hdr", {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, 0.32168, 0.33767}}};
        imageLoader loader;
        for (const auto& read : reads) {
            int w = 0, h = 0;
            double back[8] = {};
            bool has = false;
            // The read must give back both our own six-decimal line and the other program's
            // five-decimal values exactly, and has must report that PRIMARIES was present.
            ASSERT_EQ(getRadianceRGBEinfo(&loader, folder + "/" + read.file, &w, &h, back, &has), 1) << read.file;
            EXPECT_TRUE(has) << read.file;
            for (int i = 0; i < 8; ++i)
                EXPECT_DOUBLE_EQ(back[i], read.primaries[i]) << read.file << " " << i;
        }
    }});

    rows.push_back({"dcraw information of a RAW photo", [folder] {
        QTemporaryDir dir(folder + "/raw-XXXXXX");
        rawtest::DngSpec spec;
        // The DNG stores rationals: 56/10 = 5.6, 245/10 = 24.5 and 5/2 = 2.5 seconds, the values
        // checked after reading.
        spec.fNum = 56;
        spec.fDen = 10;
        spec.focal = 245;
        spec.focalDen = 10;
        spec.expNum = 5;
        spec.expDen = 2;
        const QString path = rawtest::writeDng(dir, "lens.dng", spec);
        imageLoader loader;
        exifInfo_t info;
        std::memset(&info, 0, sizeof info);
        double daylight[3] = {}, camera[3] = {};
        int w = 0, h = 0;
        ASSERT_TRUE(getRAWinfo_DCRAW(&loader, path, &w, &h, nullptr, nullptr, &info, daylight, camera, false, true,
                                     nullptr));
        EXPECT_FLOAT_EQ(info.fNumber, 5.6f);
        EXPECT_FLOAT_EQ(info.focalLength, 24.5f);
        EXPECT_FLOAT_EQ(info.exposureTime, 2.5f);
        // AsShotNeutral 0.5 1 0.7.
        EXPECT_NEAR(camera[2], 1.0 / 0.7, 1e-5);
        // A daylight multiplier that dcraw derives for the camera, checked to three decimals.
        EXPECT_NEAR(daylight[0], 1.5587, 1e-3);
    }});

    rows.push_back({"FITS header", [folder] {
        QByteArray cards;
        // Each card is padded to 80 characters.
        for (const char* card : {"SIMPLE  =                    T", "BITPIX  =                   16",
                                 "NAXIS   =                    2", "NAXIS1  =                    2",
                                 "NAXIS2  =                    2", "EXPTIME =                  2.5",
                                 "FOCALLEN=                700.5", "APTDIA  =                 80.5", "END"})
            cards += QByteArray(card).leftJustified(80, ' ');
        // The header block is padded to 2880 bytes and followed by one zero block of data. A 2 by
        // 2 16-bit image needs 8 bytes, so one block holds it.
        cards = cards.leftJustified(2880, ' ') + QByteArray(2880, '\0');
        const QString path = folder + "/sky.fits";
        ASSERT_TRUE(testutil::writeFile(path, cards));
        imageLoader loader;
        exifInfo_t info;
        std::memset(&info, 0, sizeof info);
        ASSERT_TRUE(getFITSinfo(&loader, path, nullptr, nullptr, nullptr, nullptr, nullptr, &info));
        EXPECT_FLOAT_EQ(info.exposureTime, 2.5f);
        EXPECT_FLOAT_EQ(info.focalLength, 700.5f);
        // The f-number is derived as focal length over aperture diameter: 700.5 / 80.5 ≈ 8.70.
        EXPECT_FLOAT_EQ(info.fNumber, float(700.5 / 80.5));
    }});

    return rows;
}

} // namespace

// Runs only as the child of CommaLocale.ReadersAndWritersAsUnderC, under the
// locale that test made.
TEST(DISABLED_CommaLocaleChild, ReadersAndWriters)
{
    if (qgetenv(kChildEnv).isEmpty())
        return;
    // The toolkit took the user's locale; the C library's numbers are C's, as
    // the program sets them after making its application object.
    ASSERT_EQ(QLocale().decimalPoint(), QChar(',')) << "the made locale is not in use";
    // Qt already uses the locale's comma while the C library must still use the point; otherwise
    // the first pass would not test what it claims.
    ASSERT_EQ(decimalPointOfC(), ".");

    // What the window shows keeps the toolkit's locale.
    {
        scopedWidgetOptions options;
        QWidget parent;
        slider* s = new slider(&parent, "Snap", 0, 0, 2, 0.0, 1.0, 0.5, 0.05, QString(), 1);
        s->setValue(0.35);
        // The slider's label is formatted by the toolkit's locale, so 0.35 shows as "0,35".
        EXPECT_EQ(s->valueLabel->text(), "0,35");
        // The photo lists write EVs as the strip's EV field (a slider) does.
        EXPECT_EQ(photoListEntryText("/p/a.jpg-bvpx", 0.35), "a.jpg [EV " + s->valueLabel->text() + "]");
        QDoubleSpinBox box(&parent);
        box.setValue(2.5);
        // A QDoubleSpinBox shows two decimals by default, so 2.5 becomes "2,50".
        EXPECT_EQ(box.text(), "2,50");
        EXPECT_EQ(QLocale().toString(70.5), "70,5");
    }

    QTemporaryDir folder;
    exiftoolDaemon tool;
    // The version poll has to finish before the rows run; the fake in one row waits for its own
    // daemon the same way.
    waitForVersionPoll(&tool);
    const std::vector<row_t> rows = readersAndWriters(folder.path(), &tool);
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::string("numbers in C: ") + r.name);
        r.check();
    }

    // A host of the engine that leaves the C library's numbers to the user's
    // locale: the readers and writers keep the C conventions on their own.
    std::setlocale(LC_NUMERIC, "");
    ASSERT_EQ(decimalPointOfC(), ",");
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 2.5);
    // This confirms printf now writes a comma, so the second pass really runs the readers and
    // writers under comma numbers.
    ASSERT_STREQ(probe, "2,5");
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::string("numbers in the user's locale: ") + r.name);
        r.check();
    }
    // Restores the C numbers for whatever runs after this test in the child.
    useCNumbersForData();
}

class CommaLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(CommaLocale, ReadersAndWritersAsUnderC)
{
    const QString locale = GetParam();
    const QString why = commaLocales().make({locale});
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QProcessEnvironment env = commaLocales().environment(QProcessEnvironment::systemEnvironment(), locale);
    // Marks the child so the disabled test actually runs its checks.
    env.insert(kChildEnv, "1");
    // Runs this same test executable again under the locale's environment, with only the child
    // test selected.
    const testutil::processResult_t r = testutil::runProcess(
        QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_CommaLocaleChild.ReadersAndWriters"}, env,
        600000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // Exit code 0 alone would also come from a filter that matched nothing, so the pass line
    // proves that the child test ran.
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Locales, CommaLocale, ::testing::Values("de_DE.UTF-8", "fr_FR.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // gtest names allow only letters, digits and underscores, so
                             // "de_DE.UTF-8" becomes "de_DE".
                             return QString(info.param).section('.', 0, 0).toStdString();
                         });

// The real program's unattended run with lens correction on a bracket of a
// calibrated camera and lens: the same result in every locale.
TEST(CommaLocaleRun, AutoLensGivesTheResultOfC)
{
    // Both locales are needed for the comparison; if either cannot be made, the whole test is
    // skipped.
    const QString why = commaLocales().make({"de_DE.UTF-8", "fr_FR.UTF-8"});
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    // The debug log read after each run comes from these settings.
    home.writeSettings("\n[General]\nLogToFile=2\n\n[Performance]\nCoreCount=2\nCoreCountBatch=2\n");
    const QString t = home.path() + "/t";
    const int w = 320, h = 240;
    const QStringList photos = testutil::taggedBracket(t, w, h);
    // Names exactly as the lensfun database of Debian knows them.
    const testutil::processResult_t tagged = testutil::runProcess(
        testutil::exiftoolProgram(),
        QStringList{"-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS 5D Mark II",
                    "-LensModel=EF24-70mm f/2.8L USM", "-FocalLength=35", "-FNumber=2.8"} + photos);
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err.toStdString();

    const QString logFile = home.userFolder() + "/Brivalo3_debug_log.txt";
    QMap<QString, QImage> results;
    // C.UTF-8 runs first and becomes the reference the comma locales are compared against.
    for (const QString locale : {"C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(locale.toStdString());
        const QString out = t + "/" + locale + ".jpg";
        // Removed first so each locale's log holds only its own run.
        QFile::remove(logFile);
        const testutil::processResult_t r = testutil::runProcess(
            testutil::brivaloExecutable(),
            QStringList{"-DontCheckQtVersion", "--auto", "--auto_lens", "--hide", "--output_fn=" + out} + photos,
            commaLocales().environment(home.environment(true), locale), 300000);
        ASSERT_TRUE(r.finished);
        const QString log = QString::fromUtf8(testutil::readFile(logFile));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << log.right(3000).toStdString();
        // The program's own log writes numbers as C does too.
        const std::string exifLines = log.split('\n').filter("EXIF - ").join('\n').toStdString();
        // "%f"-style six decimals with a point, as under C.
        EXPECT_TRUE(log.contains("EXIF - focal: 35.000000\n")) << exifLines;
        EXPECT_TRUE(log.contains("EXIF - aperture: 2.800000\n")) << exifLines;
        // Converted to RGB32 so that pixel() gives comparable values for every result.
        results[locale] = QImage(out).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(results[locale].size(), QSize(w, h));
    }
    const QImage& reference = results["C.UTF-8"];
    for (const QString locale : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        const QImage& image = results[locale];
        double sum = 0.0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb p = image.pixel(x, y), q = reference.pixel(x, y);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            }
        // The mean absolute difference per channel must stay under 0.5. With 320 by 240 by 3 =
        // 230400 channel values, the sum must stay below 115200.
        EXPECT_LT(sum / (3.0 * w * h), 0.5) << locale.toStdString();
    }
}
