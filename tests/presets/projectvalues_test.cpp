// Header numbers of a project file that are not finite: each reads as
// absent, the field takes its default and a log line names it.
#include "presets/projectfile_fixture.h"

#include "common/test_util.h"

#include <cmath>
#include <limits>

TEST_F(ProjectFileTest, NonFiniteHeaderValuesTakeTheirDefaults)
{
    // The project is written first so that real header bytes exist to patch, and layer 0's opacity
    // is set to 0.7 so that a finite value can be seen to survive beside the one patched to minus
    // infinity.
    projectSaveSnapshot_t s = snapshot("nan.bvpx", 16, 16, 2);
    s.layers[0].opacity = 0.7;
    ASSERT_TRUE(writeProjectFile(s));
    QByteArray b = testutil::readFile(s.fileName);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each patch lands at its field's offsetof position within project_header_ver_4_t, so the
    // bytes in the file are overwritten exactly where header() reads those fields.
    const qint64 evs = offsetof(project_header_ver_4_t, photoEVs);
    const qint64 opacities = offsetof(project_header_ver_4_t, layerOpacities);
    put(b, evs, nan);
    // Opacities are 8-byte doubles, so opacities + 3 * 8 is the fourth entry, layer 3, which the
    // log line below names as "layer opacity 3".
    put(b, opacities + 3 * 8, -inf);
    put(b, offsetof(project_header_ver_4_t, hdrValueA), inf);
    put(b, offsetof(project_header_ver_4_t, hdrValueB), nan);
    ASSERT_TRUE(testutil::writeFile(s.fileName, b));

    // Clearing the log first means the count of four at the end covers only this header read.
    log.clear();
    project_header_ver_4_t h;
    ASSERT_EQ(header(s.fileName, &h), projectHeaderOk);
    EXPECT_EQ(h.photoEVs[0], 0.0);
    // Only entry 0 was patched, so entry 1 must keep the value the project was written with.
    EXPECT_EQ(h.photoEVs[1], 1.5);
    EXPECT_EQ(h.layerOpacities[0], 0.7);
    EXPECT_EQ(h.layerOpacities[3], 1.0);
    double a = 0.0, c = 0.0;
    // hdrValueA and hdrValueB are copied out with memcpy rather than cast, so reading them as
    // doubles needs no alignment or aliasing assumption; the log lines below show A is the median,
    // defaulting to 0.4, and B the correction, defaulting to 1.
    std::memcpy(&a, h.hdrValueA, 8);
    std::memcpy(&c, h.hdrValueB, 8);
    EXPECT_EQ(a, 0.4);
    EXPECT_EQ(c, 1.0);
    EXPECT_TRUE(logHas("loadProjectSlot: photo EV 0 is not a finite number, 0 used\n"));
    EXPECT_TRUE(logHas("loadProjectSlot: layer opacity 3 is not a finite number, 1 used\n"));
    EXPECT_TRUE(logHas("loadProjectSlot: HDR median is not a finite number, 0.4 used\n"));
    EXPECT_TRUE(logHas("loadProjectSlot: HDR correction is not a finite number, 1 used\n"));
    // Exactly four lines, one for each patched value, so no other field is reported and none is
    // reported twice.
    EXPECT_EQ(log.filter("not a finite number").size(), 4);
}
