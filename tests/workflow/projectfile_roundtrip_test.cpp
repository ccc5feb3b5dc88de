// Every field of a project file through saving and the load steps of the
// window: blobs, layers with their settings and names, ghost-mask codes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "presets/projectfile_fixture.h"
#include "presets/settingsfile.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"

// Writes a snapshot with unusual values in every field, reads the header back, then runs the load
// steps one at a time on a bare project: blobs, layers, ghost-code remapping and the option
// controls.
TEST_F(ProjectFileTest, RoundTripOfEveryField)
{
    processingProject* p = makeProject();
    const int w = 40, hgt = 30;
    projectSaveSnapshot_t s = snapshot("r.bvpx", w, hgt, 3);
    s.photos[0].fineQuantisation = true; // RAW-flagged 16-bit photo
    s.photos[1].id = 205;
    s.photos[2].id = 17;
    // Ghost pixels cycle through 0, 1, 6 and 18: 0 marks no photo, and the others are the codes
    // the header stores for the three photos, id % 200 + 1, so 205 gives 6 and 17 gives 18, while
    // photo 0 is stored as 1.
    std::vector<uint8_t> ghost(size_t(w) * hgt);
    for (size_t i = 0; i < ghost.size(); ++i)
        ghost[i] = uint8_t(i % 4 == 0 ? 0 : (i % 4 == 1 ? 1 : (i % 4 == 2 ? 6 : 18)));
    s.ghostMask = ghost.data();
    s.ghostMaskWidth = w;
    s.ghostMaskHeight = hgt;
    projectOptions_t& o = s.options;
    o.evSource = 2;
    o.autoAlign = 1;
    o.mergeMethod = 1;
    o.selectivity = 3;
    o.smartMergeStrength = 7;
    o.ghostRemoval = 1;
    o.noiseFilter = 1;
    o.noiseStrength = 5;
    o.noiseSoftness = 7;
    o.noiseColors = 3;
    o.panorama = 1;
    o.lensCorrectionKind = 6;
    o.haloReduction = 1;
    o.defringe = 1;
    o.rejectBrightest = 1;
    o.rejectDarkest = 2;
    // Ten mask slots with only 0, 3 and 7 in use; the gaps check that loading packs the used
    // layers into slots 0, 1 and 2 in order. Mask bytes are i * 7 + j, wrapping at 256, so each
    // layer's mask differs.
    std::vector<std::vector<uint8_t>> masks(10, std::vector<uint8_t>(size_t(w) * hgt));
    const int used[] = {0, 3, 7};
    for (int j : used) {
        for (size_t i = 0; i < masks[size_t(j)].size(); ++i)
            masks[size_t(j)][i] = uint8_t(i * 7 + j);
        s.layers[j].inUse = true;
        s.layers[j].mask = masks[size_t(j)].data();
        s.layers[j].name = j ? QStringLiteral("layer %1").arg(j) : QString();
        s.layers[j].opacity = 0.1 * j + 0.05;
        s.layers[j].settings.gamma = 1.0 + j * 0.25;
        s.layers[j].settings.curveL.setStraight();
    }
    std::vector<float> hdr(size_t(w) * hgt * 3);
    for (size_t i = 0; i < hdr.size(); ++i)
        hdr[i] = float(i) * 0.37f - 3.0f;
    s.hdrImage = hdr.data();
    s.embedHdr = true;
    // The two HDR values are stored as raw 8-byte arrays, so they are checked with memcmp rather
    // than compared as doubles.
    const double a = 0.123, bval = -4.5;
    std::memcpy(s.hdrValueA, &a, 8);
    std::memcpy(s.hdrValueB, &bval, 8);
    ASSERT_TRUE(writeProjectFile(s));

    FILE* f = fopen(QFile::encodeName(s.fileName).constData(), "rb");
    ASSERT_NE(f, nullptr);
    const int64_t size = projectFileSize(f);
    project_header_ver_4_t h;
    ASSERT_EQ(readProjectHeader(f, size, &h), projectHeaderOk);
    const projectOptions_t back = projectOptionsOf(h);
    // Every option field comes back unchanged, compared as raw bytes over the whole struct.
    EXPECT_EQ(std::memcmp(&back, &o, sizeof(o)), 0);
    EXPECT_EQ(h.ghostMaskWidth, w);
    EXPECT_EQ(h.photoIds[0], 1);
    EXPECT_EQ(h.photoIds[1], 6);
    EXPECT_EQ(h.photoIds[2], 18);
    EXPECT_EQ(h.photoEVs[2], 3.0);
    EXPECT_EQ(std::memcmp(h.hdrValueA, &a, 8), 0);
    EXPECT_EQ(std::memcmp(h.hdrValueB, &bval, 8), 0);

    QList<bvpx_imageData_t> requests;
    QStringList names;
    // One load request per photo, each named after its file with "-bvpx" appended.
    projectLoadRequests(h, s.fileName, &requests, &names);
    EXPECT_EQ(names, QStringList({"img0.tif-bvpx", "img1.tif-bvpx", "img2.tif-bvpx"}));
    ASSERT_EQ(requests.size(), 3);
    EXPECT_TRUE(requests[2].embedded);
    EXPECT_EQ(requests[2].index, 2);
    EXPECT_EQ(requests[2].bytesPerSample, 2);

    // The project as the photo-adding step leaves it: new ids.
    p->width = w;
    p->height = hgt;
    for (int i = 0; i < 3; ++i) {
        imageInfo_t photo;
        photo.id = 40 + i;
        p->photos.append(photo);
    }
    // Buffers sized like the saved project, as the photo-adding step would leave them; mask slot 0
    // stays unallocated.
    ASSERT_TRUE(allocPyramid(&p->hdrImage, w, hgt, 1, pyramidTypeF32, 3));
    ASSERT_TRUE(allocPyramid(&p->ghostMask, w, hgt, 1, pyramidTypeU8, 1));
    for (int j = 1; j < 10; ++j)
        ASSERT_TRUE(allocPyramid(&p->layerMasks[j], w, hgt, 1, pyramidTypeU8, 1));
    ASSERT_TRUE(loadProjectBlobs(f, size, h, p));
    EXPECT_EQ(std::memcmp(p->hdrImage.levels[0].data, hdr.data(), hdr.size() * 4), 0);
    EXPECT_EQ(std::memcmp(p->ghostMask.levels[0].data, ghost.data(), ghost.size()), 0);

    projectWindowParts parts(p);
    ASSERT_TRUE(restoreProjectLayers(f, size, h, p, &parts));
    for (int u = 0; u < 3; ++u) {
        const int j = used[u];
        EXPECT_EQ(p->layerSettings[u].gamma, 1.0 + j * 0.25) << u;
        EXPECT_EQ(p->layerSettings[u].presetId, tmPresetIdNone);
        // Slot 0 holds the base layer, so names, opacity and masks are compared only for slots 1
        // and 2.
        if (u > 0) {
            EXPECT_TRUE(p->layerInUse[u]);
            EXPECT_EQ(parts.layerNames[u], QStringLiteral("layer %1").arg(j));
            EXPECT_EQ(p->layerSettings[u].layerOpacity, 0.1 * j + 0.05);
            EXPECT_EQ(std::memcmp(p->layerMasks[u].levels[0].data, masks[size_t(j)].data(), masks[size_t(j)].size()), 0);
        }
    }
    // The three used layers fill slots 0 to 2, so slot 3 ends up unused although slot 3 was in use
    // in the file.
    EXPECT_FALSE(p->layerInUse[3]);

    // Ghost codes follow the photos' current ids (41 % 200 + 1 = 42 ...).
    remapGhostMaskCodes(h, p);
    const uint8_t* g = static_cast<const uint8_t*>(p->ghostMask.levels[0].data);
    EXPECT_EQ(g[0], 0);
    // Code 1 belonged to photo 0, now id 40, so it becomes 40 % 200 + 1 = 41; code 0 stays 0.
    EXPECT_EQ(g[1], 41);
    EXPECT_EQ(g[2], 42);
    EXPECT_EQ(g[3], 43);

    // The restored options in the stand-in controls.
    parts.applyOptions(back, 3);
    // Saved kind 6 shows as combo index 5 with the box enabled; kind 0 gives index 4 with the box
    // disabled.
    EXPECT_EQ(parts.lensKindIndex, 5);
    EXPECT_TRUE(parts.lensKindEnabled);
    int index = 0;
    bool enabled = true;
    lensKindComboState(0, &index, &enabled);
    EXPECT_EQ(index, 4);
    EXPECT_FALSE(enabled);
    fclose(f);
}
