// Photos taken from a project file carry "-bvpx" inside the program; the
// boxes, the strip's menu entries and the view's title name them by their own
// file name.
#include "mainwindow/photos_fixture.h"

#include <QAction>

#include "app/filetypes.h"

TEST(PhotoFileName, DropsTheProjectCarrierEnding)
{
    const struct {
        const char* path;
        const char* name;
    } rows[] = {
        {"/p/Flowers1.jpg-bvpx", "Flowers1.jpg"}, {"/p/IMG_1.CR2-BVPX", "IMG_1.CR2"}, {"/p/a.jpg", "a.jpg"},
        {"/p/-bvpx", "-bvpx"}, {"rel/b.tif-bvpx", "b.tif"}, {"", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(photoFileName(r.path), r.name) << r.path;
}

TEST_F(PhotosTest, ProjectPhotosAreNamedByTheirOwnFileName)
{
    options->colorManagementEnabled = true;
    const QString a = jpeg("Flowers1.jpg", 64, 48, 60);
    const QString project = files.filePath("X.bvpx");
    ASSERT_TRUE(testutil::writeFile(project, "not read"));
    mainWindow* w = makeWindow();
    boxes.clear();
    ASSERT_TRUE(addAndWait({a + "-bvpx"}, {projectPhotoRecord(project)}));
    ASSERT_EQ(photoNames(), QStringList({"Flowers1.jpg-bvpx"}));

    // The photo's metadata carrier holds no colour profile: the notice names the photo.
    QStringList texts;
    for (const shownBox_t& b : boxes)
        texts << b.text;
    EXPECT_TRUE(texts.contains("Failed to get color profile embedded in: Flowers1.jpg. Assuming sRGB."))
        << texts.join("|").toStdString();
    for (const QString& t : texts)
        EXPECT_FALSE(t.contains("-bvpx")) << t.toStdString();

    const std::vector<imageItem*> items = stripFromTop();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0]->selectAction->text().endsWith(": Flowers1.jpg")) << items[0]->selectAction->text().toStdString();

    // Removing it asks about the photo by its name.
    boxes.clear();
    w->imageItemChanged(items[0]->photoId, true);
    w->removeImages();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, "Are you sure you want to remove <b>Flowers1.jpg</b> from the sequence?");
}
