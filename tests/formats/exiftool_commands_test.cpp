/*
 * Tests of how the exiftool daemon builds and sends its commands. The ExiftoolCommands fixture
 * runs against a fake tool that records every argument block it receives, and compares the last
 * block with expected lists. Those checks cover copyTags, writeInfoTags, detectCameraAndLens and
 * the JPEG 2000 tilde case. The ExiftoolReal fixture drives the real /usr/bin/exiftool in a
 * temporary folder and reads tags back with a separate tool run; its folder listings show that no
 * other file is left behind. optionsScope swaps globalOptions for the test's duration, so the
 * daemon reads the saving options each test sets.
 */
#include "exiftool_test_support.h"

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/settings.h"
#include "app/version.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/raw.h"
#include "formats/raw_dcraw.h"
#include "raw_test_util.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <cstring>
#include <utility>
#include <lcms2.h>

#include <unistd.h>

namespace {

// The argument lines of the last command the fake received.
QStringList lastCommand(const QByteArray& record)
{
    QList<QByteArray> lines = record.split('\n');
    int start = -1;
    for (int i = 0; i < lines.size(); i++)
        if (lines[i].startsWith("ARGV:"))
            start = i;
    QStringList out;
    for (int i = start + 1; i < lines.size() && lines[i] != "-charset"; i++)
        out << QString::fromUtf8(lines[i]);
    return out;
}

// A solid 16x8 image saved as JPEG. A failed save is only an expectation failure, and the path is
// returned either way.
QString makeJpeg(const QString& path)
{
    QImage img(16, 8, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    EXPECT_TRUE(img.save(path, "JPG"));
    return path;
}

// Points globalOptions at a local settings object for the scope and restores the previous pointer
// when the scope ends. It must outlive every daemon call that reads the options.
struct optionsScope {
    programOptionsSettings* saved = globalOptions;
    programOptionsSettings options{QRect(0, 0, 800, 600), 0};
    optionsScope() { globalOptions = &options; }
    ~optionsScope() { globalOptions = saved; }
};

// The fake is declared before the daemon, so it already exists when the daemon is constructed.
// SetUp waits out the version query and then clears the record, so only the test's own commands
// remain.
class ExiftoolCommands : public ::testing::Test
{
protected:
    exiftoolFake fake;
    exiftoolDaemon d;
    void SetUp() override
    {
        waitForVersionPoll(&d);
        fake.clearRecord();
    }
};

TEST_F(ExiftoolCommands, CopyTagsArgumentLists)
{
    optionsScope opt;
    const QString prog = "Brivalo " BRIVALO_VERSION " (Linux)";
    const QString note = "Image preprocessed with Brivalo " BRIVALO_VERSION ".";
    const QStringList head{"-v0", "-ver", "-overwrite_original", "-tagsfromfile", "/s/src.jpg", "-all:all"};
    const QStringList sw{"-Software=" + prog, "-CreatorTool=" + prog, "-HistorySoftwareAgent=" + prog,
                         "-Orientation=Horizontal (normal)"};
    const QStringList exp{"-ExposureTime=", "-TargetExposureTime=", "-ShutterSpeed=", "-ShutterSpeedValue="};
    struct caseT {
        const char* name; bool removeExp; QString artist; QString comment; bool multi, pre; int dpi;
        bool gps, maker, copyOnly; QStringList expected;
    };
    // The table shows which flags add which arguments. A false maker flag adds "-MakerNotes="
    // right after head. copyOnly stops there, ignoring artist, comment and dpi. Otherwise the
    // software tags follow, and the exposure list is added only when removeExp and multi are both
    // set. An artist or comment adds its tags, and pre replaces the comment with the note. A false
    // gps flag clears GPS and geotag. A positive dpi sets both resolutions, while 0 or -1 sets
    // none.
    const caseT cases[] = {
        {"copy only", true, "A", "c", true, false, 300, false, false, true, head + QStringList{"-MakerNotes=", "/t/out.jpg"}},
        {"carrier", true, "", "", false, false, 0, true, true, true, head + QStringList{"/t/out.jpg"}},
        {"result", true, "Ann", "", true, false, 300, false, true, false,
         head + sw + exp + QStringList{"-artist=Ann", "-thumbnailimage=", "-gps:all=", "-xmp:geotag=",
                                       "-AlreadyApplied=", "-XResolution=300", "-YResolution=300", "/t/out.jpg"}},
        {"result no exp removal", false, "", "hi", true, false, -1, true, false, false,
         head + QStringList{"-MakerNotes="} + sw +
             QStringList{"-comment=hi", "-description=hi", "-thumbnailimage=", "-AlreadyApplied=", "/t/out.jpg"}},
        {"preprocessed", true, "", "ignored", false, true, 0, true, true, false,
         head + sw + QStringList{"-comment=" + note, "-description=" + note, "-thumbnailimage=",
                                 "-AlreadyApplied=", "/t/out.jpg"}},
    };
    // The artist and exposure options are read from globalOptions at call time, so they are set
    // before each call.
    for (const caseT& c : cases) {
        opt.options.savingResultHdrRemoveExpTime = c.removeExp;
        opt.options.savingResultArtist = c.artist;
        d.copyTags("/t/out.jpg", "/s/src.jpg", c.comment, c.multi, c.pre, c.dpi, c.gps, c.maker, c.copyOnly);
        EXPECT_EQ(lastCommand(fake.record()), c.expected) << c.name;
    }
}

TEST_F(ExiftoolCommands, WriteInfoTagsFormatsValues)
{
    exifInfo_t info;
    // Zeroing leaves every other field 0 or an empty string. Those fields show below as
    // "-FocalLength=0" and as empty assignments such as "-DateTimeOriginal=".
    memset(&info, 0, sizeof(info));
    info.exposureTime = 0.25f;
    info.fNumber = 1.0f / 3.0f;
    info.iso = 1600;
    strcpy(info.make, "Maker");
    ASSERT_TRUE(d.writeInfoTags("/t/x.tif", &info));
    const QStringList args = lastCommand(fake.record());
    EXPECT_TRUE(args.contains("-ExposureTime=0.25"));
    // 1/3 is written with six significant digits, giving "0.333333".
    EXPECT_TRUE(args.contains("-Fnumber=0.333333"));
    EXPECT_TRUE(args.contains("-ISO=1600"));
    EXPECT_TRUE(args.contains("-FocalLength=0"));
    EXPECT_TRUE(args.contains("-DateTimeOriginal="));
    EXPECT_TRUE(args.contains("-Make=Maker"));
    EXPECT_TRUE(args.contains("-CameraModelName="));
    EXPECT_EQ(args.last(), "/t/x.tif");

    // An ISO of 1..49 (a FITS gain) would read back as units of 200 from the
    // ISO tag: it goes into the exposure index, the ISO tag cleared.
    for (const auto& row : {std::make_pair(1, QStringList{"-ISO=", "-ExposureIndex=1"}),
                            std::make_pair(49, QStringList{"-ISO=", "-ExposureIndex=49"}),
                            std::make_pair(50, QStringList{"-ISO=50"}), std::make_pair(0, QStringList{"-ISO=0"})}) {
        info.iso = row.first;
        // Clearing the record keeps each row's check to this call alone.
        fake.clearRecord();
        ASSERT_TRUE(d.writeInfoTags("/t/x.tif", &info));
        QStringList iso;
        for (const QString& a : lastCommand(fake.record()))
            if (a.startsWith("-ISO=") || a.startsWith("-ExposureIndex="))
                iso << a;
        EXPECT_EQ(iso, row.second) << row.first;
    }

    // A RAW decoder's ctime text (records of older projects) goes out in the
    // form ExifTool takes; other texts go as they are.
    for (const auto& row : {std::make_pair("Wed Jun  9 16:02:35 2004\n", "-DateTimeOriginal=2004:06:09 16:02:35"),
                            std::make_pair("2024:05:06 07:08:09", "-DateTimeOriginal=2024:05:06 07:08:09"),
                            std::make_pair("sometime", "-DateTimeOriginal=sometime")}) {
        // The first text is ctime's form, trailing newline included. "Wed Jun  9 16:02:35 2004\n"
        // becomes "2004:06:09 16:02:35", with the month name turned into 06 and the day padded to
        // 09.
        strcpy(info.dateTime, row.first);
        fake.clearRecord();
        ASSERT_TRUE(d.writeInfoTags("/t/x.tif", &info));
        EXPECT_TRUE(lastCommand(fake.record()).contains(row.second)) << row.first;
    }
}

TEST_F(ExiftoolCommands, Jpeg2000WithTildeRunsNothing)
{
    // Both calls report success while the record stays empty, so no command reaches the tool for a
    // ".jp2~" path.
    EXPECT_TRUE(d.extractIccProfile("/t/a.jp2~", "/t/a.icc"));
    EXPECT_TRUE(d.embedIccProfile("/t/a.jp2~", "/t/a.icc"));
    EXPECT_TRUE(fake.record().isEmpty());
}

TEST_F(ExiftoolCommands, DetectCameraAndLens)
{
    struct caseT { QByteArray answer; bool ok; const char* camera; const char* lens; double focal, aperture; };
    // "Lens ID" wins unless it reads "Unknown (...)", in which case "Lens" is used, and with no
    // lens at all the result is "Generic". A missing camera name fails the call but still sets the
    // lens. A bad focal length fails it and leaves the lens empty. "Model" counts only when
    // "Camera Model Name" is absent, and "Model Release Year" is not taken for it.
    const caseT cases[] = {
        {"Camera Model Name : EOS 5D\nLens ID : EF 24-70mm\nLens : 24-70\nFocal Length : 50.0 mm\nAperture : 5.6\n",
         true, "EOS 5D", "EF 24-70mm", 50.0, 5.6},
        {"Camera Model Name : X\nLens ID : Unknown (123)\nLens : 18-55\n", true, "X", "18-55", 0, 0},
        {"Camera Model Name : X\n", true, "X", "Generic", 0, 0},
        {"Lens ID : L\n", false, "", "L", 0, 0},
        {"Camera Model Name : X\nFocal Length : abc\n", false, "X", "", 0, 0},
        // Formats whose model the tool prints only as "Model" (X3F, Kyocera RAW).
        {"Model                           : SIGMA SD14\nLens                            : 17-70mm\n", true,
         "SIGMA SD14", "17-70mm", 0, 0},
        {"Model : Other\nCamera Model Name : EOS 5D\nLens Model : EF50\n", true, "EOS 5D", "EF50", 0, 0},
        {"Camera Model Name : EOS 5D\nModel : Other\n", true, "EOS 5D", "Generic", 0, 0},
        {"Model Release Year : 2008\n", false, "", "Generic", 0, 0},
    };
    for (const caseT& c : cases) {
        fake.setAnswer(c.answer);
        logCapture log;
        // Starting from "old" and 1 shows that every output is overwritten, on failure too.
        QString camera = "old", lens = "old";
        double focal = 1, aperture = 1;
        EXPECT_EQ(d.detectCameraAndLens("/t/a.jpg", &camera, &lens, &focal, &aperture), c.ok) << c.answer.constData();
        EXPECT_EQ(camera, c.camera);
        EXPECT_EQ(lens, c.lens);
        EXPECT_EQ(focal, c.focal);
        EXPECT_EQ(aperture, c.aperture);
        // Only the malformed focal length case logs the complaint, and exactly once.
        if (c.answer.contains("abc")) {
            EXPECT_EQ(countLines(log.lines, "detectCameraAndLens: focal length output is bad\n"), 1);
        }
    }
    // The record builds up across the cases, so this checks the query arguments of the last case.
    EXPECT_EQ(lastCommand(fake.record()),
              (QStringList{"-lensId", "-lens", "-model", "-aperture", "-focalLength", "/t/a.jpg"}));
}

class ExiftoolReal : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // The real tool's start may take long on a busy machine.
    pollScale scale{answeredPollMs};
    exiftoolDaemon d;
    void SetUp() override { waitForVersionPoll(&d); }
    // -b prints the bare value without its label, and the filename charset lets non-ASCII paths
    // through. An absent tag gives an empty string.
    QString tagValue(const QString& file, const QString& tag)
    {
        auto r = testutil::runProcess("/usr/bin/exiftool", {"-b", "-charset", "filename=UTF8", "-" + tag, file});
        return QString::fromUtf8(r.out);
    }
    QStringList allFiles()
    {
        QStringList out;
        // Sorted recursive listing, folders included. The tests compare it with the exact set of
        // files they expect.
        QDirIterator it(dir.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        out.sort();
        return out;
    }
};

TEST_F(ExiftoolReal, IccProfileRoundTrip)
{
    // The name holds a % code, a space and a non-ASCII letter, all of which must reach the tool
    // unchanged.
    const QString jpg = makeJpeg(dir.path() + "/p%f \xc3\xa9.jpg");
    const QString icc = dir.path() + "/in%d.icc";
    // An sRGB profile from lcms, saved as the profile to embed.
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(p, icc.toLocal8Bit().constData()));
    cmsCloseProfile(p);
    ASSERT_TRUE(d.embedIccProfile(jpg, icc));
    const QString out = dir.path() + "/out%e.icc";
    ASSERT_TRUE(d.extractIccProfile(jpg, out));
    EXPECT_EQ(testutil::readFile(out), testutil::readFile(icc));
    // Only the three named files remain, so no backup or temporary file is left.
    EXPECT_EQ(allFiles(), (QStringList{icc, out, jpg}));
}

TEST_F(ExiftoolReal, CopyTagsAndArgumentSafety)
{
    optionsScope opt;
    const QString src = makeJpeg(dir.path() + "/src%f.jpg");
    // The source gets a Make and a GPS position directly from the tool.
    testutil::runProcess("/usr/bin/exiftool", {"-overwrite_original", "-Make=SrcMake", "-GPSLatitude=10",
                                               "-GPSLatitudeRef=N", src});
    const QString dst = makeJpeg(dir.path() + "/dst.jpg");
    logCapture log;
    // gps is false, so the GPS position must not be copied, while Make and the two-line comment
    // must be.
    ASSERT_TRUE(d.copyTags(dst, src, "line1\nline2", false, false, 0, false, true, false));
    EXPECT_EQ(tagValue(dst, "Make"), "SrcMake");
    EXPECT_EQ(tagValue(dst, "GPSLatitude"), "");
    EXPECT_EQ(tagValue(dst, "Comment"), "line1\nline2");
    // The command is logged exactly once.
    EXPECT_EQ(countLines(log.lines, "EX: -v0\n"), 1);

    // Each comment looks like something else: a newline followed by extra options, a leading "#",
    // a leading space, or an option. Each must be stored exactly as given.
    const QStringList tricky{"x\n-if\n0", "#c", " blank", "-comment=x"};
    for (const QString& c : tricky) {
        ASSERT_TRUE(d.copyTags(dst, src, c, false, false, 0, true, true, false)) << qPrintable(c);
        EXPECT_EQ(tagValue(dst, "Comment"), c) << qPrintable(c);
    }
    // A newline followed by "$" cannot be encoded, so the command is refused and returns false.
    EXPECT_FALSE(d.copyTags(dst, src, "a\n$b", false, false, 0, true, true, false));
    EXPECT_EQ(allFiles(), (QStringList{dst, src}));
}

// A write cut short leaves the tool's "<target>_exiftool_tmp" behind, and
// the tool then refuses every later write of that target although it
// answers "{ready}". The refusal fails the command; the name is freed
// without following a link; a folder of that name is left alone.
TEST_F(ExiftoolReal, AStaleTemporaryFileIsRemovedOrTheWriteFails)
{
    optionsScope opt;
    const QString src = makeJpeg(dir.path() + "/src.jpg");
    testutil::runProcess("/usr/bin/exiftool", {"-overwrite_original", "-Make=SrcMake", src});
    const QString victim = dir.path() + "/victim.txt";
    ASSERT_TRUE(testutil::writeFile(victim, "keep"));
    // The stale name is the target's name with "_exiftool_tmp" appended.
    const QString target = dir.path() + "/result.jpg~";
    const QString stale = target + "_exiftool_tmp";

    // Without the name freed the tool refuses, and the command says so.
    makeJpeg(target);
    ASSERT_TRUE(testutil::writeFile(stale, "left over"));
    {
        logCapture log;
        EXPECT_FALSE(d.copyTags(target, src, QString(), false, false, 0, true, true, false));
        EXPECT_EQ(log.lines.filter("Exiftool: 1 files weren't updated due to errors").size(), 1) << log.lines.join("").toStdString();
    }
    // An empty Make shows that the refused write changed nothing.
    EXPECT_EQ(tagValue(target, "Make"), "");

    enum kind_t { none, file, link, danglingLink, folder };
    const struct {
        const char* name;
        kind_t kind;
    } cases[] = {{"no stale file", none}, {"a stale file", file}, {"a link to another file", link},
                 {"a dangling link", danglingLink}, {"a folder", folder}};
    // Each case starts from a fresh target and an empty stale name, whether a file, a link or a
    // folder held it before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(stale);
        QDir(stale).removeRecursively();
        QFile::remove(target);
        makeJpeg(target);
        switch (c.kind) {
        case none: break;
        case file: ASSERT_TRUE(testutil::writeFile(stale, "left over")); break;
        case link: ASSERT_TRUE(QFile::link(victim, stale)); break;
        case danglingLink: ASSERT_TRUE(QFile::link(dir.path() + "/gone", stale)); break;
        case folder: ASSERT_TRUE(QDir().mkpath(stale + "/inside")); break;
        }
        // Freeing succeeds for every kind except a folder, and the write's outcome follows it.
        const bool freed = exiftoolDaemon::freeToolTemporaryName(target);
        EXPECT_EQ(freed, c.kind != folder);
        const bool written = d.copyTags(target, src, QString(), false, false, 0, true, true, false);
        EXPECT_EQ(written, c.kind != folder);
        EXPECT_EQ(tagValue(target, "Make"), c.kind != folder ? "SrcMake" : "");
        EXPECT_EQ(QFileInfo(stale).isDir(), c.kind == folder);
        if (c.kind != folder) {
            // exists() follows links, so isSymLink() is needed to catch a dangling link left in
            // place.
            EXPECT_FALSE(QFileInfo(stale).exists() || QFileInfo(stale).isSymLink());
        }
        // The linked file keeps its text, so the link itself was removed and not what it points
        // to.
        EXPECT_EQ(testutil::readFile(victim), QByteArray("keep"));
    }
    // The folder is left with its contents.
    EXPECT_TRUE(QFileInfo::exists(stale + "/inside"));
}

// The result's metadata step tags the temporary file in the folder it was
// made in, though a folder link on its path now leads elsewhere: the tool
// (its own "_exiftool_tmp" and rename included) works there, and the tagged
// file takes the target's name there.
TEST_F(ExiftoolReal, ATemporaryFileIsTaggedInTheFolderItWasMadeIn)
{
    optionsScope opt;
    const QString src = makeJpeg(dir.path() + "/src.jpg");
    testutil::runProcess("/usr/bin/exiftool", {"-overwrite_original", "-Make=SrcMake", src});
    const QString icc = dir.path() + "/p.icc";
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(p, icc.toLocal8Bit().constData()));
    cmsCloseProfile(p);
    ASSERT_TRUE(QDir(dir.path()).mkdir("first") && QDir(dir.path()).mkdir("second"));
    const QByteArray folder = QFile::encodeName(dir.path() + "/folder");
    // "folder" points at "first" while the temporary file is made beside the target.
    ASSERT_EQ(::symlink("first", folder.constData()), 0);
    const QString target = dir.path() + "/folder/r.jpg";
    const QString temporary = makeTemporaryBeside(target);
    ASSERT_FALSE(temporary.isEmpty());
    ASSERT_TRUE(fillTemporary(temporary, testutil::readFile(makeJpeg(dir.path() + "/plain.jpg"))));
    ASSERT_EQ(::unlink(folder.constData()), 0);
    // Then it is pointed at "second" before any tagging.
    ASSERT_EQ(::symlink("second", folder.constData()), 0);

    EXPECT_TRUE(exiftoolDaemon::freeToolTemporaryName(temporary));
    EXPECT_TRUE(d.copyTags(temporary, src, QString(), false, false, 0, true, true, false));
    EXPECT_TRUE(d.embedIccProfile(temporary, icc));
    ASSERT_TRUE(syncAndRename(temporary, target));
    // The tagged file is expected in "first", the folder where the temporary file was made.
    const QString written = dir.path() + "/first/r.jpg";
    EXPECT_EQ(tagValue(written, "Make"), "SrcMake");
    EXPECT_FALSE(tagValue(written, "ProfileDescription").isEmpty());
    // "second" stays empty, and none of the tool's own temporary files remain.
    EXPECT_EQ(allFiles(), (QStringList{dir.path() + "/first", written, dir.path() + "/folder", icc,
                                       dir.path() + "/plain.jpg", dir.path() + "/second", src}));
}

// A RAW photo's capture date reaches the tags of a produced file through both
// decoders (the ctime text they used to store was refused by the tool).
TEST_F(ExiftoolReal, RawCaptureDateReachesTheWrittenTags)
{
    // A DNG from the default spec, read by both decoders in turn.
    const QString raw = rawtest::writeDng(dir, "plain.dng", rawtest::DngSpec());
    imageLoader loader;
    for (bool libraw : {true, false}) {
        SCOPED_TRACE(libraw ? "LibRaw" : "dcraw");
        exifInfo_t info;
        memset(&info, 0, sizeof(info));
        int w = 0, h = 0;
        ASSERT_TRUE(libraw ? getRAWinfo_LIBRAW(&loader, raw, &w, &h, nullptr, nullptr, &info, nullptr, nullptr, false,
                                               true, nullptr, 0)
                           : getRAWinfo_DCRAW(&loader, raw, &w, &h, nullptr, nullptr, &info, nullptr, nullptr, false,
                                              true, nullptr));
        const QString jpg = makeJpeg(dir.path() + "/carrier.jpg");
        ASSERT_TRUE(d.writeInfoTags(jpg, &info));
        // Whichever decoder filled it, the date must read back in ExifTool's colon form.
        EXPECT_EQ(tagValue(jpg, "DateTimeOriginal"), "2024:05:06 07:08:09");
        // Removed so that the next pass makes a fresh carrier of the same name.
        QFile::remove(jpg);
    }
}

} // namespace
