// The rules of the photo road: the metadata lookup of loaded photos (through
// a fake metadata tool), the notice about other software's settings, the
// batch task's EV choice, manual EVs, and the open-photos dialog's filter and
// folder.
#include "formats/exiftool_test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstring>

#include "app/filetypes.h"
#include "common/options_fixture.h"
#include "core/batchtask.h"
#include "core/imageinfo.h"
#include "workflow/photoroad.h"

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
    // Arguments end at the first -charset or -execute line, or at the record's end.
    for (int i = start + 1; i < lines.size() && lines[i] != "-charset" && lines[i] != "-execute"; i++)
        out << QString::fromUtf8(lines[i]);
    return out;
}

// Each test gets the options fixture, a temporary directory for photo paths, and a daemon made in
// SetUp; fake is declared before daemon, so it is constructed first and destroyed last.
class PhotoRoadTest : public globalOptionsTest {
protected:
    void SetUp() override
    {
        globalOptionsTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        daemon = std::make_unique<exiftoolDaemon>();
        // Waiting here means a test starts only once the daemon's version poll is over.
        waitForVersionPoll(daemon.get());
    }
    void TearDown() override
    {
        // Reset first, so the daemon is gone before the base fixture's TearDown and before the
        // remaining members are destroyed.
        daemon.reset();
        globalOptionsTest::TearDown();
    }
    // A photo record of the type with maker and date, ISO 200, f/4, 1/60 s
    // and no flash compensation (incomplete).
    imageInfo_t photo(int type, const QString& name)
    {
        imageInfo_t p;
        p.format = type;
        p.path = dir.filePath(name);
        std::strcpy(p.exif.make, "TestMaker");
        std::strcpy(p.exif.dateTime, "2024:05:06 07:08:09");
        p.exif.iso = 200;
        p.exif.fNumber = 4.0f;
        p.exif.exposureTime = 1.0f / 60.0f;
        return p;
    }

    exiftoolFake fake;
    std::unique_ptr<exiftoolDaemon> daemon;
    QTemporaryDir dir;
};

} // namespace

// The tool's answer fills what the photo lacks.
TEST_F(PhotoRoadTest, ExposureDataFromTheToolsAnswer)
{
    struct case_t {
        const char* answer;
        float exposure;
        int iso;
    };
    // 1/250 gives 0.004, a zero denominator gives 0, a plain decimal is read as is, and an answer
    // without ISO leaves 100.
    const case_t cases[] = {
        {"ISO : 400\nExposure Time : 1/250\n", 0.004f, 400},
        {"ISO : 400\nExposure Time : 1/0\n", 0.0f, 400},
        {"ISO : 400\nExposure Time : 0.5\n", 0.5f, 400},
        {"Exposure Time : 1/250\n", 0.004f, 100},
    };
    for (const case_t& c : cases) {
        fake.setAnswer(c.answer);
        imageInfo_t p = photo(FILETYPE_JPEG, "a.jpg");
        // Only these three are cleared; the maker and date set by photo() stay, which a JPEG needs
        // to be looked up at all.
        p.exif.iso = 0;
        p.exif.exposureTime = 0.0f;
        p.exif.fNumber = 0.0f;
        ASSERT_TRUE(completePhotoMetadata(daemon.get(), &p)) << c.answer;
        EXPECT_FLOAT_EQ(p.exif.exposureTime, c.exposure) << c.answer;
        EXPECT_EQ(p.exif.iso, c.iso) << c.answer;
        // No aperture in the answer: 1.0.
        EXPECT_FLOAT_EQ(p.exif.fNumber, 1.0f);
    }

    // Values the photo has stay.
    fake.setAnswer("ISO : 800\nExposure Time : 1/8\nAperture Value : 11\nFlash Exposure Compensation : -1\n");
    // ISO, aperture and exposure are present but flash compensation is not, so the RAW photo is
    // still incomplete and looked up; only the missing flash value comes from the answer.
    imageInfo_t p = photo(FILETYPE_RAW, "c.dng");
    ASSERT_TRUE(completePhotoMetadata(daemon.get(), &p));
    EXPECT_EQ(p.exif.iso, 200);
    EXPECT_FLOAT_EQ(p.exif.fNumber, 4.0f);
    EXPECT_FLOAT_EQ(p.exif.exposureTime, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(p.exif.flashExposureComp, -1.0f);
    // All four tags are requested even though three values are already present, with -v0 first and
    // the photo's path last.
    EXPECT_EQ(lastCommand(fake.record()), QStringList({"-v0", "-iso", "-exposureTime", "-apertureValue",
                                                       "-FlashExposureComp", dir.filePath("c.dng")}));
}

// Which photos are looked up, with which tags; the path goes last, absolute.
TEST_F(PhotoRoadTest, WhoIsLookedUp)
{
    fake.setAnswer("Camera Model Name : Cam X\nDate/Time Original : 2023:01:02 03:04:05\n"
                   "Focal Length In 35mm Format : 52 mm\nFocal Length : 35.0 mm\n");
    const QStringList extra = {"-model", "-dateTimeOriginal", "-focalLength", "-focalLengthIn35mmFormat"};
    // These three types are looked up even with no maker and with complete data, and their command
    // carries four camera and lens tags after the first five arguments.
    for (const int type : {FILETYPE_HEIF, FILETYPE_AVIF, FILETYPE_JPEG2000}) {
        imageInfo_t p = photo(type, "h.heic");
        // Complete data and no maker: still asked.
        p.exif.make[0] = 0;
        p.exif.flashExposureComp = 0.5f;
        fake.clearRecord();
        ASSERT_TRUE(completePhotoMetadata(daemon.get(), &p)) << type;
        const QStringList args = lastCommand(fake.record());
        // Positions 5 to 8 are the four extra tags, in this order.
        EXPECT_EQ(args.mid(5, 4), extra) << type;
        EXPECT_EQ(args.last(), dir.filePath("h.heic"));
        EXPECT_STREQ(p.exif.model, "Cam X");
        EXPECT_STREQ(p.exif.dateTime, "2023:01:02 03:04:05");
        // The longer name is tested first.
        EXPECT_FLOAT_EQ(p.exif.focalLength35mm, 52.0f);
        EXPECT_FLOAT_EQ(p.exif.focalLength, 35.0f);
    }
    // The other types: only with maker and date and incomplete data; their
    // camera model stays.
    struct case_t {
        int type;
        bool maker, date, complete;
        bool asked;
    };
    // Of these rows only the JPEG with maker, date and incomplete data is asked; a missing maker
    // or date, complete data, PNG and FITS all skip the lookup.
    const case_t cases[] = {
        {FILETYPE_JPEG, true, true, false, true},  {FILETYPE_JPEG, false, true, false, false},
        {FILETYPE_TIFF, true, false, false, false}, {FILETYPE_RAW, true, true, true, false},
        {FILETYPE_PNG, true, true, false, false},  {FILETYPE_FITS, true, true, false, false},
    };
    for (const case_t& c : cases) {
        imageInfo_t p = photo(c.type, "x.jpg");
        if (!c.maker)
            p.exif.make[0] = 0;
        if (!c.date)
            p.exif.dateTime[0] = 0;
        if (c.complete)
            p.exif.flashExposureComp = 0.3f;
        std::strcpy(p.exif.model, "Own");
        fake.clearRecord();
        // The return value reports whether a lookup was made, and it matches whether the fake
        // received -iso.
        EXPECT_EQ(completePhotoMetadata(daemon.get(), &p), c.asked) << c.type << c.maker << c.date << c.complete;
        EXPECT_EQ(fake.record().contains("-iso"), c.asked);
        // The model set before the call stays for these types, asked or not.
        EXPECT_STREQ(p.exif.model, "Own");
    }
    // A relative path is sent absolute.
    EXPECT_EQ(metadataLookupArguments(FILETYPE_JPEG, "rel/a.jpg").last(), QDir::current().absoluteFilePath("rel/a.jpg"));
}

TEST(PhotoRoad, AlreadyAppliedNotice)
{
    imageInfo_t p;
    p.format = FILETYPE_RAW;
    // Only 0 yields a notice for a RAW photo; -1 and 1 give an empty string, and so does a JPEG
    // with 0.
    for (const int state : {-1, 1}) {
        p.toolInfo.alreadyApplied = int8_t(state);
        EXPECT_TRUE(alreadyAppliedNotice(p).isEmpty()) << state;
    }
    p.toolInfo.alreadyApplied = 0;
    const QString text = alreadyAppliedNotice(p);
    EXPECT_TRUE(text.startsWith("The EXIF contains 'Already applied = False' tag. It may mean"));
    EXPECT_TRUE(text.contains("Brivalo will remove the 'Already applied' tag when the result is saved."));
    p.format = FILETYPE_JPEG;
    EXPECT_TRUE(alreadyAppliedNotice(p).isEmpty());
}

// The rows of a batch task's EV choice, tried from the top.
TEST(PhotoRoad, BatchTaskEvChoice)
{
    using c_t = batchEVChoice_t;
    // Rows follow the priority: a nonzero manual option wins, then automatic, then AEB, then EXIF,
    // then keeping defaults; a fallback from an unusable source logs at level 3, a direct choice
    // at 1.
    struct case_t {
        int manual;
        bool automatic, aeb;
        bool aebUsable, exifUsable;
        c_t::source_t source;
        const char* text;
        int level;
    };
    const case_t cases[] = {
        {3, true, true, true, true, c_t::manual, "EV: Manual", 1},
        {0, true, true, true, true, c_t::automatic, "EV: Auto", 1},
        {0, false, true, true, true, c_t::aeb, "EV: EXIF AEB", 1},
        {0, false, true, false, true, c_t::exif, "EV from EXIF-AEB is not available. Calculating from EXIF...", 3},
        {0, false, true, false, false, c_t::keep, "EV from EXIF-AEB is not available. Using defaults...", 3},
        {0, false, false, true, true, c_t::exif, "EV: EXIF", 1},
        {0, false, false, true, false, c_t::keep, "EV from EXIF is not available. Using defaults...", 3},
    };
    for (const case_t& c : cases) {
        batchTaskItemSettings_t task;
        task.manualEVoption = c.manual;
        task.evAuto = c.automatic;
        task.evAEB = c.aeb;
        const c_t choice = batchEVChoice(task, c.aebUsable, c.exifUsable);
        EXPECT_EQ(choice.source, c.source) << c.text;
        EXPECT_EQ(choice.logText, c.text);
        EXPECT_EQ(choice.logLevel, c.level) << c.text;
        // manualIndex is checked only for the manual source, where it must equal the task's
        // option.
        if (c.source == c_t::manual) {
            EXPECT_EQ(choice.manualIndex, c.manual);
        }
    }
}

TEST(PhotoRoad, ManualEvsAndTheOpenDialog)
{
    // n = 5, step 1: ranks 0..4 get +2..-2; n = 4, step 2: +4, +2, 0, -2.
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(manualEV(1.0, 5, r), 2.0 - r);
    // With an even count the scale is not symmetric: four photos at step 2 run from +4 down to -2,
    // with 0 at rank 2.
    const double four[] = {4.0, 2.0, 0.0, -2.0};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(manualEV(2.0, 4, r), four[r]);

    const QString filter = addImagesFilter();
    ASSERT_TRUE(filter.startsWith("All supported formats ("));
    // The text after the label must be exactly 281 characters, so adding, removing or renaming any
    // pattern changes this count.
    EXPECT_EQ(filter.size() - int(strlen("All supported formats")), 281);
    // Entries are matched with a space on both sides, so only whole patterns count, and the filter
    // must close with *.srw).
    EXPECT_TRUE(filter.contains(" *avifs ") && filter.contains(" *jp2 ") && filter.endsWith("*.srw)"));

    QTemporaryDir last;
    // An existing folder is returned unchanged.
    EXPECT_EQ(addImagesStartFolder(last.path()), last.path());
    const QString fallback = addImagesStartFolder(last.path() + "/gone");
    // A missing folder falls back to either an empty string or an examples folder, depending on
    // what exists on the machine, so both are accepted.
    EXPECT_TRUE(fallback.isEmpty() || fallback.endsWith("/Brivalo 3/examples")) << fallback.toStdString();
}
