// The progress each stage of an HDR run counts to.
#include <gtest/gtest.h>

#include "hdr/generatehdr_stages.h"

TEST(GenHdrProgressMaxima, Table)
{
    // n, w, h, aligned, autoAlign, lensApplied, lensOrDefringe -> max
    EXPECT_EQ(hdrProgressMax(3, 640, 480, false, true, false, true),
              uint64_t((120 + 480) * 2 + 960 + 3 * 480));
    EXPECT_EQ(hdrProgressMax(3, 640, 481, false, true, false, false), uint64_t((120 + 481) * 2 + 962));
    EXPECT_EQ(hdrProgressMax(3, 640, 480, false, false, true, true), 1u);
    EXPECT_EQ(hdrProgressMax(3, 640, 480, true, true, false, true), 1u);
    EXPECT_EQ(mergeProgressMax(3, 640, 480, false, false, false, false), 10u * 3 * 480);
    EXPECT_EQ(mergeProgressMax(3, 640, 480, true, true, true, true),
              10u * 3 * 480 + 3 * 640 + 3 * 3 * 480 + 16 * 640 + 31 * 480 + 480);
    EXPECT_EQ(ldrProgressMax(640, 480, false), 480u);
    EXPECT_EQ(ldrProgressMax(640, 480, true), 480u + 16 * 640 + 31 * 480);
}
