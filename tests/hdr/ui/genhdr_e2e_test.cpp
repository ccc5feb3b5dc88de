// End to end: a shifted bracket of grey patches becomes an HDR file and an
// in-memory float image through the dialog's real stages.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <random>

#include "hdr/ui/genhdr_fixture.h"
#include "hdr/ui/genhdr_options.h"
#include "formats/imageloader.h"
#include "formats/rgbe.h"
#include "common/merge_bracket.h"
#include "widgets/pathedit.h"

namespace {

class GenHdrEndToEnd : public GenHdrFixture {
protected:
    static constexpr int W = 320;
    static constexpr int H = 240;
    static constexpr int cols = 4;
    static constexpr int rows = 3;

    // 12 grey patches over 6 EV inside a textured border.
    static double patchRadiance(int k) { return std::pow(2.0, -9.0 + 6.0 * k / 11.0); }
    static QRect patchRect(int k)
    {
        const int pw = (W - 80) / cols, ph = (H - 80) / rows;
        return QRect(40 + (k % cols) * pw + 4, 40 + (k / cols) * ph + 4, pw - 8, ph - 8);
    }
    std::vector<double> scene(int dx, int dy)
    {
        std::mt19937 rng(3);
        std::vector<double> tex(size_t(W / 6 + 4) * size_t(H / 6 + 4));
        for (double& t : tex)
            t = std::pow(2.0, -9.0 + 6.0 * (rng() % 1000) / 1000.0);
        std::vector<double> L(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int sx = std::clamp(x - dx, 0, W - 1), sy = std::clamp(y - dy, 0, H - 1);
                double v = tex[size_t(sy / 6) * size_t(W / 6 + 4) + size_t(sx / 6)];
                for (int k = 0; k < cols * rows; ++k)
                    if (patchRect(k).adjusted(-4, -4, 4, 4).contains(sx, sy))
                        v = patchRadiance(k);
                for (int c = 0; c < 3; ++c)
                    L[(size_t(y) * W + x) * 3 + c] = v;
            }
        return L;
    }

    // The brightest photo flat grey instead of the scene when flatLast.
    void addBracket(bool flatLast = false)
    {
        GenHdrFixture::addBracket(W, H, "b", {-2.0, 0.0, 2.0}, [&](int i, double ev) {
            std::vector<uint16_t> codes = bracket::render(i == 2 ? scene(6, -4) : scene(0, 0), ev, false);
            if (flatLast && i == 2)
                std::fill(codes.begin(), codes.end(), uint16_t(30000));
            return codes;
        });
    }
};

} // namespace

TEST_F(GenHdrEndToEnd, AlignedBracketBecomesRadiance)
{
    addBracket();
    useRealRun();
    options->generateHDRAutoAlign = true;
    options->generateHDRAutoAlignAutoCrop = false;
    options->generateHDRTrueHDR_selectivity = 0;
    options->generateHDRSaveHDRtoFile = true;
    options->savingResultHdrNormalize = false;
    options->savingResultHdrFormat = 0;
    window->hdrFileName = scratch.path() + "/out.hdr";
    ASSERT_TRUE(runGenerateHDR()) << log.join("").toStdString();
    QStringList states;
    for (const recordedStage_t& r : stages)
        states << QString::number(r.state);
    EXPECT_EQ(states, QStringList({"1", "2", "3"}));
    EXPECT_TRUE(project->aligned);
    EXPECT_TRUE(QFileInfo(scratch.path() + "/out.hdr").size() > 1000);
    EXPECT_TRUE(windowCalls.contains("hdrGenerated"));

    // The file: patch medians over one common scale match the scene within 1.5 %.
    imageLoader loader;
    int fw = 0, fh = 0;
    double prim[8];
    bool hasPrim = false;
    ASSERT_EQ(getRadianceRGBEinfo(&loader, scratch.path() + "/out.hdr", &fw, &fh, prim, &hasPrim), 1);
    ASSERT_EQ(fw, W);
    ASSERT_EQ(fh, H);
    std::vector<float> file(size_t(W) * H * 3);
    float lo = 0, hi = 0;
    ASSERT_EQ(loadRadianceRGBE(&loader, scratch.path() + "/out.hdr", W, H, file.data(), &lo, &hi), 1);
    auto median = [](const float* img, const QRect& r) {
        std::vector<float> v;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                v.push_back(img[(size_t(y) * W + x) * 3 + 1]);
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return double(v[v.size() / 2]);
    };
    const double scale = median(file.data(), patchRect(6)) / patchRadiance(6);
    for (int k = 0; k < cols * rows; ++k)
        EXPECT_NEAR(median(file.data(), patchRect(k)) / scale, patchRadiance(k), 0.015 * patchRadiance(k))
            << "patch " << k;

    // The in-memory image keeps the scene's order of brightness.
    const float* img = static_cast<const float*>(project->hdrImage.levels[0].data);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(project->width, W);
    double previous = -1.0;
    for (int k = 0; k < cols * rows; ++k) {
        const double v = median(img, patchRect(k));
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GT(v, previous) << "patch " << k;
        previous = v;
    }
}

TEST_F(GenHdrEndToEnd, UnattendedRunMergesAnUnalignablePhotoAsItIs)
{
    // "--auto": the flat photo cannot be aligned. The run names it in the log
    // and the status list, merges it as it is and ends as a success.
    addBracket(true);
    useRealRun();
    commandLineParams.autoProcess = true;
    commandLineParams.autoAlign = true;
    styledMessageBox::setUnattended(true);
    options->generateHDRAutoAlign = true;
    options->generateHDRAutoAlignAutoCrop = false;
    ASSERT_TRUE(runGenerateHDR()) << log.join("").toStdString();
    EXPECT_FALSE(window->generateHDRdialog->runFailed());
    EXPECT_TRUE(logHas("Photo b2.tif could not be aligned\n"));
    EXPECT_TRUE(logHas("==> ALIGN STATUS #2 failed\n"));
    EXPECT_TRUE(project->aligned);
    EXPECT_FALSE(project->photos[0].notAligned);
    EXPECT_TRUE(project->photos[2].notAligned);
    ASSERT_FALSE(window->statusMessages.isEmpty());
    EXPECT_EQ(window->statusMessages.last().identifier, "{60FCC46A-B201-41F4-B616-2D59AA950CAA}");
    EXPECT_TRUE(windowCalls.contains("hdrGenerated"));
    EXPECT_NE(project->hdrImage.levels[0].data, nullptr);
}

// The float TIFF with the longest name a file may have: the real tool copies
// the selected photo's tags and embeds the profile through a short name of
// its own, and nothing else stays in the folder.
TEST_F(GenHdrEndToEnd, FloatTiffWithTheLongestNameGetsTheSourceTags)
{
    addBracket();
    useRealRun();
    options->generateHDRSaveHDRtoFile = true;
    options->savingResultHdrFormat = 2;
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    ASSERT_FALSE(exiftool.isEmpty());
    // Real photos with tags of their own under the stand-ins' names.
    for (const imageInfo_t& p : project->photos) {
        QImage photo(16, 12, QImage::Format_RGB32);
        photo.fill(qRgb(90, 90, 90));
        ASSERT_TRUE(photo.save(p.path, "TIFF"));
        ASSERT_EQ(testutil::runProcess(exiftool, {"-q", "-overwrite_original", "-Make=SourceMaker", p.path}).exitCode, 0);
    }
    fake.reset();
    exiftoolDaemon* stand = project->exiftool;
    project->exiftool = new exiftoolDaemon();
    delete stand;
    waitForVersionPoll(project->exiftool);

    QTemporaryDir out;
    QString name = QString::fromUtf8("\xc3\xa9t\xc3\xa9-");
    while (QFile::encodeName(name).size() < 255 - 4)
        name += 'x';
    name += ".tif";
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    window->hdrFileName = out.filePath(name);
    ASSERT_TRUE(runGenerateHDR()) << log.join("").toStdString();
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
    auto tag = [&](const QString& t) {
        return QString::fromUtf8(testutil::runProcess(exiftool, {"-s3", "-" + t, out.filePath(name)}).out).trimmed();
    };
    EXPECT_EQ(tag("Make"), "SourceMaker");
    EXPECT_FALSE(tag("ICC_Profile:ProfileDescription").isEmpty());
    EXPECT_EQ(tag("ImageSize"), QString("%1x%2").arg(W).arg(H));
    EXPECT_EQ(window->hdrFileName, out.filePath(name));
}
