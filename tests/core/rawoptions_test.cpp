// The RAW decoder option list of the engine, and RAW photos given to the
// intake of a project without a window: every photo gets the list of RAW
// options never shown, its shot and its path, and nobody is asked.
#include "core/intake_fixture.h"

#include <algorithm>

namespace {

QStringList strings(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* s : list)
        out << QString::fromLatin1(s);
    return out;
}

class RawStageTest : public IntakeFixture {
protected:
    void SetUp() override
    {
        IntakeFixture::SetUp();
        readers.rawInfo = [](imageLoader*, const QString&, int* w, int* h, int* hw, int* hh, exifInfo_t*, double*,
                             double*, bool, bool, int*, int) {
            *w = 60;
            *h = 40;
            *hw = 30;
            *hh = 20;
            return true;
        };
        readers.loadRaw = [this](imageLoader*, const QStringList& args, int w, int h, int, int, double, uint16_t* out,
                                 QString*, const uint16_t*, const uint16_t*, bool, bool) {
            decoded.append(args);
            std::fill(out, out + size_t(w) * h * 3, uint16_t(1000));
            return true;
        };
    }
    QList<QStringList> decoded;
};

} // namespace

TEST(RawDecoderOptions, OutputColourCodesAndDefaults)
{
    const int codes[][2] = { { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 6 }, { 6, 1 }, { 7, 7 }, { 9, 1 } };
    for (const auto& c : codes)
        EXPECT_EQ(rawOutputColorCode(c[0]), c[1]) << c[0];

    rawDecoderChoices_t c;
    EXPECT_EQ(makeRawDecoderOptions(c, 0, false),
              strings({ "-w", "-n", "70", "-m", "1", "-o", "1", "-W", "-c", "-q", "4", "-6", "-s", "0" }));
    double swatch[3] = { 0, 0, 0 };
    c.temperature = 1.4;
    makeRawDecoderOptions(c, 0, true, swatch);
    EXPECT_DOUBLE_EQ(std::max({ swatch[0], swatch[1], swatch[2] }), 1.0);
    // Anything else than the listed modes adds no white balance.
    c.whiteBalance = 5;
    EXPECT_EQ(makeRawDecoderOptions(c, 2, true).first(), QString("-n"));
}

TEST_F(RawStageTest, HeadlessIntakeGivesEveryPhotoTheDefaultList)
{
    makeProject();
    const QString a = makeStub("a.dng"), b = makeStub("b.dng");
    ASSERT_EQ(intakePhotoFiles(project.get(), { a, b }), 2);
    // Colour management is off in these tests: no "-o".
    const QStringList list = strings({ "-w", "-n", "70", "-m", "1", "-W", "-c", "-q", "4", "-6", "-s", "0" });
    EXPECT_EQ(project->photos[0].rawArgs, QStringList(list) << a);
    EXPECT_EQ(project->photos[1].rawArgs, QStringList(list) << b);
    ASSERT_EQ(decoded.size(), 2);
    EXPECT_TRUE(decoded.contains(QStringList(list) << b));
}
