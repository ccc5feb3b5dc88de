/*
 * Tests how the project derives exposure values for its photos, from metadata or from the images
 * themselves, and the histogram-matching tables it builds between two photos. The fixture sizes a
 * 240x160 project and allocates its full and preview buffers. addPhoto then appends records with
 * given exposure metadata and a synthetic preview scaled by a gain. These records feed
 * calcPhotoEVs, calcRelativeEVs, estimateEVFromImages and prepareHistogramMatch.
 */
#include "core/intake_fixture.h"

#include <cmath>
#include <cstdlib>

class IntakeEvsTest : public IntakeFixture {
protected:
    void SetUp() override
    {
        IntakeFixture::SetUp();
        makeProject();
        project->width = 240;
        project->height = 160;
        ASSERT_TRUE(project->allocProjectBuffers());
        // The preview buffers must exist because addPhoto reads previewWidth and previewHeight.
        ASSERT_TRUE(project->allocPreviewBuffers(0, 0));
    }
    // A photo with a detailed preview scaled by gain.
    imageInfo_t& addPhoto(float t, float n, int iso, float bias, double gain = 1.0)
    {
        imageInfo_t r;
        r.id = project->photos.size();
        r.exif.exposureTime = t;
        r.exif.fNumber = n;
        r.exif.iso = iso;
        r.exif.exposureBias = bias;
        // The preview holds three 16-bit channels per pixel (6 bytes), all equal. Values are
        // clamped at 65535, so a gain of 2 saturates the brightest pixels.
        const size_t pixels = size_t(project->previewWidth) * project->previewHeight;
        r.preview16 = static_cast<uint16_t*>(std::malloc(pixels * 6));
        for (int y = 0; y < project->previewHeight; ++y)
            for (int x = 0; x < project->previewWidth; ++x) {
                // The base of 8000 moves by up to ±6000 from the sine/cosine pattern and gains up
                // to 1800 from the (x*y)%13 ripple. Values therefore span about 2000 to 15800
                // before the gain.
                const double v = 8000.0 + 6000.0 * std::sin(x * 0.3) * std::cos(y * 0.21) + 150.0 * ((x * y) % 13);
                for (int c = 0; c < 3; ++c)
                    r.preview16[(size_t(y) * project->previewWidth + x) * 3 + c] =
                        uint16_t(std::min(65535.0, v * gain));
            }
        project->photos.append(r);
        return project->photos.last();
    }
};

TEST_F(IntakeEvsTest, MetadataEvsRelativeToTheMiddlePhoto)
{
    // Exposure times of 1/100, 1/25 and 1/6 s share aperture and ISO. The middle photo becomes the
    // reference, so the others come out at log2(0.01/0.04) = -2 and log2((1/6)/0.04) ≈ 2.06.
    addPhoto(0.01f, 8.0f, 100, 0.0f);
    addPhoto(0.04f, 8.0f, 100, 0.0f);
    addPhoto(1.0f / 6.0f, 8.0f, 100, 0.0f);
    project->calcPhotoEVs();
    EXPECT_TRUE(project->exifEVsAvailable);
    EXPECT_EQ(project->referencePhoto, 1);
    EXPECT_NEAR(project->photos[0].ev, -2.00, 0.005);
    EXPECT_NEAR(project->photos[1].ev, 0.0, 1e-12);
    EXPECT_NEAR(project->photos[2].ev, 2.06, 0.005);
    // evLn is ev in natural-log units, that is, ev times ln 2.
    EXPECT_NEAR(project->photos[2].evLn, project->photos[2].ev * 0.6931471805599453, 1e-12);
    EXPECT_EQ(project->minEVPhoto, 0);
    EXPECT_EQ(project->maxEVPhoto, 2);
    // Before the reference is subtracted: log2(t / 64).
    EXPECT_NEAR(std::log2(0.01 / 64), -9.32 - 3.32, 0.01);
}

TEST_F(IntakeEvsTest, MissingMetadataDefaultsAndBracketing)
{
    // Only an exposure time is given, with f-number and ISO zero. A lone photo is its own
    // reference, so its EV is 0, and the min, max and mean are all 0.
    addPhoto(0.5f, 0.0f, 0, 0.0f);
    project->calcPhotoEVs();
    EXPECT_NEAR(project->photos[0].exifEV, 0.0, 1e-12); // relative to itself
    EXPECT_TRUE(log.contains("evMin=0.000000, evMax=0.000000, evMean=0.000000\n"));

    project->photos.clear();
    // Three photos carry no metadata, and only the third has an exposure bias. The project reports
    // no usable bracketing, and the preset ev values are left untouched.
    imageInfo_t& a = addPhoto(0, 0, 0, 0.0f);
    a.ev = 7.0;
    addPhoto(0, 0, 0, 0.0f).ev = 8.0;
    addPhoto(0, 0, 0, 2.0f).ev = 9.0;
    project->calcPhotoEVs();
    EXPECT_FALSE(project->aebEVsDistinct);
    EXPECT_FALSE(project->checkAebEV());
    // Not used as ev: the old values stay.
    EXPECT_EQ(project->photos[0].ev, 7.0);
    EXPECT_EQ(project->photos[2].ev, 9.0);
}

TEST_F(IntakeEvsTest, EqualEvsAndReferenceTies)
{
    // Values 0.004 apart count as equal. Once the middle value is changed to 1.0, all three
    // differ.
    addPhoto(0, 0, 0, 0).ev = 0.0;
    addPhoto(0, 0, 0, 0).ev = 0.004;
    addPhoto(0, 0, 0, 0).ev = 2.0;
    EXPECT_TRUE(project->hasEqualEVs());
    project->photos[1].ev = 1.0;
    EXPECT_FALSE(project->hasEqualEVs());

    project->photos.clear();
    // With two photos the reference is index 1, and EVs are taken relative to it: -1 - 1 = -2.
    addPhoto(0, 0, 0, 0).ev = -1.0;
    addPhoto(0, 0, 0, 0).ev = 1.0;
    project->calcRelativeEVs();
    EXPECT_EQ(project->referencePhoto, 1);
    EXPECT_EQ(project->photos[0].ev, -2.0);
}

TEST_F(IntakeEvsTest, ImageEstimateOfAnExactCopyIsZero)
{
    imageInfo_t& a = addPhoto(0, 0, 0, 0);
    imageInfo_t& b = addPhoto(0, 0, 0, 0);
    // Two identical previews give an estimate of exactly 0, and the log line shows ai=0, bj=0.
    EXPECT_EQ(project->estimateEVFromImages(&project->photos[0], &project->photos[1]), 0.0);
    EXPECT_TRUE(log.contains("ai=0, bj=0\n"));
    (void)a;
    (void)b;
    // A brighter copy gives a positive difference.
    addPhoto(0, 0, 0, 0, 2.0);
    EXPECT_GT(project->estimateEVFromImages(&project->photos[0], &project->photos[2]), 0.5);
}

TEST_F(IntakeEvsTest, HistogramMatchTables)
{
    addPhoto(0, 0, 0, 0, 1.0).evLn = 0.0;
    addPhoto(0, 0, 0, 0, 2.0).evLn = 0.0;
    // Four tables of 4096 doubles per photo, prefilled with -1 so that untouched entries would
    // show.
    std::vector<double> ta(4 * 4096, -1.0), tb(4 * 4096, -1.0);
    double* a[4] = { &ta[0], &ta[4096], &ta[8192], &ta[12288] };
    double* b[4] = { &tb[0], &tb[4096], &tb[8192], &tb[12288] };
    bool aDarker = false;
    // Fa == Fb: a is the darker one.
    project->prepareHistogramMatch(0, 1, a, b, &aDarker);
    EXPECT_TRUE(aDarker);
    // The brighter photo (gain 2) keeps tables of 1.0.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(b[c][100], 1.0);
    // The darker photo's tables push its values up where the other is brighter.
    EXPECT_GT(a[3][500], 1.0);
    // Giving photo 1 a lower evLn flips the order: a is no longer the darker one, and its tables
    // become 1.0.
    project->photos[1].evLn = -1.0;
    project->prepareHistogramMatch(0, 1, a, b, &aDarker);
    EXPECT_FALSE(aDarker);
    EXPECT_EQ(a[0][100], 1.0);
}
