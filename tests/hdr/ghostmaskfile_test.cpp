// Ghost-mask files (.bvmx): the exact layout, the suffix rule, loading into
// another project by name, the header's limits and the reasons a file is
// refused with the mask left as it was, and saving through a temporary file.
#include "hdr/ghostmaskfile.h"

#include <QFile>

#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "common/file_size_limit.h"
#include "common/test_util.h"
#include "core/project_fixture.h"

namespace {

// Builds small projects with a 7 x 5 mask of one byte per pixel and the given photo names, and
// writes hand-made mask files into the scratch folder.
class GhostMaskFileTest : public ProjectFixture {
protected:
    // The size the good header below declares.
    static constexpr int W = 7, H = 5;

    // A project of the given photo names (ids from firstId) and a W x H mask.
    processingProject* make(const QStringList& names, int firstId = 0)
    {
        // A test can call make twice: the first project saves a file and the second loads it.
        makeProject();
        project->previewWidth = W;
        project->previewHeight = H;
        // The old mask is freed first so the new one is exactly W x H.
        freePyramid(&project->ghostMask);
        EXPECT_TRUE(allocPyramid(&project->ghostMask, W, H, 1, pyramidTypeU8, 1));
        for (int k = 0; k < names.size(); ++k) {
            imageInfo_t p;
            p.id = firstId + k;
            // Only the file name shows in a saved file: the expected layout below lists names
            // without the folder.
            p.path = "/photos/" + names[k];
            project->photos.append(p);
        }
        return project.get();
    }
    uint8_t* mask() const { return static_cast<uint8_t*>(project->ghostMask.levels[0].data); }
    QByteArray maskBytes() const { return QByteArray(reinterpret_cast<const char*>(mask()), W * H); }
    QString path(const QString& name) const { return scratch.path() + "/" + name; }

    // A file of header lines, then the empty line and count mask bytes.
    QString write(const QString& name, const QByteArray& header, int count = W * H, char fill = 1)
    {
        const QString p = path(name);
        EXPECT_TRUE(testutil::writeFile(p, header + "\n" + QByteArray(count, fill)));
        return p;
    }
};

// A header that loads into make({ "a.jpg" }); each refused case below changes one line of it.
const QByteArray goodHeader = "Brivalo 3.16.2, anti-ghosting mask\nFile version = 3\nSize = 7 x 5\n"
                              "Compression = 0\nImage count = 1\n\"a.jpg\" 1\n";

} // namespace

TEST_F(GhostMaskFileTest, SavedFileLayoutAndName)
{
    // Ids start at 199, and one name ends in -bvpx.
    make({ "a.jpg", "B.tif", "c.jpg-bvpx" }, 199);
    for (int i = 0; i < W * H; ++i)
        mask()[i] = uint8_t(i % 4 == 0 ? 200 : i % 4);
    ASSERT_EQ(writeGhostMaskFile(project.get(), path("m.bvmx")), ghostMaskFileResult::ok);
    // Expected layout: the header lines, one quoted name and code per photo in project order, an
    // empty line, then the raw mask bytes.
    const QByteArray expected = "Brivalo 3.16.2, anti-ghosting mask\nFile version = 3\nSize = 7 x 5\nCompression = 0\n"
                                "Image count = 3\n\"a.jpg\" 200\n\"B.tif\" 1\n\"c.jpg-bvpx\" 2\n\n"
                                + maskBytes();
    EXPECT_EQ(testutil::readFile(path("m.bvmx")), expected);
    // The save leaves no temporary file behind in the folder.
    EXPECT_TRUE(QDir(scratch.path()).entryList(QDir::Hidden | QDir::Files).filter("brivalo-tmp").isEmpty());

    struct name_t {
        const char* chosen;
        const char* saved;
    };
    // The suffix is appended unless the name already ends in .bvmx in either case; mask.tif
    // becomes mask.tif.bvmx.
    for (const name_t n : { name_t{ "/d/mask", "/d/mask.bvmx" }, name_t{ "/d/mask.bvmx", "/d/mask.bvmx" },
                            name_t{ "/d/mask.BVMX", "/d/mask.BVMX" }, name_t{ "/d/mask.tif", "/d/mask.tif.bvmx" } })
        EXPECT_EQ(ghostMaskFilePath(n.chosen), n.saved) << n.chosen;
}

TEST_F(GhostMaskFileTest, LoadingMapsCodesByName)
{
    // Saved for A, B, C; loaded into B, C, D: B's and C's areas under their
    // new codes, A's dropped.
    make({ "A.jpg", "B.jpg", "C.jpg" });
    // Rows of A, B and C areas with zeros, in the saved project's codes.
    const uint8_t layout[W * H] = { 1, 1, 2, 2, 3, 3, 0, 1, 1, 2, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0,
                                    3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2 };
    std::memcpy(mask(), layout, W * H);
    ASSERT_EQ(writeGhostMaskFile(project.get(), path("abc.bvmx")), ghostMaskFileResult::ok);

    // The test expects B.jpg to match b.jpg-bvpx and C.jpg to match C.JPG; D.jpg has no area in
    // the file.
    make({ "b.jpg-bvpx", "C.JPG", "D.jpg" }, 40);
    // Filled with 9 so any byte the load leaves unwritten would show.
    std::memset(mask(), 9, W * H);
    ASSERT_EQ(readGhostMaskFile(project.get(), path("abc.bvmx")), ghostMaskFileResult::ok);
    for (int i = 0; i < W * H; ++i) {
        // A's areas and the zeros both end as 0.
        const uint8_t expected = layout[i] == 2 ? 41 : layout[i] == 3 ? 42 : 0;
        ASSERT_EQ(mask()[i], expected) << i;
    }

    // Two photos of one name: the first in the list takes the area; a name
    // holding a quote runs to the last quote of its line.
    make({ "q\"x.jpg", "q\"x.jpg" }, 5);
    std::memset(mask(), 6, W * H);
    ASSERT_EQ(writeGhostMaskFile(project.get(), path("q.bvmx")), ghostMaskFileResult::ok);
    make({ "Q\"X.JPG", "q\"x.jpg" }, 70);
    ASSERT_EQ(readGhostMaskFile(project.get(), path("q.bvmx")), ghostMaskFileResult::ok);
    EXPECT_EQ(mask()[0], 71);
}

TEST_F(GhostMaskFileTest, FortyPhotosWithLongNamesLoad)
{
    QStringList names;
    // Each name has 146 letters, two digits and ".tif": 146 + 2 + 4 = 152 characters.
    for (int k = 0; k < 40; ++k)
        names << QString(146, QChar('a' + k % 26)) + QString::number(k).rightJustified(2, '0') + ".tif";
    ASSERT_EQ(names[0].size(), 152);
    make(names);
    for (int i = 0; i < W * H; ++i)
        mask()[i] = uint8_t(i % 41);
    const QByteArray saved = maskBytes();
    ASSERT_EQ(writeGhostMaskFile(project.get(), path("long.bvmx")), ghostMaskFileResult::ok);
    std::memset(mask(), 0, W * H);
    ASSERT_EQ(readGhostMaskFile(project.get(), path("long.bvmx")), ghostMaskFileResult::ok);
    // Every byte survives the round trip with forty photos listed.
    EXPECT_EQ(maskBytes(), saved);
}

TEST_F(GhostMaskFileTest, RefusedFilesLeaveTheMask)
{
    make({ "a.jpg" });
    // Filled with 77 so any byte a refused load touches would show.
    std::memset(mask(), 77, W * H);
    struct case_t {
        const char* what;
        QByteArray header;
        int bytes;
        ghostMaskFileResult result;
    };
    QByteArray noSize = goodHeader;
    noSize.replace("Size = 7 x 5\n", "");
    QByteArray other = goodHeader;
    other.replace("\"a.jpg\"", "\"z.jpg\"");
    const case_t cases[] = {
        { "version 2", QByteArray(goodHeader).replace("= 3", "= 2"), W * H, ghostMaskFileResult::badVersion },
        { "version text", QByteArray(goodHeader).replace("= 3", "= x"), W * H, ghostMaskFileResult::badVersion },
        { "other size", QByteArray(goodHeader).replace("7 x 5", "8 x 5"), W * H, ghostMaskFileResult::badSize },
        { "size text", QByteArray(goodHeader).replace("7 x 5", "7 by 5"), W * H, ghostMaskFileResult::badSize },
        { "no size", noSize, W * H, ghostMaskFileResult::badSize },
        { "count 0", QByteArray(goodHeader).replace("count = 1", "count = 0"), W * H,
          ghostMaskFileResult::badImageCount },
        { "count 201", QByteArray(goodHeader).replace("count = 1", "count = 201"), W * H,
          ghostMaskFileResult::badImageCount },
        { "no quote", QByteArray(goodHeader).replace("\"a.jpg\" 1", "\"a.jpg 1"), W * H,
          ghostMaskFileResult::badData },
        { "no code", QByteArray(goodHeader).replace("\"a.jpg\" 1", "\"a.jpg\" x"), W * H,
          ghostMaskFileResult::badData },
        { "other names", other, W * H, ghostMaskFileResult::namesDontMatch },
        { "short data", goodHeader, W * H - 1, ghostMaskFileResult::shortData },
    };
    // Each case overwrites the same file, so only its own header and byte count are read.
    for (const case_t& c : cases) {
        const QString p = write("bad.bvmx", c.header, c.bytes);
        EXPECT_EQ(readGhostMaskFile(project.get(), p), c.result) << c.what;
        // A refused file leaves every byte of the mask at 77.
        EXPECT_EQ(maskBytes(), QByteArray(W * H, char(77))) << c.what;
    }
    EXPECT_EQ(readGhostMaskFile(project.get(), path("missing.bvmx")), ghostMaskFileResult::cannotOpen);
    // The good file loads; photo lines before the count are skipped.
    QByteArray early = goodHeader;
    // The title line is replaced by a stray photo line that comes before the count; the file still
    // loads.
    early.replace("Brivalo 3.16.2, anti-ghosting mask\n", "\"z.jpg\" 9\n");
    EXPECT_EQ(readGhostMaskFile(project.get(), write("good.bvmx", early)), ghostMaskFileResult::ok);
    // The file's bytes of 1 map to a.jpg, so every byte becomes photo 0's code.
    EXPECT_EQ(maskBytes(), QByteArray(W * H, char(project->photos[0].ghostMaskCode())));
}

TEST_F(GhostMaskFileTest, FailedSaveLeavesTheOldFile)
{
    make({ "a.jpg" });
    const QByteArray old = "an older file";
    ASSERT_TRUE(testutil::writeFile(path("keep.bvmx"), old));
    // Larger than a file may grow here.
    freePyramid(&project->ghostMask);
    ASSERT_TRUE(allocPyramid(&project->ghostMask, 400, 300, 1, pyramidTypeU8, 1));
    project->previewWidth = 400;
    project->previewHeight = 300;
    testutil::fileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active);
    const ghostMaskFileResult r = writeGhostMaskFile(project.get(), path("keep.bvmx"));
    // Lifted before the checks so the file can be read back.
    limit.lift();
    EXPECT_EQ(r, ghostMaskFileResult::writeFailed);
    // The old content is intact and no temporary file is left.
    EXPECT_EQ(testutil::readFile(path("keep.bvmx")), old);
    EXPECT_TRUE(QDir(scratch.path()).entryList(QDir::Hidden | QDir::Files).filter("brivalo-tmp").isEmpty());
    // A folder that does not exist.
    EXPECT_EQ(writeGhostMaskFile(project.get(), path("none/x.bvmx")), ghostMaskFileResult::cannotOpen);
}
