// The import options' size choices by the first file's type, and which
// types are offered the dialog at all.
#include <gtest/gtest.h>

#include "app/filetypes.h"
#include "loading/importoptions.h"

TEST(ImportOptions, SizeChoicesAndOfferedTypes)
{
    const auto divisors = [](bool raw, bool jpeg2000) {
        QList<int> out;
        for (const auto& item : importResizeChoices(raw, jpeg2000))
            out << item.second;
        return out;
    };
    EXPECT_EQ(divisors(true, false), QList<int>({1, 2}));
    EXPECT_EQ(divisors(false, true), QList<int>({1, 2, 4, 8}));
    EXPECT_EQ(divisors(false, false), QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(importResizeChoices(false, false).first().first, "Disabled (full resolution)");

    for (int type : {FILETYPE_HEIF, FILETYPE_FITS, FILETYPE_HDR, FILETYPE_EXR, FILETYPE_PROJECT})
        EXPECT_FALSE(importOptionsOffered(type)) << type;
    for (int type : {FILETYPE_JPEG, FILETYPE_TIFF, FILETYPE_RAW, FILETYPE_PGM, FILETYPE_UNKNOWN})
        EXPECT_TRUE(importOptionsOffered(type)) << type;
}
