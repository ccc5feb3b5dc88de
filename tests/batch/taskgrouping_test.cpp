// Grouping photo files into batch tasks: the modes and their rules over canned
// metadata summaries (a fake metadata tool answering per photo), one folder
// through the real ExifTool, and the listing of candidate files.
#include "formats/exiftool_test_support.h"

#include <QDateTime>
#include <QImage>
#include <QStandardPaths>

#include <climits>
#include <utility>

#include "batch/taskgrouping.h"

namespace {

// One canned photo: its file name, seconds after baseTime, extra summary lines, exposure text and
// "WxH" size. The defaults (1/100, 6000x4000) let cases set only what they test.
struct shot_t {
    shot_t(QString n, int s = 0, QString e = {}, QString x = "1/100", QString z = "6000x4000")
        : name(std::move(n)), second(s), extra(std::move(e)), exposure(std::move(x)), size(std::move(z))
    {
    }
    QString name;
    int second; // after the base time
    QString extra; // further summary lines
    QString exposure;
    QString size;
};

const QDateTime baseTime(QDate(2024, 5, 6), QTime(7, 0, 0), Qt::UTC);

QString dateText(const QDateTime& t)
{
    // Formats the date as "yyyy:MM:dd hh:mm:ss", the form of both the canned Date/Time Original
    // line and ExifTool's -DateTimeOriginal argument.
    return t.toString("yyyy:MM:dd hh:mm:ss");
}

// The groups as names: "a b|c".
QString names(const QList<batchTaskPhotos_t>& groups)
{
    // Photos are named by completeBaseName, so "x.hdr" shows as "x". Groups are joined by '|' and
    // photos by spaces, and no groups gives an empty string.
    QStringList out;
    for (const batchTaskPhotos_t& g : groups) {
        QStringList n;
        for (const batchTaskItemCore_t& p : g)
            n << QFileInfo(p.path).completeBaseName();
        out << n.join(' ');
    }
    return out.join('|');
}

// Each test gets a fresh daemon. SetUp runs waitForVersionPoll on it before any grouping asks for
// metadata.
class TaskGroupingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon = std::make_unique<exiftoolDaemon>();
        waitForVersionPoll(daemon.get());
    }

    // A small real photo of the name's type and, for those the tool is asked
    // about, its canned summary.
    QString make(const QString& folder, const shot_t& s, const QDateTime& base = baseTime)
    {
        const QString path = folder + "/" + s.name;
        const QString suffix = QFileInfo(path).suffix();
        // HDR and EXR files are written as raw bytes. Every other suffix is saved through QImage,
        // as PNG for "png" and as JPEG otherwise.
        if (suffix == "hdr")
            testutil::writeFile(path, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x80");
        else if (suffix == "exr")
            testutil::writeFile(path, QByteArray("\x76\x2f\x31\x01\x02\x00\x00\x00", 8));
        else
            EXPECT_TRUE(QImage(16, 8, QImage::Format_RGB32).save(path, suffix == "png" ? "PNG" : "JPG"));
        // "6000x4000" splits into wh[0] = "6000" and wh[1] = "4000". A size without 'x' would
        // index past the list.
        const QStringList wh = s.size.split('x');
        QString answer = "Date/Time Original              : " + dateText(base.addSecs(s.second)) + "\n"
                         "Exposure Time                   : " + s.exposure + "\n"
                         "Image Width                     : " + wh[0] + "\n"
                         "Image Height                    : " + wh[1] + "\n" + s.extra;
        // The canned summary is stored as answer-<name> in the fake's directory, one file per
        // photo.
        testutil::writeFile(fake.dir.path() + "/answer-" + s.name, answer.toUtf8());
        return path;
    }

    QList<batchTaskPhotos_t> group(const QStringList& paths, const taskGroupingOptions_t& o, int* queries = nullptr)
    {
        QList<batchTaskPhotos_t> groups;
        taskPhotoSource_t source = taskPhotoSourceFor(daemon.get(), paths);
        int asked = 0;
        // The original query is copied out before source.metadata is replaced, so the counting
        // wrapper forwards to it instead of calling itself.
        const auto query = source.metadata;
        source.metadata = [&asked, query](const QString& path, exiftoolInfo_t* info) {
            ++asked;
            return query(path, info);
        };
        // Each add feeds one path in order. finish() hands over the group still open, so the last
        // group is not lost.
        taskGrouper g(o, source, [&groups](batchTaskPhotos_t& group) { groups.append(group); });
        for (const QString& p : paths)
            g.add(p);
        g.finish();
        if (queries)
            *queries = asked;
        return groups;
    }

    // fake is declared before daemon, so members are destroyed in reverse and the daemon goes
    // first, while the fake still exists.
    exiftoolFake fake;
    std::unique_ptr<exiftoolDaemon> daemon;
};

const QString bracketed = "Bracket Mode                    : AEB\n";

} // namespace

TEST(TaskGroupingClock, GapAcrossTheWrapOfTheCaptureClock)
{
    // Find the second at which the 32-bit clock wraps after a real date.
    const int32_t s0 = captureSecondsFromDate(dateText(baseTime).toLatin1().constData());
    // The unsigned difference INT32_MAX − s0 is the number of seconds until the clock value
    // reaches INT32_MAX, even when s0 is negative. The next second then reads INT32_MIN.
    const QDateTime last = baseTime.addSecs(qint64(uint32_t(INT32_MAX) - uint32_t(s0)));
    const int32_t before = captureSecondsFromDate(dateText(last).toLatin1().constData());
    const int32_t after = captureSecondsFromDate(dateText(last.addSecs(1)).toLatin1().constData());
    ASSERT_EQ(before, INT32_MAX);
    ASSERT_EQ(after, INT32_MIN);
    // captureGap(later, earlier) counts across the wrap: from INT32_MAX to INT32_MIN is +1, and
    // the reverse is −1. Ordinary values subtract plainly, as 10 − 4 = 6.
    EXPECT_EQ(captureGap(after, before), 1);
    EXPECT_EQ(captureGap(before, after), -1);
    EXPECT_EQ(captureGap(10, 4), 6);
}

TEST_F(TaskGroupingTest, AutomaticTable)
{
    using O = taskGroupingOptions_t;
    // Options start in automatic mode with their defaults, then the case's tweak is applied.
    auto opts = [](std::function<void(O&)> f) {
        O o;
        o.mode = O::modeAutomatic;
        if (f)
            f(o);
        return o;
    };
    const QString software = "Software                        : Brivalo 3.16\n";
    // A 4 s exposure on a lets b at 5 s join, but c's 0.5 s does not bridge the 5 s to d. Sizes:
    // 3999 against 4000 splits by default. A 1 % allowance joins it (1 of 4000) but not 3900 (2.5
    // %). A photo whose summary has this program's Software line starts a new group. Unbracketed x
    // is dropped and splits the bracketed run.
    const struct {
        const char* what;
        std::vector<shot_t> shots;
        O options;
        QString expected;
    } cases[] = {
        {"1 s apart, a 10 s gap",
         {{"a.jpg", 0}, {"b.jpg", 1}, {"c.jpg", 2}, {"d.jpg", 12}, {"e.jpg", 13}, {"f.jpg", 14}},
         opts({}), "a b c|d e f"},
        {"2 s apart stay, 3 s split", {{"a.jpg", 0}, {"b.jpg", 2}, {"c.jpg", 5}}, opts({}), "a b|c"},
        {"a long exposure counts, 0.5 s does not",
         {{"a.jpg", 0, "", "4"}, {"b.jpg", 5}, {"c.jpg", 20, "", "0.5"}, {"d.jpg", 25}}, opts({}), "a b|c|d"},
        {"size exact", {{"a.jpg", 0, "", "1/100", "6000x3999"}, {"b.jpg", 1}}, opts({}), "a|b"},
        {"size within 1 %", {{"a.jpg", 0, "", "1/100", "6000x3999"}, {"b.jpg", 1}},
         opts([](O& o) { o.allowedSizeDifference = 1; }), "a b"},
        {"size beyond 1 %", {{"a.jpg", 0, "", "1/100", "6000x3900"}, {"b.jpg", 1}},
         opts([](O& o) { o.allowedSizeDifference = 1; }), "a|b"},
        {"made by this program", {{"a.jpg", 0}, {"b.jpg", 1, software}, {"c.jpg", 2}}, opts({}), "a|b c"},
        {"bracketed only",
         {{"a.jpg", 0, bracketed}, {"b.jpg", 1, bracketed}, {"x.jpg", 2}, {"c.jpg", 3, bracketed}},
         opts([](O& o) { o.bracketedOnly = true; }), "a b|c"},
        {"minimum 2 drops single photos", {{"a.jpg", 0}, {"b.jpg", 1}, {"c.jpg", 10}, {"d.jpg", 20}, {"e.jpg", 21}},
         opts([](O& o) { o.minCount = 2; }), "a b|d e"},
        {"minimum above maximum", {{"a.jpg", 0}, {"b.jpg", 1}}, opts([](O& o) { o.minCount = 5; o.maxCount = 3; }),
         ""},
        {"HDR and EXR alone", {{"a.jpg", 0}, {"b.jpg", 1}, {"x.hdr", 2}, {"y.exr", 3}, {"z.exr", 4}, {"c.jpg", 5}},
         opts({}), "a b|x|y|z|c"},
        {"type change", {{"a.jpg", 0}, {"b.png", 1}, {"c.png", 2}, {"d.jpg", 3}}, opts({}), "a|b c|d"},
    };
    int index = 0;
    for (const auto& c : cases) {
        QTemporaryDir dir;
        QStringList paths;
        for (const shot_t& s : c.shots)
            paths << make(dir.path(), s);
        EXPECT_EQ(names(group(paths, c.options)), c.expected) << c.what;
        ++index;
    }

    // Ten bracketed shots over the maximum 9 give no task; the same run of 9
    // gives one.
    QTemporaryDir dir;
    QStringList ten;
    // Ten bracketed shots 1 s apart form one run, which is over the default maximum of 9.
    for (int i = 0; i < 10; ++i)
        ten << make(dir.path(), {QString("s%1.jpg").arg(i), i, bracketed});
    fake.clearRecord();
    EXPECT_EQ(group(ten, opts({})).size(), 0);
    // The fake's record shows a single date query for all ten photos, so metadata is asked for in
    // one command, not per photo.
    EXPECT_EQ(fake.record().count("-dateTimeOriginal\n"), 1); // one command for the ten photos
    EXPECT_EQ(group(ten.mid(1), opts({})).size(), 1);

    // A capture before and after the wrap of the 32-bit clock is 1 s apart.
    QTemporaryDir wrapDir;
    const int32_t s0 = captureSecondsFromDate(dateText(baseTime).toLatin1().constData());
    const QDateTime wrap = baseTime.addSecs(qint64(uint32_t(INT32_MAX) - uint32_t(s0)));
    // a is at the wrap second and b one second past it, where the clock is INT32_MIN. c at 9 s is
    // 8 s after b, so the result is "a b|c".
    const QStringList across = {make(wrapDir.path(), {"a.jpg", 0}, wrap), make(wrapDir.path(), {"b.jpg", 1}, wrap),
                                make(wrapDir.path(), {"c.jpg", 9}, wrap)};
    EXPECT_EQ(names(group(across, opts({}))), "a b|c");
}

// PNG photos are never asked about: they group by type alone.
TEST_F(TaskGroupingTest, PhotosWithoutMetadataGroupByType)
{
    QTemporaryDir dir;
    QStringList png;
    // The PNGs are 100 s apart, yet they still form one run, because no capture times are read for
    // them.
    for (int i = 0; i < 12; ++i)
        png << make(dir.path(), {QString("p%1.png").arg(i, 2, 10, QChar('0')), i * 100});
    taskGroupingOptions_t o;
    int asked = -1;
    EXPECT_EQ(group(png, o, &asked).size(), 0);
    // The source was called twelve times, yet p00.png never reached the tool: the calls are
    // refused without asking it.
    EXPECT_EQ(asked, 12); // asked, and refused without the tool
    EXPECT_TRUE(fake.record().indexOf("p00.png") < 0);
    // Twelve in one run exceed the maximum and give no task, while the first eight give one task
    // of eight.
    const QList<batchTaskPhotos_t> eight = group(png.mid(0, 8), o);
    ASSERT_EQ(eight.size(), 1);
    EXPECT_EQ(eight[0].size(), 8);
}

TEST_F(TaskGroupingTest, FixedCountAndSinglePhoto)
{
    QTemporaryDir dir;
    QStringList eight;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg", "h.jpg"})
        eight << make(dir.path(), {n, 0});
    taskGroupingOptions_t o;
    o.mode = taskGroupingOptions_t::modeFixed;
    o.fixedCount = 3;
    int asked = -1;
    // Fixed count 3 over eight photos gives 3, 3 and a short 2. Nothing is queried while
    // readMetadata is off.
    EXPECT_EQ(names(group(eight, o, &asked)), "a b c|d e f|g h");
    EXPECT_EQ(asked, 0);

    // An HDR or EXR file closes the open group, however small, and is alone.
    const QString x = make(dir.path(), {"x.hdr", 0});
    const QString y = make(dir.path(), {"y.exr", 0});
    // x closes "a b" early. "c d e" fills normally, and y closes the lone "f".
    EXPECT_EQ(names(group({eight[0], eight[1], x, eight[2], eight[3], eight[4], eight[5], y}, o)), "a b|x|c d e|f|y");

    // With metadata asked for (thumbnails on) the records carry it.
    o.readMetadata = true;
    const QList<batchTaskPhotos_t> read = group(eight.mid(0, 3), o, &asked);
    EXPECT_EQ(asked, 3);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0][1].metadata.imageWidth, 6000);
    EXPECT_EQ(read[0][1].rawImageCount, 1);

    o.mode = taskGroupingOptions_t::modeSingle;
    o.readMetadata = false;
    // Single mode puts each file in its own group and asks nothing.
    EXPECT_EQ(names(group({eight[0], x, eight[1]}, o, &asked)), "a|x|b");
    EXPECT_EQ(asked, 0);
}

// A folder listed and grouped with the real metadata tool.
TEST(TaskGroupingReal, FolderThroughTheRealTool)
{
    const QString tool = QStandardPaths::findExecutable("exiftool");
    ASSERT_FALSE(tool.isEmpty()) << "exiftool is needed";
    // Cleared so that the daemon made below is not pointed at the fake tool.
    exiftoolDaemon::toolPathOverride.clear();
    QTemporaryDir dir;
    const struct {
        const char* name;
        int second;
    } shots[] = {{"IMG_3.JPG", 2}, {"img_1.jpg", 0}, {"img_2.jpg", 1}, {"img_4.jpg", 30}, {"img_5.jpg", 31}};
    for (const auto& s : shots) {
        const QString path = dir.filePath(s.name);
        ASSERT_TRUE(QImage(32, 16, QImage::Format_RGB32).save(path, "JPG"));
        const testutil::processResult_t r = testutil::runProcess(
            tool, {"-q", "-overwrite_original", "-ExposureTime=1/50",
                   "-DateTimeOriginal=" + dateText(baseTime.addSecs(s.second)), path});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    testutil::writeFile(dir.filePath("notes.txt"), "x");
    QImage(32, 16, QImage::Format_RGB32).save(dir.filePath("z.png"), "PNG");
    // A folder named like a JPEG must not be listed as a candidate.
    QDir(dir.path()).mkdir("sub.jpg");

    const QStringList all = taskCandidateFiles(dir.path(), {}, -1);
    // Filter −1 takes every known type: the five JPEGs and z.png, but not notes.txt or sub.jpg.
    EXPECT_EQ(all.size(), 6);
    const QStringList jpegs = taskCandidateFiles(dir.path(), {}, 0);
    QStringList listed;
    for (const QString& p : jpegs)
        listed << QFileInfo(p).fileName();
    // Filter 0 keeps only the JPEGs, sorted ignoring case, so IMG_3.JPG falls between img_2 and
    // img_4. Full paths are returned.
    EXPECT_EQ(listed, QStringList({"img_1.jpg", "img_2.jpg", "IMG_3.JPG", "img_4.jpg", "img_5.jpg"}));
    EXPECT_EQ(jpegs.first(), dir.path() + "/img_1.jpg");

    exiftoolDaemon daemon;
    waitForVersionPoll(&daemon);
    QList<batchTaskPhotos_t> groups;
    taskGrouper g(taskGroupingOptions_t(), taskPhotoSourceFor(&daemon, jpegs),
                  [&groups](batchTaskPhotos_t& group) { groups.append(group); });
    for (const QString& p : jpegs)
        g.add(p);
    g.finish();
    // With default options the times 0, 1, 2 and 30, 31 split at the 28 s gap.
    EXPECT_EQ(names(groups), "img_1 img_2 IMG_3|img_4 img_5");
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[1][0].metadata.imageWidth, 32);
    // The real tool reports the image's 32 px width and the written 1/50 s as 0.02.
    EXPECT_DOUBLE_EQ(groups[1][0].metadata.exposureSeconds, 0.02);

    // Given files: as given, unknown ones skipped.
    EXPECT_EQ(taskCandidateFiles(QString(), {dir.filePath("notes.txt"), dir.filePath("z.png")}, -1),
              QStringList({dir.filePath("z.png")}));
}
