// The decoders' versions as the RAW dialog shows them, and the grey box of
// "-A" when it reaches past the photo's left or top edge.
#include <gtest/gtest.h>

#include "formats/imageloader.h"
#include "formats/raw_dcraw.h"
#include "formats/raw_libraw.h"
#include "raw_test_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

using namespace rawtest;

namespace {

QByteArray usage(int lines, const QByteArray& versionLine)
{
    QByteArray text = "\n" + versionLine + "\n";
    for (int i = 2; i < lines; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    return text;
}

} // namespace

TEST(RawVersions, DecoderVersionFromItsUsageText)
{
    FakeDcraw fake;
    const QByteArray banner = "Raw photo decoder \"dcraw\" v9.28";
    fake.configure(usage(12, banner), 1);
    EXPECT_EQ(getDcrawVersion(), QString("9.28"));
    EXPECT_EQ(fake.calls().size(), 1);
    EXPECT_TRUE(fake.calls().first().isEmpty()); // started without arguments

    // Five lines or fewer, or the marker only after line five: no version.
    fake.configure(banner + "\n2\n3\n4\n", 0);
    EXPECT_EQ(getDcrawVersion(), QString("?"));
    fake.configure("1\n2\n3\n4\n5\n6\n" + banner + "\n8\n", 0);
    EXPECT_EQ(getDcrawVersion(), QString("?"));
    // Output after a zero byte does not count.
    EXPECT_EQ(dcrawVersionFromUsage(QByteArray("\n") + banner + QByteArray("\n\0\n3\n4\n5\n6\n7\n", 13)), QString("?"));
    EXPECT_EQ(dcrawVersionFromUsage(usage(6, banner)), QString("9.28"));

    // A missing program.
    setDcrawProgramForTests(fake.dir.filePath("missing/dcraw"));
    EXPECT_EQ(getDcrawVersion(), QString("?"));
}

TEST(RawVersions, HangingDecoderIsKilled)
{
    FakeDcraw fake;
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("pid");
    QByteArray script = "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + "'\n";
    script += "printf '\\nRaw photo decoder \"dcraw\" v9.28\\n1\\n2\\n3\\n4\\n5\\n'\nexec sleep 30\n";
    ASSERT_TRUE(testutil::writeFile(fake.program, script));
    setDcrawTimeoutForTests(300);
    EXPECT_EQ(getDcrawVersion(), QString("?"));
    const pid_t pid = pid_t(testutil::readFile(pidFile).trimmed().toInt());
    ASSERT_GT(pid, 0);
    // Killed and reaped: the process is gone.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(RawVersions, LibrawVersionText)
{
    EXPECT_EQ(librawVersionText("0.20.2-Release"), QString("0.20.2"));
    EXPECT_EQ(librawVersionText("0.21.0-WorkInProgress"), QString("0.21.0b"));
    EXPECT_EQ(librawVersionText("0.20.2"), QString("0.20.2"));
    EXPECT_FALSE(getLibrawVersion().isEmpty());
    EXPECT_FALSE(getLibrawVersion().contains("-"));
}

TEST(RawVersions, GreyBoxKeepsItsPartInsideThePhoto)
{
    struct row_t {
        int in[4];
        int out[4];
    };
    const row_t rows[] = {
        { { 180, 80, 40, 40 }, { 180, 80, 40, 40 } },
        { { -20, -20, 40, 40 }, { 0, 0, 20, 20 } },
        { { -20, 10, 40, 40 }, { 0, 10, 20, 40 } },
        { { 5, -30, 40, 40 }, { 5, 0, 40, 10 } },
        { { -50, -50, 40, 40 }, { 0, 0, 0, 0 } },
    };
    for (const row_t& r : rows) {
        int box[4] = { r.in[0], r.in[1], r.in[2], r.in[3] };
        clampRawGreyBox(box);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(box[k], r.out[k]) << r.in[0] << "," << r.in[1] << " #" << k;
    }

    // LibRaw takes the box inside the photo.
    libraw_output_params_t params{};
    applyRawOptions({ "-A", "-20", "-20", "40", "40", "/p/x.dng" }, &params, nullptr, nullptr);
    EXPECT_EQ(params.use_auto_wb, 1);
    const unsigned expected[4] = { 0, 0, 20, 20 };
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(params.greybox[k], expected[k]);

    // So does the external decoder; the other options reach it unchanged.
    FakeDcraw fake;
    fake.configure(ppm(1, 1, 255, { 1, 2, 3 }), 0);
    imageLoader loader;
    std::vector<uint8_t> out(3, 0);
    ASSERT_TRUE(loadRAW_DCRAW(&loader, { "-A", "-20", "6", "40", "40", "-c", "-s", "0", "/p/x.dng" }, 1, 1, 1.0,
                              nullptr, out.data()));
    EXPECT_EQ(fake.calls().last(), (QStringList{ "-A", "0", "6", "20", "40", "-c", "-s", "0", "/p/x.dng" }));
}

TEST(RawVersions, BoxAtTheCornerBalancesOnTheInsidePart)
{
    // A photo whose top-left corner is grey and the rest strongly blue: a
    // box over the corner that reaches outside balances the grey to neutral.
    QTemporaryDir dir;
    DngSpec spec;
    spec.sample = [](int r, int c, int) -> uint16_t {
        const int ch = (r & 1) ? ((c & 1) ? 2 : 1) : ((c & 1) ? 1 : 0);
        if (r < 24 && c < 24)
            return uint16_t(ch == 1 ? 6000 : 3500);
        return uint16_t(ch == 2 ? 12000 : 1500);
    };
    const QString path = writeDng(dir, "corner.dng", spec);
    imageLoader loader;
    std::vector<uint16_t> out(64 * 48 * 3, 0);
    QString warnings;
    ASSERT_TRUE(loadRAW_LIBRAW(&loader, { "-A", "-20", "-20", "40", "40", "-W", "-q", "0", "-6", path }, 64, 48, 64,
                               48, 1.0, nullptr, out.data(), &warnings, nullptr, nullptr, -1, nullptr, -1, false,
                               false));
    const uint16_t* px = &out[(size_t(8) * 64 + 8) * 3];
    EXPECT_NEAR(double(px[0]) / px[1], 1.0, 0.05);
    EXPECT_NEAR(double(px[2]) / px[1], 1.0, 0.05);
}
