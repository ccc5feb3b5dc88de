// Task names become file names without leaving the output folder.
#include <gtest/gtest.h>

#include "app/tasknames.h"

TEST(TaskFileName, OutsideTextCannotSteerThePath)
{
    // Each row pairs a raw task name with its expected file name: slashes, backslashes, tabs and
    // newlines become '_', outer spaces are trimmed, '.', '..' and all-blank names become a single
    // '_', and non-ASCII UTF-8 passes through unchanged.
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"Beach", "Beach"},
        {"  Beach 2 ", "Beach 2"},
        {"G/B", "G_B"},
        {"..\\..\\etc", ".._.._etc"},
        {"../../x", ".._.._x"},
        {"a\tb\nc", "a_b_c"},
        {".", "_"},
        {"..", "_"},
        {"   ", "_"},
        {"Sonnenuntergang \xc3\xbc", "Sonnenuntergang \xc3\xbc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(taskFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.file)) << c.name;
}

TEST(TaskFileName, PathInsideFolderRefusesEscapes)
{
    EXPECT_EQ(pathInsideFolder("/tmp/out", "Beach.jpg"), "/tmp/out/Beach.jpg");
    // A trailing slash on the folder adds no second separator.
    EXPECT_EQ(pathInsideFolder("/tmp/out/", "Beach.jpg"), "/tmp/out/Beach.jpg");
    EXPECT_EQ(pathInsideFolder("/tmp/out", "../Beach.jpg"), "");
    EXPECT_EQ(pathInsideFolder("/tmp/out", ".."), "");
    EXPECT_EQ(pathInsideFolder("/tmp/out", "."), "");
    // A leading slash does not make the name absolute; it is joined below the folder.
    EXPECT_EQ(pathInsideFolder("/tmp/out", "/etc/passwd"), "/tmp/out/etc/passwd");
    // An empty folder gives an empty result, the same answer as an escape.
    EXPECT_EQ(pathInsideFolder("", "a.jpg"), "");
    // Every sanitised name stays inside.
    for (const char* name : {"..", "../x", "a/../../b", "\\..", "."})
        EXPECT_FALSE(pathInsideFolder("/tmp/out", taskFileName(name) + ".jpg").isEmpty()) << name;
}
