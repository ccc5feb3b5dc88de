// The unattended road end to end: the real program started with "--auto" on
// a tagged bracket writes a tagged result and exits 0; every failure exits 1
// with one stderr line, no box and no temporary file; plug-in runs leave the
// callback file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/hostile_xml.h"
#include "common/merge_bracket.h"
#include "common/test_util.h"
#include "common/watched_pipe.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "main/program_home.h"
#include "main/tagged_bracket.h"
#include "presets/projectio.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;

// exiftool -s -G1 of a file as "Group:Tag" -> value.
QMap<QString, QString> readTags(const QString& path)
{
    QProcess p;
    p.start(testutil::exiftoolProgram(), { "-s", "-G1", path });
    p.waitForFinished(30000);
    QMap<QString, QString> tags;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        const int colon = line.indexOf(": ");
        if (colon < 0)
            continue;
        QString key = line.left(colon).trimmed();
        key.remove(QRegularExpression("^\\[[^\\]]*\\]\\s*"));
        tags.insert(key, line.mid(colon + 2).trimmed());
    }
    return tags;
}

// Any group's value of a tag.
QString tag(const QMap<QString, QString>& tags, const QString& name)
{
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it.key() == name)
            return it.value();
    }
    return QString();
}

class AutoRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.dir.isValid());
        t = home.path() + "/t";
        QDir().mkpath(t);
        writeSettings(QByteArray());
    }

    void writeSettings(const QByteArray& saving)
    {
        home.writeSettings("\n[General]\nLogToFile=2\n\n[Performance]\nCoreCount=2\nCoreCountBatch=2\n"
                           "\n[SavingResult]\n" + saving);
    }

    QStringList makeBracket(const QString& folder, int w = W, int h = H)
    {
        return testutil::taggedBracket(folder, w, h);
    }

    testutil::processResult_t run(const QStringList& args)
    {
        return run(args, home.environment(true));
    }

    testutil::processResult_t run(const QStringList& args, const QProcessEnvironment& env)
    {
        QStringList all{ "-DontCheckQtVersion" };
        all += args;
        return testutil::runProcess(testutil::brivaloExecutable(), all, env, 300000);
    }

    // The stderr lines meant for whoever started the run.
    static QStringList messageLines(const testutil::processResult_t& r)
    {
        return QString::fromUtf8(r.err).split('\n').filter("Brivalo: ");
    }

    QString logText() const
    {
        return QString::fromUtf8(testutil::readFile(home.userFolder() + "/Brivalo3_debug_log.txt"));
    }

    // Failure: status 1, one stderr line, no box, no temporary file in folder.
    void expectFailure(const testutil::processResult_t& r, const QString& folder)
    {
        ASSERT_TRUE(r.finished);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QStringList lines = QString::fromUtf8(r.err).split(QChar(10), Qt::SkipEmptyParts).filter("Brivalo: automatic run failed:");
        EXPECT_EQ(lines.size(), 1) << r.err.toStdString();
        // Temporary files are hidden names of their own.
        for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            EXPECT_FALSE(f.endsWith('~') || f.startsWith('.')) << f.toStdString();
    }

    static double meanAbsDifference(const QImage& a, const QImage& b)
    {
        double sum = 0.0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            }
        return sum / (3.0 * a.width() * a.height());
    }

    programHome_t home;
    QString t;
};

} // namespace

TEST_F(AutoRun, BracketBecomesATaggedJpegAndTiff)
{
    const QStringList photos = makeBracket(t);
    QDir().mkpath(t + "/out");
    const auto r = run({ "--auto", "--hide", "--output_fn=" + t + "/out/r.jpg", photos.at(0), photos.at(1),
                         photos.at(2) });
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << logText().right(3000).toStdString();
    const QString out = t + "/out/r.jpg";
    QImage result(out);
    ASSERT_EQ(result.size(), QSize(W, H));
    EXPECT_EQ(result.depth(), 32); // 8 bits a channel
    EXPECT_EQ(QDir(t + "/out").entryList(QDir::Files | QDir::Hidden), QStringList{"r.jpg"});
    double mean = 0.0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            mean += qGray(result.pixel(x, y));
    mean /= double(W) * H;
    EXPECT_GT(mean, 0.5);
    EXPECT_LT(mean, 254.5);
    for (const QString& p : photos) {
        QImage input(p);
        if (input.isNull())
            continue; // Qt's TIFF plug-in is optional
        EXPECT_GE(meanAbsDifference(result, input.convertToFormat(QImage::Format_RGB32)), 3.0) << p.toStdString();
    }

    const QMap<QString, QString> tags = readTags(out);
    EXPECT_EQ(tag(tags, "Make"), "TestMaker");
    EXPECT_EQ(tag(tags, "Model"), "TestCam");
    EXPECT_EQ(tag(tags, "DateTimeOriginal"), "2024:07:10 12:00:02");
    EXPECT_TRUE(tag(tags, "Software").contains("Brivalo 3.16.2")) << tag(tags, "Software").toStdString();
    EXPECT_EQ(tag(tags, "Orientation"), "Horizontal (normal)");
    EXPECT_TRUE(tag(tags, "ExposureTime").isEmpty());
    EXPECT_EQ(tag(tags, "ProfileDescription"), "sRGB");

    const QString log = logText();
    int at = 0;
    for (const QString& line : { QString("Starting image load threads (n="), QString("showGenerateHDR #1"),
                                 QString("Tone mapping entire photo..."), QString("Converting to sRGB..."),
                                 QString("Exiftool..."), "Saved: " + QDir::toNativeSeparators(out) }) {
        const int found = log.indexOf(line, at);
        EXPECT_GE(found, 0) << line.toStdString();
        if (found >= 0)
            at = found;
    }

    // 16-bit TIFF, and the exposure time kept when asked for.
    writeSettings("HdrRemoveExpTime=false\n");
    const auto r2 = run({ "--auto", "--hide", "--output_fn=" + t + "/out/r.tif", "--b16", photos.at(0), photos.at(1),
                          photos.at(2) });
    ASSERT_EQ(r2.exitCode, 0) << r2.err.toStdString();
    const QMap<QString, QString> tiffTags = readTags(t + "/out/r.tif");
    EXPECT_EQ(tag(tiffTags, "BitsPerSample"), "16 16 16");
    EXPECT_EQ(tag(tiffTags, "Compression"), "Uncompressed");
    EXPECT_EQ(tag(tiffTags, "Make"), "TestMaker");
    EXPECT_EQ(tag(tiffTags, "Model"), "TestCam");
    EXPECT_EQ(tag(tiffTags, "ProfileDescription"), "sRGB");
    EXPECT_EQ(tag(tiffTags, "ExposureTime"), "1/100");
    imageLoader loader;
    exifInfo_t info{};
    std::vector<uint16_t> back(size_t(W) * H * 3);
    EXPECT_EQ(loadTIFF(&loader, t + "/out/r.tif", back.data(), nullptr, nullptr, nullptr, &info, 0, 0, false), 1);
    EXPECT_EQ(int(info.bitsPerSample), 16);
}

// Every failure exits 1 with its one line, no box and no temporary file.
// Each case is a test of its own, so each run has the whole time limit.
TEST_F(AutoRun, AMissingPhotoExitsOneWithoutBoxOrTemporaryFile)
{
    const QStringList photos = makeBracket(t, 160, 120);
    const QString missing = t + "/gone/mid.tif";
    const auto r = run({ "--auto", "--hide", "--output_fn=" + t + "/r.jpg", photos.at(0), missing, photos.at(2) });
    expectFailure(r, t);
    EXPECT_TRUE(logText().contains("Failed to load: " + missing + ".")) << logText().right(2000).toStdString();
    // The photo lost and why, in the system's words.
    EXPECT_TRUE(QString::fromLocal8Bit(r.err).contains("Brivalo: automatic run failed: Failed to load: " + missing + " ("
                                                       + QString::fromLocal8Bit(std::strerror(ENOENT)) + ").\n"))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(t + "/r.jpg"));
}

TEST_F(AutoRun, PhotosCutShortExitOneWithoutBoxOrTemporaryFile)
{
    // Every photo cut short after its header.
    const QStringList photos = makeBracket(t, 160, 120);
    const QString cut = t + "/cut";
    QDir().mkpath(cut);
    QStringList truncated;
    for (const QString& p : photos) {
        const QByteArray bytes = testutil::readFile(p);
        const QString target = cut + "/" + QFileInfo(p).fileName();
        testutil::writeFile(target, bytes.left(400));
        truncated.append(target);
    }
    expectFailure(run({ "--auto", "--hide", "--output_fn=" + cut + "/r.jpg", truncated.at(0), truncated.at(1),
                        truncated.at(2) }),
                  cut);
    EXPECT_TRUE(logText().contains("styledMessageBox: unattended, not shown: ")
                || !logText().contains("styledMessageBox"));
}

TEST_F(AutoRun, AMissingOutputFolderExitsOneWithoutBoxOrTemporaryFile)
{
    const QStringList photos = makeBracket(t, 160, 120);
    expectFailure(run({ "--auto", "--hide", "--output_fn=" + t + "/nodir/r.jpg", photos.at(0), photos.at(1),
                        photos.at(2) }),
                  t);
    EXPECT_FALSE(QFileInfo::exists(t + "/nodir"));
}

TEST_F(AutoRun, AnOutputFolderThatIsAFileExitsOneWithoutBoxOrTemporaryFile)
{
    const QStringList photos = makeBracket(t, 160, 120);
    testutil::writeFile(t + "/afile", "x");
    expectFailure(run({ "--auto", "--hide", "--output_dir=" + t + "/afile", photos.at(0), photos.at(1),
                        photos.at(2) }),
                  t);
    EXPECT_TRUE(logText().contains("Saving failed: ")) << logText().right(2000).toStdString();
    EXPECT_EQ(testutil::readFile(t + "/afile"), QByteArray("x"));
}

// Something other than a regular file is refused as a photo before anything
// opens it: a pipe would block the open for ever. One test per row.
namespace {

struct notAFileRow_t {
    const char* label;
    // Which of the pipe, the bare pipe, the device and the folder, and where
    // among the three photos it stands.
    int which;
    int at;
};

void PrintTo(const notAFileRow_t& row, std::ostream* out) { *out << row.label; }

class AutoRunNotAFile : public AutoRun, public ::testing::WithParamInterface<notAFileRow_t> {};

} // namespace

TEST_P(AutoRunNotAFile, APhotoThatIsNoRegularFileIsRefusedUnopened)
{
    const notAFileRow_t& c = GetParam();
    const QStringList photos = makeBracket(t, 160, 120);
    testutil::watchedPipe pipe(t + "/pipe.tif"), bare(t + "/pipe");
    ASSERT_TRUE(pipe.made() && bare.made());
    const QString folder = t + "/folder.jpg";
    QDir().mkpath(folder);
    const QString refused = QStringList{pipe.path(), bare.path(), "/dev/null", folder}.at(c.which);
    QStringList given = photos;
    given[c.at] = refused;
    QStringList args{"-DontCheckQtVersion", "--auto", "--hide", "--output_fn=" + t + "/r.jpg"};
    args += given;
    const auto r = testutil::runProcess(testutil::brivaloExecutable(), args, home.environment(true), 60000);
    expectFailure(r, t);
    EXPECT_TRUE(r.err.contains(("Brivalo: automatic run failed: Failed to load: " + refused + " (not a regular file).\n")
                                   .toUtf8()))
        << r.err.toStdString();
    EXPECT_TRUE(logText().contains("Failed to load: " + refused + ".")) << logText().right(2000).toStdString();
    EXPECT_FALSE(QFileInfo::exists(t + "/r.jpg"));
    EXPECT_EQ(pipe.readersSeen(), 0);
    EXPECT_EQ(bare.readersSeen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, AutoRunNotAFile,
                         ::testing::Values(notAFileRow_t{"pipe_among_the_photos", 0, 1},
                                           notAFileRow_t{"pipe_first_no_known_extension", 1, 0},
                                           notAFileRow_t{"device", 2, 1}, notAFileRow_t{"folder", 3, 0}),
                         [](const ::testing::TestParamInfo<notAFileRow_t>& info) {
                             return std::string(info.param.label);
                         });

// A photo of the bracket damaged on disk, one run per row: data that ends
// before the last row, a file of zeros and one cut inside its headers fail
// the run by name and reason; a JPEG whose data is whole (no end marker,
// stray bytes before a marker) merges as the intact one does.
namespace {

struct damageRow_t {
    const char* label;
    const char* format; // "JPG" or "PNG"
    // 0 cut at 60 %, 1 end marker removed, 2 stray bytes before the end
    // marker, 3 every byte zero, 4 cut inside the EXIF segment
    int damage;
    bool fails;
    const char* reason; // how the reason on stderr starts
};

void PrintTo(const damageRow_t& row, std::ostream* out) { *out << row.label; }

class AutoRunDamaged : public AutoRun, public ::testing::WithParamInterface<damageRow_t> {
protected:
    // The bracket as 8-bit files of the row's format, tagged as a camera's.
    QStringList eightBitBracket(const QString& folder, const char* format)
    {
        QDir().mkpath(folder);
        const int w = 320, h = 240;
        const std::vector<double> radiance = bracket::radianceMap(w, h);
        const double evs[] = { -2.0, 0.0, 2.0 };
        const char* times[] = { "1/400", "1/100", "1/25" };
        const char* names[] = { "under", "mid", "over" };
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint16_t> codes = bracket::render(radiance, evs[i], true);
            QImage img(w, h, QImage::Format_RGB32);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint16_t* p = &codes[(size_t(y) * w + x) * 3];
                    img.setPixel(x, y, qRgb(p[0] >> 8, p[1] >> 8, p[2] >> 8));
                }
            const QString path = folder + "/" + names[i] + "." + QString(format).toLower();
            EXPECT_TRUE(img.save(path, format, 92));
            const auto r = testutil::runProcess(testutil::exiftoolProgram(),
                                                { "-q", "-overwrite_original", "-Make=TestMaker", "-Model=TestCam",
                                                  QString("-ExposureTime=%1").arg(times[i]), path },
                                                QProcessEnvironment::systemEnvironment(), 30000);
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            paths << path;
        }
        return paths;
    }
};

} // namespace

TEST_P(AutoRunDamaged, DataEndingBeforeTheLastRowFailsTheRunByName)
{
    const damageRow_t& c = GetParam();
    const QStringList photos = eightBitBracket(t + "/in", c.format);
    const QString mid = photos.at(1);
    QByteArray bytes = testutil::readFile(mid);
    const int eoi = bytes.lastIndexOf("\xFF\xD9");
    if (c.damage == 0) {
        // Inside the picture's data, past what the header probe reads.
        if (QByteArray(c.format) == "JPG") {
            ASSERT_LT(bytes.indexOf("\xFF\xDA") + 100, bytes.size() * 6 / 10);
        }
        bytes = bytes.left(bytes.size() * 6 / 10);
    }
    else if (c.damage == 1)
        bytes = bytes.left(eoi);
    else if (c.damage == 2)
        bytes = bytes.left(eoi) + QByteArray("\x12\x34\x56") + bytes.mid(eoi);
    else if (c.damage == 3)
        bytes = QByteArray(bytes.size(), '\0');
    else {
        const int exif = bytes.indexOf("\xFF\xE1");
        ASSERT_GT(exif, 0);
        ASSERT_LT(exif, bytes.indexOf("\xFF\xC0"));
        bytes = bytes.left(exif + 40);
    }
    ASSERT_TRUE(c.damage == 0 || eoi == testutil::readFile(mid).size() - 2);
    ASSERT_TRUE(testutil::writeFile(mid, bytes));
    const QString out = t + "/r.jpg";
    const auto r = run({ "--auto", "--hide", "--output_fn=" + out, photos.at(0), mid, photos.at(2) });
    if (c.fails) {
        expectFailure(r, t + "/in");
        const QStringList lines = messageLines(r).filter("automatic run failed:");
        ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith("Brivalo: automatic run failed: Failed to load: " + mid + " (" + c.reason))
            << r.err.toStdString();
        EXPECT_TRUE(lines[0].endsWith(").")) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
        return;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << logText().right(2000).toStdString();
    EXPECT_TRUE(messageLines(r).isEmpty()) << r.err.toStdString();
    // The same merge as of the intact photo.
    const QStringList intact = eightBitBracket(t + "/intact", c.format);
    const QString reference = t + "/intact.jpg";
    const auto r2 = run({ "--auto", "--hide", "--output_fn=" + reference, intact.at(0), intact.at(1), intact.at(2) });
    ASSERT_EQ(r2.exitCode, 0) << r2.err.toStdString();
    EXPECT_EQ(meanAbsDifference(QImage(out), QImage(reference)), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Rows, AutoRunDamaged,
                         ::testing::Values(
                             damageRow_t{"jpeg_cut_at_60_percent", "JPG", 0, true, "the data ends before the last row"},
                             damageRow_t{"png_cut_at_60_percent", "PNG", 0, true, "the PNG data cannot be decoded"},
                             damageRow_t{"jpeg_without_end_marker", "JPG", 1, false, ""},
                             damageRow_t{"jpeg_stray_bytes_before_a_marker", "JPG", 2, false, ""},
                             damageRow_t{"zero_filled_jpeg", "JPG", 3, true,
                                         "no JPEG signature: the file starts with zero bytes"},
                             damageRow_t{"jpeg_cut_inside_its_exif", "JPG", 4, true,
                                         "the file ends inside its APP1 segment, before the picture"}),
                         [](const ::testing::TestParamInfo<damageRow_t>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(AutoRun, PluginRunsLeaveTheCallbackFile)
{
    const QStringList photos = makeBracket(t, 160, 120);
    const QString folder = t + "/ü p";
    QDir().mkpath(folder);
    const QString callback = folder + "/Brivalo3_pluginCallback";
    const QStringList args{ "--plugin", "--auto", "--hide", "--output_dir=" + folder, photos.at(0), photos.at(1),
                            photos.at(2) };
    const auto r1 = run(args);
    ASSERT_EQ(r1.exitCode, 0) << r1.err.toStdString() << logText().right(2000).toStdString();
    // The toolkit is not handed "--plugin": it would take the next argument as a plug-in spec.
    EXPECT_FALSE(r1.err.contains("plugin for spec")) << r1.err.toStdString();
    const QByteArray first = testutil::readFile(callback);
    ASSERT_TRUE(first.startsWith('"') && first.endsWith('"')) << first.toStdString();
    const QString firstPath = QString::fromUtf8(first.mid(1, first.size() - 2));
    EXPECT_TRUE(QFileInfo(firstPath).isFile()) << firstPath.toStdString();
    EXPECT_TRUE(first.contains(folder.toUtf8()));
    EXPECT_EQ(first.size(), firstPath.toUtf8().size() + 2);

    const auto r2 = run(args);
    ASSERT_EQ(r2.exitCode, 0) << r2.err.toStdString();
    const QByteArray second = testutil::readFile(callback);
    const QString secondPath = QString::fromUtf8(second.mid(1, second.size() - 2));
    EXPECT_EQ(secondPath, firstPath.left(firstPath.size() - 4) + "_0.jpg");
    EXPECT_TRUE(QFileInfo(secondPath).isFile());

    // A failing run names nothing.
    const auto r3 = run({ "--plugin", "--auto", "--hide", "--output_dir=" + folder, t + "/none1.tif",
                          t + "/none2.tif" });
    expectFailure(r3, folder);
    EXPECT_EQ(testutil::readFile(callback), QByteArray("\"\""));
}

TEST_F(AutoRun, WithoutOutputTheResultGoesBesideThePhotos)
{
    const QString in = t + "/in";
    const QStringList photos = makeBracket(in, 160, 120);
    const auto r = run({ "--auto", "--hide", photos.at(0), photos.at(1), photos.at(2) });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << logText().right(2000).toStdString();
    const QStringList results = QDir(in).entryList({ "*.jpg" }, QDir::Files);
    ASSERT_EQ(results.size(), 1);
    // The same file named with --output_fn is replaced.
    const QString target = in + "/" + results.first();
    const QDateTime before = QFileInfo(target).lastModified();
    QFile::resize(target, 10);
    const auto r2 = run({ "--auto", "--hide", "--output_fn=" + target, photos.at(0), photos.at(1), photos.at(2) });
    ASSERT_EQ(r2.exitCode, 0) << r2.err.toStdString();
    EXPECT_GT(QFileInfo(target).size(), 10);
    EXPECT_EQ(QDir(in).entryList({ "*.jpg" }, QDir::Files).size(), 1);
    Q_UNUSED(before);
}

// Nothing to open, or a project that cannot be opened: the run ends at once
// with status 1 and its one line, never waiting for a window nobody sees.
TEST_F(AutoRun, NothingToOpenOrAnUnreadableProjectEndsTheRun)
{
    const QString random = t + "/random.bvpx", empty = t + "/empty.bvpx", folder = t + "/folder.bvpx";
    QByteArray noise(3000, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    ASSERT_TRUE(testutil::writeFile(random, noise));
    ASSERT_TRUE(testutil::writeFile(empty, QByteArray()));
    ASSERT_TRUE(QDir().mkpath(folder));
    testutil::watchedPipe pipe(t + "/pipe.bvpx");
    ASSERT_TRUE(pipe.made());
    const struct {
        const char* name;
        QStringList args;
        QString reason;
    } cases[] = {
        {"no photo", {"--auto"}, "no photo or project given"},
        {"no photo, hidden, with output", {"--auto", "--hide", "--output_fn=" + t + "/r.jpg"},
         "no photo or project given"},
        {"random bytes", {"--auto", random}, "Failed to load project: " + random},
        {"empty file", {"--auto", empty}, "Failed to load project: " + empty},
        {"a folder", {"--auto", "--hide", folder}, "Failed to load project: " + folder},
        {"missing", {"--auto", t + "/missing.bvpx"}, "Failed to load project: " + t + "/missing.bvpx"},
        {"a pipe", {"--auto", "--hide", pipe.path()}, "Failed to load project: " + pipe.path()},
        {"plug-in", {"--plugin", "--auto", "--output_dir=" + t, random}, "Failed to load project: " + random},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList all{"-DontCheckQtVersion"};
        all += c.args;
        const auto r = testutil::runProcess(testutil::brivaloExecutable(), all, home.environment(true), 60000);
        expectFailure(r, t);
        EXPECT_TRUE(r.err.contains(("Brivalo: automatic run failed: " + c.reason + "\n").toUtf8()))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("No such plugin")) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(t + "/r.jpg"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(pipe.readersSeen(), 0);
}

// "--tm_settings": a file that is there must load, or the run fails before
// anything is saved; a missing one leaves the defaults, and says so.
TEST_F(AutoRun, TheNamedSettingsFileLoadsOrTheRunFails)
{
    const QStringList photos = makeBracket(t, 160, 120);
    const QString folder = t + "/settings";
    QDir().mkpath(folder + "/a folder.bvsx");
    testutil::writeFile(folder + "/garbage.bvsx", QByteArray("\x01\x02<not xml", 12));
    testutil::writeFile(folder + "/empty.bvsx", QByteArray());
    testutil::writeFile(folder + "/other.bvsx", "<?xml version=\"1.0\"?><Other/>");
    testutil::writeFile(folder + "/old.bvsx", "<Brivalosettings SettingsFileVersion=\"3.9\"></Brivalosettings>");
    // Deep enough to overflow the stack of a recursive parser.
    testutil::writeFile(folder + "/deep.bvsx", hostilexml::nested("<?xml version=\"1.0\"?>", 50000, ""));
    // Not regular files: refused before they are opened.
    testutil::watchedPipe pipe(folder + "/pipe.bvsx");
    ASSERT_TRUE(pipe.made());
    QStringList named;
    for (const QString name : {"a folder.bvsx", "garbage.bvsx", "empty.bvsx", "other.bvsx", "old.bvsx", "deep.bvsx"})
        named << folder + "/" + name;
    named << pipe.path() << "/dev/null";
    for (const QString& settings : named) {
        SCOPED_TRACE(settings.toStdString());
        const auto r = run({"--auto", "--hide", "--output_fn=" + t + "/r.jpg", "--tm_settings=" + settings,
                            photos.at(0), photos.at(1), photos.at(2)});
        expectFailure(r, t);
        EXPECT_TRUE(r.err.contains(("Brivalo: automatic run failed: Cannot load the settings file: " + settings)
                                       .toUtf8()))
            << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(t + "/r.jpg"));
    }
    EXPECT_EQ(pipe.readersSeen(), 0);

    const QString missing = folder + "/missing.bvsx";
    const auto r = run({"--auto", "--hide", "--output_fn=" + t + "/r.jpg", "--tm_settings=" + missing, photos.at(0),
                        photos.at(1), photos.at(2)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(t + "/r.jpg").isFile());
    const QStringList lines = QString::fromUtf8(r.err).split('\n').filter("Brivalo: ");
    EXPECT_EQ(lines, QStringList{"Brivalo: automatic run warning: Settings file not found, the defaults apply: " +
                                 missing})
        << r.err.toStdString();
}

// Files an interrupted save of an older version left ("<result>~" and the
// tool's "<result>~_exiftool_tmp", even a folder of that name) cost the next
// save nothing: every save writes a temporary name of its own. They stay.
TEST_F(AutoRun, StaleTemporaryFilesOfAnEarlierSaveCostNothing)
{
    const QStringList photos = makeBracket(t, 160, 120);
    const QString out = t + "/r.jpg";
    ASSERT_TRUE(testutil::writeFile(out + "~", "left by an interrupted save"));
    ASSERT_TRUE(QDir().mkpath(out + "~_exiftool_tmp"));
    const auto r = run({"--auto", "--hide", "--output_fn=" + out, photos.at(0), photos.at(1), photos.at(2)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Brivalo: ")) << r.err.toStdString();
    EXPECT_EQ(QImage(out).size(), QSize(160, 120));
    const QMap<QString, QString> tags = readTags(out);
    EXPECT_EQ(tag(tags, "Make"), "TestMaker");
    EXPECT_EQ(tag(tags, "ProfileDescription"), "sRGB");
    EXPECT_EQ(testutil::readFile(out + "~"), QByteArray("left by an interrupted save"));
    EXPECT_TRUE(QFileInfo(out + "~_exiftool_tmp").isDir());
}

// An intact project runs through to its result; one that cannot go on, or
// whose header reads but whose contents do not load, ends the run.
TEST_F(AutoRun, ProjectFilesRunThroughOrEndTheRun)
{
    const int w = 160, h = 120;
    std::vector<std::vector<uint16_t>> samples;
    std::vector<uint8_t> ghost(size_t(w) * h, 0);
    projectSaveSnapshot_t s;
    s.fileName = t + "/p.bvpx";
    s.width = w;
    s.height = h;
    s.threads = 2;
    s.ghostMask = ghost.data(); // photos are stored embedded with it
    s.ghostMaskWidth = w;
    s.ghostMaskHeight = h;
    const std::vector<double> radiance = bracket::radianceMap(w, h);
    for (int i = 0; i < 3; ++i) {
        samples.push_back(bracket::render(radiance, -2.0 + 2.0 * i, true));
        projectSavePhoto_t p;
        p.path = QStringLiteral("/photos/img%1.tif").arg(i);
        p.id = i;
        p.ev = -2.0 + 2.0 * i;
        s.photos.append(p);
    }
    s.readPhoto = [&](int i, uint16_t* out) {
        std::copy(samples[size_t(i)].begin(), samples[size_t(i)].end(), out);
        return true;
    };
    ASSERT_TRUE(writeProjectFile(s));

    const auto intact = run({"--auto", "--hide", "--output_fn=" + t + "/intact.jpg", s.fileName});
    ASSERT_TRUE(intact.finished);
    EXPECT_EQ(intact.exitCode, 0) << intact.err.toStdString() << logText().right(3000).toStdString();
    EXPECT_EQ(QImage(t + "/intact.jpg").size(), QSize(w, h));

    // Without the embedded photos the project cannot make its HDR image: the
    // run ends from inside the end of the load (whose worker the close must
    // not wait for).
    s.fileName = t + "/notembedded.bvpx";
    s.ghostMask = nullptr;
    s.ghostMaskWidth = s.ghostMaskHeight = 0;
    ASSERT_TRUE(writeProjectFile(s));
    const auto notEmbedded = run({"--auto", "--hide", "--output_fn=" + t + "/r.jpg", s.fileName});
    expectFailure(notEmbedded, t);
    EXPECT_TRUE(notEmbedded.err.contains("Brivalo: automatic run failed: the HDR image could not be generated\n"))
        << notEmbedded.err.toStdString();

    // The same header over contents that are not there any more.
    s.fileName = t + "/p.bvpx";
    QByteArray bytes = testutil::readFile(s.fileName);
    ASSERT_GT(bytes.size(), projectHeaderVer4Size + 1000);
    for (int i = projectHeaderVer4Size; i < bytes.size(); ++i)
        bytes[i] = char(0x5a);
    ASSERT_TRUE(testutil::writeFile(t + "/damaged.bvpx", bytes));
    const auto r = run({"--auto", "--hide", "--output_fn=" + t + "/r.jpg", t + "/damaged.bvpx"});
    expectFailure(r, t);
    EXPECT_TRUE(r.err.contains("Brivalo: automatic run failed: Failed to load project.\n")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(t + "/r.jpg"));
}

// A project whose stored HDR image is out of date (an EV changed since its
// merge) is tone-mapped from that image, as the window does, and the run says
// so in one warning line and the log; one up to date says nothing.
TEST_F(AutoRun, AStaleProjectImageIsUsedAndSaid)
{
    const int w = 160, h = 120;
    const std::vector<double> radiance = bracket::radianceMap(w, h);
    std::vector<float> hdr(size_t(w) * h * 3);
    for (size_t i = 0; i < hdr.size(); ++i)
        hdr[i] = float(radiance[i]);
    std::vector<std::vector<uint16_t>> samples;
    projectSaveSnapshot_t s;
    s.width = w;
    s.height = h;
    s.threads = 2;
    s.embedHdr = true;
    s.hdrImage = hdr.data();
    for (int i = 0; i < 3; ++i) {
        samples.push_back(bracket::render(radiance, -2.0 + 2.0 * i, true));
        projectSavePhoto_t p;
        p.path = QStringLiteral("/photos/img%1.tif").arg(i);
        p.id = i;
        p.ev = p.shownEV = -2.0 + 2.0 * i;
        p.mergedEV = i == 2 ? 1.5 : p.ev;
        s.photos.append(p);
    }
    s.readPhoto = [&](int i, uint16_t* out) {
        std::copy(samples[size_t(i)].begin(), samples[size_t(i)].end(), out);
        return true;
    };
    const QString notice = "HDR image is not up-to-date: the stored image is used";
    for (const bool stale : {true, false}) {
        SCOPED_TRACE(stale ? "stale" : "up to date");
        s.fileName = t + (stale ? "/stale.bvpx" : "/current.bvpx");
        s.hdrStale = stale;
        ASSERT_TRUE(writeProjectFile(s));
        const QString out = t + (stale ? "/stale.jpg" : "/current.jpg");
        const auto r = run({"--auto", "--hide", "--output_fn=" + out, s.fileName});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << logText().right(3000).toStdString();
        EXPECT_EQ(QImage(out).size(), QSize(w, h));
        EXPECT_EQ(messageLines(r), stale ? QStringList{"Brivalo: automatic run warning: " + notice} : QStringList())
            << r.err.toStdString();
        EXPECT_EQ(logText().count("loadProjectFinished: " + notice + "\n"), stale ? 1 : 0);
        // The stored image, not a new merge.
        EXPECT_FALSE(logText().contains("showGenerateHDR")) << logText().right(3000).toStdString();
    }
}

// The unattended merge of a project uses the exposure values it stored, also
// one set by hand far from what the photos would give (3.72 for a +2 photo).
TEST_F(AutoRun, AProjectMergesWithItsStoredExposureValues)
{
    const int w = 160, h = 120;
    const double stored[3] = {-2.0, 0.0, 3.72};
    std::vector<std::vector<uint16_t>> samples;
    std::vector<uint8_t> ghost(size_t(w) * h, 0);
    projectSaveSnapshot_t s;
    s.fileName = t + "/evs.bvpx";
    s.width = w;
    s.height = h;
    s.threads = 2;
    s.ghostMask = ghost.data();
    s.ghostMaskWidth = w;
    s.ghostMaskHeight = h;
    const std::vector<double> radiance = bracket::radianceMap(w, h);
    for (int i = 0; i < 3; ++i) {
        samples.push_back(bracket::render(radiance, -2.0 + 2.0 * i, true));
        projectSavePhoto_t p;
        p.path = QStringLiteral("/photos/img%1.tif").arg(i);
        p.id = i;
        p.ev = stored[i];
        s.photos.append(p);
    }
    s.readPhoto = [&](int i, uint16_t* out) {
        std::copy(samples[size_t(i)].begin(), samples[size_t(i)].end(), out);
        return true;
    };
    ASSERT_TRUE(writeProjectFile(s));

    const auto r = run({"--auto", "--hide", "--output_fn=" + t + "/r.jpg", s.fileName});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString text = logText();
    EXPECT_TRUE(text.contains("idx=2): 3.720000\n")) << text.right(4000).toStdString();
    // The merge lists the EVs it uses.
    EXPECT_TRUE(text.contains("img0.tif-bvpx: -2.00 EV\n") && text.contains("img1.tif-bvpx: 0.00 EV\n")
                && text.contains("img2.tif-bvpx: 3.72 EV\n"))
        << text.right(4000).toStdString();
}

// A 3D LUT named by the run's settings that cannot be loaded leaves the
// result without it: saved, status 0, and one warning line says why; one that
// loads changes the result and warns of nothing. Each row is a test of its
// own beside the run without a LUT it is measured against.
namespace {

struct lutRow_t {
    const char* label;
    const char* lut;
    // With %1 for the LUT folder; nullptr: the LUT loads.
    const char* warning;
    const char* logLine;
};

void PrintTo(const lutRow_t& row, std::ostream* out) { *out << row.label; }

class AutoRunLut : public AutoRun, public ::testing::WithParamInterface<lutRow_t> {};

} // namespace

TEST_P(AutoRunLut, ALutThatDoesNotLoadIsAWarningNotAFailure)
{
    const lutRow_t& c = GetParam();
    const QStringList photos = makeBracket(t, 160, 120);
    const QString luts = home.userFolder() + "/3dLUT-imports/test";
    // Every channel inverted; the refused copy has one "nan" in its table.
    QByteArray cube = "TITLE \"invert\"\nLUT_3D_SIZE 9\n";
    for (int b = 0; b < 9; ++b)
        for (int g = 0; g < 9; ++g)
            for (int r = 0; r < 9; ++r)
                cube += QByteArray::number(1.0 - r / 8.0) + ' ' + QByteArray::number(1.0 - g / 8.0) + ' '
                        + QByteArray::number(1.0 - b / 8.0) + '\n';
    ASSERT_TRUE(testutil::writeFile(luts + "/invert.cube", cube));
    QByteArray refused = cube;
    const int row = refused.indexOf("\n0.75 ");
    ASSERT_GT(row, 0);
    refused.replace(row + 1, 4, "nan");
    ASSERT_TRUE(testutil::writeFile(luts + "/nan.cube", refused));
    // A pipe would hold the run in its open for ever.
    testutil::watchedPipe pipe(luts + "/pipe.cube");
    ASSERT_TRUE(pipe.made());

    const QByteArray defaults = testutil::readFile(testutil::programResources() + "/built-in presets/default.bvsx");
    ASSERT_TRUE(defaults.contains("FilePath=\"\""));
    auto runWithLut = [&](const QString& lut, const QString& out) {
        const QString settings = t + "/" + QFileInfo(out).completeBaseName() + ".bvsx";
        QByteArray bytes = defaults;
        bytes.replace("FilePath=\"\"", "FilePath=\"" + lut.toUtf8() + "\"");
        EXPECT_TRUE(testutil::writeFile(settings, bytes));
        return run({"--auto", "--hide", "--output_fn=" + out, "--tm_settings=" + settings, photos.at(0), photos.at(1),
                    photos.at(2)});
    };
    auto warnings = [](const testutil::processResult_t& r) {
        return QString::fromUtf8(r.err).split('\n').filter("Brivalo: ");
    };

    // Without a LUT: no warning.
    const auto plain = runWithLut("", t + "/plain.jpg");
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(warnings(plain).isEmpty()) << plain.err.toStdString();
    const QImage plainImage(t + "/plain.jpg");
    ASSERT_EQ(plainImage.size(), QSize(160, 120));

    const QString out = t + "/" + c.label + ".jpg";
    const auto r = runWithLut(c.lut, out);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage result(out);
    ASSERT_EQ(result.size(), QSize(160, 120));
    if (!c.warning) {
        EXPECT_TRUE(warnings(r).isEmpty()) << r.err.toStdString();
        EXPECT_GT(meanAbsDifference(result, plainImage), 40.0);
    } else {
        EXPECT_EQ(warnings(r), QStringList{"Brivalo: automatic run warning: " + QString(c.warning).arg(luts)})
            << r.err.toStdString();
        EXPECT_TRUE(logText().contains(QString(c.logLine).arg(luts))) << logText().right(3000).toStdString();
        // Saved as it is without the LUT.
        EXPECT_LT(meanAbsDifference(result, plainImage), 1.0);
    }
    EXPECT_EQ(pipe.readersSeen(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AutoRunLut,
    ::testing::Values(lutRow_t{"loads", "test/invert.cube", nullptr, nullptr},
                      lutRow_t{"missing", "test/gone.cube", "3D LUT not applied, file not found: %1/gone.cube",
                               "load3DLUT: File not found: %1/gone.cube"},
                      lutRow_t{"refused", "test/nan.cube", "3D LUT not applied, wrong file format: %1/nan.cube",
                               "load3DLUT: Wrong file format: %1/nan.cube"},
                      lutRow_t{"pipe", "test/pipe.cube", "3D LUT not applied, the file cannot be read: %1/pipe.cube",
                               "load3DLUT: Failed to open file: %1/pipe.cube"}),
    [](const ::testing::TestParamInfo<lutRow_t>& info) { return std::string(info.param.label); });

// A result name whose extension names no result format is kept as given and
// holds the format the run chose: JPEG, or what a format option asks for. One
// warning line says so; the metadata goes in as into any result. Each row is
// a test of its own, so each run has the whole time limit.
namespace {

struct nameRow_t {
    const char* label;
    const char* name;
    const char* option;
    const char* format;
};

// The row's label in test names and listings.
void PrintTo(const nameRow_t& row, std::ostream* out) { *out << row.label; }

class AutoRunName : public AutoRun, public ::testing::WithParamInterface<nameRow_t> {};

} // namespace

TEST_P(AutoRunName, ANameOfNoResultFormatGetsTheChosenFormat)
{
    const nameRow_t& c = GetParam();
    const QStringList photos = makeBracket(t, 160, 120);
    const QByteArray jpeg("\xff\xd8\xff", 3), png("\x89PNG\r\n\x1a\n", 8), tiff("II*\0", 4);
    const QString format = c.format;
    const QByteArray magic = format == "PNG" ? png : format == "TIFF" ? tiff : jpeg;
    const QString folder = t + "/out";
    QDir().mkpath(folder);
    const QString out = folder + "/" + c.name;
    QStringList args{"--auto", "--hide", "--output_fn=" + out};
    if (c.option)
        args << c.option;
    const auto r = run(args + photos);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(messageLines(r),
              QStringList{QStringLiteral("Brivalo: automatic run warning: The extension names no result format, "
                                         "the file is written as %1: %2")
                              .arg(format, QDir::toNativeSeparators(out))})
        << r.err.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{c.name});
    const QByteArray bytes = testutil::readFile(out);
    EXPECT_TRUE(bytes.startsWith(magic)) << bytes.left(8).toHex().toStdString();
    const QMap<QString, QString> tags = readTags(out);
    EXPECT_EQ(tag(tags, "ImageSize"), "160x120");
    // PNG results carry no EXIF.
    EXPECT_EQ(tag(tags, "Make"), format == "PNG" ? "" : "TestMaker");
    if (format == "TIFF")
        EXPECT_EQ(tag(tags, "BitsPerSample"), "16 16 16");
    else
        EXPECT_EQ(QImage(out, format == "PNG" ? "PNG" : "JPG").size(), QSize(160, 120));
}

INSTANTIATE_TEST_SUITE_P(Rows, AutoRunName,
                         ::testing::Values(nameRow_t{"project_extension", "r.bvpx", nullptr, "JPEG"},
                                           nameRow_t{"project_extension_tiff16", "r.bvpx", "--tiff16", "TIFF"},
                                           nameRow_t{"unknown_extension", "r.result", nullptr, "JPEG"},
                                           nameRow_t{"unknown_extension_png", "r.result", "--png", "PNG"},
                                           nameRow_t{"no_extension", "result", nullptr, "JPEG"}),
                         [](const ::testing::TestParamInfo<nameRow_t>& info) { return std::string(info.param.label); });

// An ExifTool that fails (here a broken one, first on PATH) costs the result
// its metadata only: saved, status 0, and one warning line says so.
TEST_F(AutoRun, AFailingExifToolLeavesTheResultWithoutItsMetadata)
{
    const QStringList photos = makeBracket(t, 160, 120);
    const QString tools = home.path() + "/tools";
    ASSERT_TRUE(testutil::writeFile(tools + "/exiftool",
                                    "#!/bin/sh\necho \"Can't locate Image/ExifTool.pm in @INC\" >&2\nexit 2\n"));
    ASSERT_TRUE(QFile::setPermissions(tools + "/exiftool", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(testutil::brivaloExecutable()).absolutePath() + "/exiftool"))
        << "a tool beside the program is taken before PATH";
    QProcessEnvironment env = home.environment(true);
    env.insert("PATH", tools + ":" + env.value("PATH"));

    const QString out = t + "/r.jpg";
    const auto r = run({"--auto", "--hide", "--output_fn=" + out, photos.at(0), photos.at(1), photos.at(2)}, env);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << logText().right(3000).toStdString();
    EXPECT_EQ(messageLines(r), QStringList{"Brivalo: automatic run warning: EXIF transfer failed."})
        << r.err.toStdString();
    EXPECT_EQ(QImage(out).size(), QSize(160, 120));
    EXPECT_EQ(QDir(t).entryList({"r.*", ".r*"}, QDir::Files | QDir::Hidden), QStringList{"r.jpg"});
    EXPECT_TRUE(logText().contains("Saved without complete metadata: " + QDir::toNativeSeparators(out)))
        << logText().right(3000).toStdString();
    const QMap<QString, QString> tags = readTags(out);
    EXPECT_EQ(tag(tags, "Make"), "");
    EXPECT_EQ(tag(tags, "ProfileDescription"), "");
}
