/*
 * Checks how makeOutputFileName and makeOutputFileNameNoPreset build an output base name from
 * input paths, an optional middle photo and a template of % placeholders. expand fixes the two
 * flags to true and false, so the placeholder tables test expansion alone. The other tests cover
 * the flags, the middle photo, the cut of long names and how the result is turned into a plain
 * file name.
 */
#include <gtest/gtest.h>

#include "app/outputname.h"

namespace {

// The names share the prefix "IMG_100", so %C gives that prefix and %L joins the differing tails
// as "1_2_3".
const QStringList canonFiles = {"/photos/IMG_1001.CR2", "/photos/IMG_1002.CR2", "/photos/IMG_1003.CR2"};

QString expand(const QStringList& files, const QString& tmpl, const QString& middle = QString())
{
    return makeOutputFileName(files, middle, tmpl, true, false);
}

} // namespace

TEST(OutputFileName, Placeholders)
{
    struct case_t {
        QStringList files;
        const char* tmpl;
        const char* result;
    };
    // %N is the file count padded to three digits, %E the first file's suffix, %1 the first base
    // name; %P and %U expand to nothing here; with one file, or no shared prefix, %C is the whole
    // name or empty.
    const case_t cases[] = {
        {canonFiles, "%C%L_Brivalo%P", "IMG_1001_2_3_Brivalo"},
        {canonFiles, "%C", "IMG_100"},
        {canonFiles, "%L", "1_2_3"},
        {canonFiles, "%F", "IMG_1001_IMG_1002_IMG_1003"},
        {canonFiles, "%N", "003"},
        {canonFiles, "%E", "CR2"},
        {canonFiles, "%1", "IMG_1001"},
        {canonFiles, "x%Py%Uz", "xyz"},
        {canonFiles, "%C %C", "IMG_100 IMG_100"},
        // Sorted by code units; %E keeps the caller's first file.
        {{"/b/IMG_3.jpg", "/a/IMG_1.JPG"}, "%F-%E", "IMG_1_IMG_3-jpg"},
        {{"a.jpg"}, "%C%L", "a"},
        {{"a.jpg", "b.jpg"}, "%C", ""},
        {{"a.jpg", "b.jpg"}, "%L", "a_b"},
        {{"IMG.jpg", "IMG_2.jpg"}, "%C%L", "IMG__2"},
        {{"x/archive.tar.gz"}, "%C|%1", "archive.tar|archive"},
        {{"a.jpg", "b.jpg"}, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand(c.files, c.tmpl), c.result) << c.tmpl << " " << c.files.join(",").toStdString();

    QStringList many;
    for (int i = 0; i < 1200; ++i)
        many << QString("/p/a%1.tif").arg(i);
    // 1200 files need four digits, so three is a minimum width, not a limit.
    EXPECT_EQ(expand(many, "%N").left(4), "1200");
}

TEST(OutputFileName, FlagsAndMiddlePhoto)
{
    // A true last argument leaves %P and %U in the result unexpanded.
    EXPECT_EQ(makeOutputFileName(canonFiles, "", "%C%L_Brivalo%P%U", true, true), "IMG_1001_2_3_Brivalo%P%U");
    // A false third argument drops whatever the template has after %L.
    EXPECT_EQ(makeOutputFileName(canonFiles, "", "%C%L_Brivalo%P", false, false),
              makeOutputFileName(canonFiles, "", "%C%L", true, false));
    EXPECT_EQ(makeOutputFileName(canonFiles, "", "%C%L_Brivalo%P", false, false), "IMG_1001_2_3");
    // Without "%L" the whole template stays.
    EXPECT_EQ(makeOutputFileName(canonFiles, "", "%F_Brivalo", false, false), "IMG_1001_IMG_1002_IMG_1003_Brivalo");
    // The no-preset form expands %P and %U to nothing.
    EXPECT_EQ(makeOutputFileNameNoPreset(canonFiles, "", "%C%L_Brivalo%P%U"), "IMG_1001_2_3_Brivalo");

    // %0 names the middle photo; with an empty middle each "_%0" drops out, and with
    // "/photos/IMG_1002.CR2" it gives "IMG_1002".
    EXPECT_EQ(expand(canonFiles, "%C_%0"), "IMG_100");
    EXPECT_EQ(expand(canonFiles, "%C_%0_x_%0"), "IMG_100_x");
    EXPECT_EQ(expand(canonFiles, "%C_%0", "/photos/IMG_1002.CR2"), "IMG_100_IMG_1002");
    EXPECT_EQ(expand(canonFiles, "%0%C"), "IMG_100");

    // With no input files the result is empty, whatever the flags or the middle photo.
    for (bool whole : {true, false})
        for (bool keep : {true, false})
            EXPECT_EQ(makeOutputFileName({}, "/m.jpg", "%C%L_Brivalo%P", whole, keep), "");
}

TEST(OutputFileName, LongNamesAreCutOnlyForSeveralFiles)
{
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QString("/p/shot%1.tif").arg(i + 10);
    QStringList names;
    for (int i = 0; i < 12; ++i)
        names << QString("shot%1").arg(i + 10);
    const QString joined = names.join('_');
    // 12 names of 6 characters plus 11 underscores make 83.
    ASSERT_EQ(joined.size(), 83);
    // With several files, a result over 64 characters keeps its first 64 and gains "_and_more".
    EXPECT_EQ(expand(twelve, "%F"), joined.left(64) + "_and_more");

    const QString longName = QString(100, 'n');
    // A single file's name is never cut, even at 100 characters.
    EXPECT_EQ(expand({"/p/" + longName + ".jpg"}, "%C%L_Brivalo"), longName + "_Brivalo");

    // The cut counts placeholders still to be filled and may split them.
    QStringList two = {"/p/" + QString(62, 'a') + "1.jpg", "/p/" + QString(62, 'a') + "2.jpg"};
    // With %C filled the text is 62 + "%N" = 64 characters, not over the limit; with "%C_%N" it is
    // 65, cut to 62 a's plus "_%", then "_and_more".
    EXPECT_EQ(expand(two, "%C%N"), QString(62, 'a') + "002");
    EXPECT_EQ(expand(two, "%C_%N"), QString(62, 'a') + "_%_and_more");
}

TEST(OutputFileName, ResultIsAPlainFileName)
{
    // Slashes and backslashes become "_"; a result of "." becomes "_", while "..." is kept.
    EXPECT_EQ(expand(canonFiles, "../%C/x"), ".._IMG_100_x");
    EXPECT_EQ(expand(canonFiles, "a\\%C"), "a_IMG_100");
    EXPECT_EQ(expand({"/p/..jpg"}, "%C"), "_");
    EXPECT_EQ(expand({"/p/x.jpg"}, "."), "_");
    EXPECT_EQ(expand({"/p/x.jpg"}, "..."), "...");
}
