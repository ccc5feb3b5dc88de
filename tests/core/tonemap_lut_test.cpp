// 3D LUT files.
#include "core/tonemap_fixture.h"

#include "common/test_util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Rows with red fastest; entry (r, g, b) holds (r + 0.001 g, g, b) / (N - 1)
// so that misplaced rows show.
QByteArray cube(int n, int rows = -1, const QByteArray& head = QByteArray())
{
    QByteArray t = "# test table\nTITLE \"My look\"\n" + head + "LUT_3D_SIZE " + QByteArray::number(n) + "\n";
    const int total = rows < 0 ? n * n * n : rows;
    for (int k = 0; k < total; ++k) {
        const int r = k % n, g = (k / n) % n, b = k / (n * n);
        t += QByteArray::number((r + 0.001 * g) / (n - 1), 'f', 6) + " " + QByteArray::number(g / double(n - 1), 'f', 6)
             + " " + QByteArray::number(b / double(n - 1), 'f', 6) + "\n";
    }
    return t;
}

} // namespace

class TonemapLut : public TonemapFixture {
protected:
    void SetUp() override
    {
        TonemapFixture::SetUp();
        ASSERT_TRUE(user.isValid());
        options->userFolder = user.path();
        imports = user.path() + "/3dLUT-imports";
        QDir().mkpath(imports);
    }
    void put(const QString& name, const QByteArray& bytes) { ASSERT_TRUE(testutil::writeFile(imports + "/" + name, bytes)); }

    QTemporaryDir user;
    QString imports;
};

TEST_F(TonemapLut, LoadsIntoRecordWithRedSlowest)
{
    put("sub/look.CUBE", cube(9, -1, "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\nLUT_1D_INPUT_RANGE 0 1\n"));
    tmSettings_t s;
    s.lutFilePath = "sub/look.CUBE";
    ASSERT_EQ(load3DLUT(&s, nullptr, QString()), 1);
    ASSERT_NE(s.lut3D, nullptr);
    EXPECT_EQ(s.lut3D->loaded, 1);
    EXPECT_EQ(s.lut3D->active, 1);
    EXPECT_EQ(s.lut3D->size, 9);
    EXPECT_EQ(s.lutLoadedPath, "sub/look.CUBE");
    EXPECT_EQ(s.lutTitle, "My look");
    const int N = 9;
    for (int r : {0, 3, 8})
        for (int g : {0, 5, 8})
            for (int b : {0, 1, 8}) {
                const float* e = s.lut3D->data + ((r * N + g) * N + b) * 3;
                EXPECT_FLOAT_EQ(e[0], float((r + 0.001 * g) / 8));
                EXPECT_FLOAT_EQ(e[1], float(g / 8.0));
                EXPECT_FLOAT_EQ(e[2], float(b / 8.0));
            }
    freeTmLut3D(&s);
}

TEST_F(TonemapLut, FailuresLeaveNothingLoaded)
{
    put("small.cube", cube(8));
    put("big.cube", cube(101, 1));
    put("short.cube", cube(9, 9 * 9 * 9 - 1));
    put("bad.cube", cube(9).replace("0.000000 0.000000 0.000000", "0.0 x 0.0"));
    put("look.cub", cube(9));
    put("ok.cube", cube(9));
    // Table rows that read as numbers but are not finite.
    auto withRow = [](int k, const QByteArray& row) {
        QList<QByteArray> lines = cube(9).split('\n');
        lines[lines.indexOf("LUT_3D_SIZE 9") + 1 + k] = row;
        return lines.join('\n');
    };
    put("nan.cube", withRow(9 * 9 * 9 - 1, "0.5 nan 0.5"));
    put("inf.cube", withRow(300, "0.5 0.5 -inf"));
    put("huge.cube", withRow(1, "1e40 0.5 0.5"));
    const QString outside = user.path() + "/outside.cube";
    testutil::writeFile(outside, cube(9));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(imports + "/link.cube").constData()), 0);

    struct caseRow_t {
        const char* path;
        const char* logStart;
    };
    const caseRow_t rows[] = {
        {"small.cube", "load3DLUT: Invalid file type: %1 (LUT size: 8)\n"},
        {"big.cube", "load3DLUT: Invalid file type: %1 (LUT size: 101)\n"},
        {"short.cube", "load3DLUT: Unexpected end of file (2): %1\n"},
        {"bad.cube", "load3DLUT: Error in file: %1\n"},
        {"nan.cube", "load3DLUT: Wrong file format: %1\n"},
        {"inf.cube", "load3DLUT: Wrong file format: %1\n"},
        {"huge.cube", "load3DLUT: Wrong file format: %1\n"},
        {"look.cub", "load3DLUT: Bad file extension: %1\n"},
        {"missing.cube", "load3DLUT: Failed to open file: %1\n"},
        {"../outside.cube", "load3DLUT: Failed to open file: %1\n"},
        {"link.cube", "load3DLUT: Failed to open file: %1\n"},
    };
    for (const caseRow_t& row : rows) {
        tmSettings_t s;
        s.lutFilePath = "ok.cube";
        ASSERT_EQ(load3DLUT(&s, nullptr, QString()), 1);
        s.lutFilePath = row.path;
        log.clear();
        EXPECT_EQ(load3DLUT(&s, nullptr, QString()), 0) << row.path;
        const QString full = imports + "/" + row.path;
        EXPECT_TRUE(log.contains(QString(row.logStart).arg(full))) << row.path << " " << log.join("|").toStdString();
        EXPECT_EQ(s.lut3D->loaded, 0);
        EXPECT_EQ(s.lut3D->active, 0);
        EXPECT_EQ(s.lut3D->data, nullptr);
        EXPECT_EQ(s.lut3D->size, 0);
        EXPECT_TRUE(s.lutLoadedPath.isEmpty());
        EXPECT_TRUE(s.lutTitle.isEmpty());
        freeTmLut3D(&s);
    }

    // An absolute path is refused even when it names a file inside the folder.
    lut3DData_t free;
    log.clear();
    EXPECT_EQ(load3DLUT(nullptr, &free, imports + "/ok.cube"), 0);
    EXPECT_EQ(free.data, nullptr);
    EXPECT_EQ(load3DLUT(nullptr, &free, "ok.cube"), 1);
    EXPECT_EQ(free.size, 9);
    clearLut3D(&free);

    // An empty path: no LUT, no log line.
    tmSettings_t s;
    log.clear();
    EXPECT_EQ(load3DLUT(&s, nullptr, QString()), 0);
    EXPECT_TRUE(log.isEmpty());
    freeTmLut3D(&s);
}

TEST_F(TonemapLut, SizeLimitsAndTrailingSpaces)
{
    for (int n : {9, 100}) {
        put("n.cube", cube(n));
        lut3DData_t lut;
        EXPECT_EQ(load3DLUT(nullptr, &lut, "n.cube"), 1) << n;
        EXPECT_EQ(lut.size, n);
        clearLut3D(&lut);
    }
    // A four-part line before the table is skipped; rows read by "%f %f %f".
    QByteArray t = cube(9);
    t.replace("LUT_3D_SIZE 9\n", "LUT_3D_SIZE 9\n0.5 0.5 0.5 \n");
    put("space.cube", t);
    lut3DData_t lut;
    EXPECT_EQ(load3DLUT(nullptr, &lut, "space.cube"), 1);
    EXPECT_FLOAT_EQ(lut.data[0], 0.0f);
    clearLut3D(&lut);
}

// The second table row (the first one also decides where the table starts)
// written in the forms a "%f" reader takes, and forms it refuses: the loader
// reads each as std::sscanf does in the C locale, and refuses the LUT when a
// value is not finite.
TEST_F(TonemapLut, RowsReadAsScanfReadsThem)
{
    const char* rows[] = {"0.25 0.5 0.75",   "+0.25 .5 5e-1",  "\t0.25\t0.5\t0.75 trailing words",
                          "0x1p-2 -0 1E0",   "1e40 -1e40 0.5", "0.25 0.5",
                          "0,25 0,5 0,75",   "0.25, 0.5, 0.75", "a 0.5 0.5",
                          "++1 0.5 0.5",     "-+1 0.5 0.5",     "0.5 0.5 nan",
                          "0.5 0.5 inf",     "0.5 0.5 -",       "  1.  2.5e+0 3"};
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        QByteArray t = cube(9);
        const int first = t.indexOf("LUT_3D_SIZE 9\n") + 14;
        const int at = t.indexOf('\n', first) + 1;
        const int end = t.indexOf('\n', at);
        t.replace(at, end - at, row);
        put("row.cube", t);
        float want[3];
        // Read as sscanf reads them, but a value that is not finite fails the LUT.
        const bool ok = std::sscanf(row, "%f %f %f", &want[0], &want[1], &want[2]) == 3 && std::isfinite(want[0])
                        && std::isfinite(want[1]) && std::isfinite(want[2]);
        lut3DData_t lut;
        EXPECT_EQ(load3DLUT(nullptr, &lut, "row.cube"), ok ? 1 : 0);
        if (ok && lut.data) {
            // Row 1 is the grid point red 1, green 0, blue 0.
            const float* got = lut.data + 81 * 3;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(got[c], want[c]) << c;
        }
        clearLut3D(&lut);
    }
}
