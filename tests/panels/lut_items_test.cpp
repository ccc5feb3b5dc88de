// The LUT browser's entries and thumbnails: what each thumbnail shows, when
// the entries enter the strip, the thumbnail fit, placeholders and stops.
#include <QSemaphore>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <cstdlib>

#include "panels/lut_fixture.h"

namespace {

// Largest channel difference of two images of one size; -1 for other sizes.
int maxDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int d = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            d = std::max({d, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
        }
    return d;
}

bool isFlat(const QImage& img, int grey)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(grey, grey, grey))
                return false;
    return true;
}

} // namespace

TEST_F(LutTest, ThumbnailsShowThePictureThroughEachLut)
{
    // Values up to 255 in every channel, so the top of the lattice is met.
    fillPreLut([](int x, int y, uint8_t* p) {
        p[0] = uint8_t(std::min(255, x * 9));
        p[1] = uint8_t(std::min(255, y * 11));
        p[2] = uint8_t(255 - x * 5);
    });
    put("id17.cube", lutfiles::identity(17));
    put("id33.cube", lutfiles::identity(33));
    put("size8.cube", lutfiles::identity(8));
    put("short.cube", lutfiles::cube(9, [](double r, double g, double b, double* o) { o[0] = r; o[1] = g; o[2] = b; },
                                     "Short", 700));
    put("warm.cube", lutfiles::warm());
    open();
    const QImage plain = preLutImage();
    ASSERT_EQ(tool->items.size(), 6);
    // The no-LUT thumbnail is the copy pixel for pixel.
    EXPECT_EQ(maxDifference(tool->items.at(0)->image, plain), 0);
    EXPECT_EQ(tool->items.at(0)->image.size(), QSize(32, 24));
    // Identities of any size keep the picture (the top value meets the last grid point).
    EXPECT_LE(maxDifference(itemFor("id17.cube")->image, plain), 1);
    EXPECT_LE(maxDifference(itemFor("id33.cube")->image, plain), 1);
    // Files that do not load give the dark skins' flat grey.
    EXPECT_TRUE(isFlat(itemFor("size8.cube")->image, 50));
    EXPECT_TRUE(isFlat(itemFor("short.cube")->image, 50));
    // A look changes the picture: red up, blue down.
    const QImage warm = itemFor("warm.cube")->image;
    EXPECT_GT(qRed(warm.pixel(10, 10)), qRed(plain.pixel(10, 10)));
    EXPECT_LT(qBlue(warm.pixel(10, 10)), qBlue(plain.pixel(10, 10)));
    // The shown copy is the thumbnail itself.
    EXPECT_EQ(maxDifference(*itemFor("warm.cube")->shownImage, warm), 0);

    // The "Bright" skin's grey is lighter.
    options->activeSkin = 1;
    tool->refresh();
    ASSERT_TRUE(waitForThumbs());
    EXPECT_TRUE(isFlat(itemFor("size8.cube")->image, 150));
    EXPECT_EQ(maxDifference(tool->items.at(0)->image, plain), 0);
}

TEST_F(LutTest, EntriesEnterTheStripWithThePlainPictureFirst)
{
    put("a.cube", lutfiles::warm());
    put("b.cube", lutfiles::warm());
    put("c.cube", lutfiles::warm());
    build();
    QSemaphore go;
    lutThumbWorker::setEntryHookForTests([&](int id) {
        if (id == -1)
            go.tryAcquire(1, 10000);
    });
    tool->toggleOpenLutSelector();
    // Made but not yet placed: hidden, outside the strip.
    EXPECT_TRUE(stripOrder().isEmpty());
    EXPECT_TRUE(itemFor("a.cube")->isHidden());
    ASSERT_TRUE(waitFor([&]() { return tool->itemsPlaced; }));
    const QImage plain = preLutImage();
    EXPECT_EQ(stripOrder(), QStringList({"a.cube", "b.cube", "c.cube"}));
    for (const char* path : {"a.cube", "b.cube", "c.cube"}) {
        lutItem* item = itemFor(path);
        EXPECT_FALSE(item->isHidden());
        ASSERT_NE(item->shownImage, nullptr);
        EXPECT_EQ(maxDifference(*item->shownImage, plain), 0) << path;
    }
    go.release();
    ASSERT_TRUE(waitForThumbs());
    for (const char* path : {"a.cube", "b.cube", "c.cube"})
        EXPECT_GT(maxDifference(*itemFor(path)->shownImage, plain), 10) << path;
}

TEST_F(LutTest, AStopKeepsTheThumbnailsMadeSoFar)
{
    for (const char* name : {"a.cube", "b.cube", "c.cube", "d.cube"})
        put(name, lutfiles::warm());
    build();
    // The program-wide stop arrives while the second LUT is made.
    lutThumbWorker::setEntryHookForTests([](int id) {
        if (id == 1)
            stopWorkersRequested = 1;
    });
    tool->toggleOpenLutSelector();
    ASSERT_TRUE(waitForThumbs());
    stopWorkersRequested = 0;
    const QImage plain = preLutImage();
    EXPECT_GT(maxDifference(*itemFor("a.cube")->shownImage, plain), 10);
    EXPECT_GT(maxDifference(*itemFor("b.cube")->shownImage, plain), 10);
    EXPECT_EQ(maxDifference(*itemFor("c.cube")->shownImage, plain), 0);
    EXPECT_EQ(maxDifference(*itemFor("d.cube")->shownImage, plain), 0);
    EXPECT_EQ(stripOrder().size(), 4);

    // While the program stops its workers no run starts and nothing is placed.
    stopWorkersRequested = 1;
    tool->refresh();
    EXPECT_EQ(tool->runningWorker(), nullptr);
    EXPECT_TRUE(stripOrder().isEmpty());
    EXPECT_EQ(tool->items.size(), 5);
    EXPECT_EQ(itemFor("a.cube")->shownWidth, 64);
    stopWorkersRequested = 0;
}

TEST_F(LutTest, ThumbnailsFitTheItem)
{
    build();
    options->scaleDPI = 1.0;
    lutItem item(project.get(), nullptr, 0, "B/x.cube");
    item.resize(item.width(), 108);
    struct case_t {
        QSize picture;
        QSize fitted;
    } cases[] = {
        {{150, 100}, {102, 68}}, // landscape: wider than 120 at full height, so height-limited
        {{100, 150}, {45, 68}},  // portrait
        {{80, 80}, {68, 68}},    // square: as high as the item allows
        {{300, 40}, {120, 16}},  // wide: width-limited
    };
    for (const case_t& c : cases) {
        QImage img(c.picture, QImage::Format_RGB32);
        img.fill(Qt::red);
        item.setImage(&img, 0, 0);
        EXPECT_EQ(item.thumbnail->size(), c.fitted) << c.picture.width() << "x" << c.picture.height();
        EXPECT_EQ(QSize(item.shownWidth, item.shownHeight), c.picture);
    }
    // A placeholder sizes the label like a picture but shows none.
    item.setImage(nullptr, 148, 111);
    EXPECT_EQ(item.shownImage, nullptr);
    EXPECT_EQ(item.thumbnail->size(), QSize(90, 68));
    item.repaint();
    EXPECT_TRUE(item.thumbnail->pixmap(Qt::ReturnByValue).isNull());
    // The name is the file's base name.
    EXPECT_EQ(item.nameLabel->text(), "x");
}

TEST_F(LutTest, WithoutPhotosThePlaceholdersStayAndNothingIsRead)
{
    put("a.cube", lutfiles::warm());
    project->photos.clear();
    // A copy nobody may read.
    std::free(project->displayBuffers[1]);
    project->displayBuffers[1] = nullptr;
    open();
    EXPECT_EQ(stripOrder(), QStringList({"a.cube"}));
    lutItem* item = itemFor("a.cube");
    EXPECT_EQ(item->shownImage, nullptr);
    EXPECT_EQ(QSize(item->shownWidth, item->shownHeight), QSize(148, 111));
    EXPECT_TRUE(tool->items.at(0)->image.isNull());
    tool->clearThumbs();
    EXPECT_EQ(QSize(item->shownWidth, item->shownHeight), QSize(148, 111));
}

TEST_F(LutTest, ClearThumbsBlanksToTheThumbnailLevelSize)
{
    put("a.cube", lutfiles::warm());
    open();
    tool->clearThumbs();
    for (lutItem* item : tool->items) {
        EXPECT_EQ(item->shownImage, nullptr);
        EXPECT_EQ(QSize(item->shownWidth, item->shownHeight), QSize(64, 48));
    }
}

TEST_F(LutTest, ParsedLutsAreKeptAcrossRebuildsUntilTheFileChanges)
{
    put("a.cube", lutfiles::warm());
    put("b.cube", lutfiles::warm());
    open();
    EXPECT_EQ(tool->cache.size(), 2);
    const lutTable_t before = itemFor("a.cube")->thumbnail->lut;
    tool->refresh();
    ASSERT_TRUE(waitForThumbs());
    EXPECT_EQ(itemFor("a.cube")->thumbnail->lut, before);
    // A changed file is read again; a removed one leaves the cache.
    put("a.cube", lutfiles::identity(9));
    QFile::remove(library + "/b.cube");
    tool->refresh();
    ASSERT_TRUE(waitForThumbs());
    EXPECT_NE(itemFor("a.cube")->thumbnail->lut, before);
    EXPECT_LE(maxDifference(itemFor("a.cube")->image, preLutImage()), 1);
    EXPECT_EQ(tool->cache.size(), 1);
}

TEST_F(LutTest, NamesWithMarkupShowAsTheyAre)
{
    const QString path = "Looks/a&b <i>x.cube";
    put(path, lutfiles::identity(9, "T <b>&</b>"));
    open();
    lutItem* item = itemFor(path);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(Qt::mightBeRichText(item->toolTip()));
    EXPECT_EQ(QTextDocumentFragment::fromHtml(item->toolTip()).toPlainText(), path);
    EXPECT_EQ(item->nameLabel->text(), "a&b <i>x");
    EXPECT_EQ(item->nameLabel->textFormat(), Qt::PlainText);
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_EQ(QTextDocumentFragment::fromHtml(panel->lutFrame->nameLabel->text()).toPlainText(),
              path + "\nT <b>&</b>");
    EXPECT_EQ(QTextDocumentFragment::fromHtml(panel->lutFrame->nameLabel->toolTip()).toPlainText(),
              library + "/" + path);
    EXPECT_EQ(histories().last(), "<font size='2'>3d LUT</font>: " + path.toHtmlEscaped());
}
