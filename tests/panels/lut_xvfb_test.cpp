// Screenshots of the LUT library under the program's style sheet, for a
// developer to look at: /tmp/brivalo-lut-<strip|folded|panel|import>.png (the
// strip with four thumbnails and the selected entry's green band above the
// options row, the folded bar, the panel's frame, the import dialog).
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

#include "panels/lut_fixture.h"
#include "common/gui_wait.h"
#include "widgets/stylesheet.h"

TEST_F(LutTest, LibraryScreenshotsXvfb)
{
    // Grabbing real windows needs an X display, so other platform plugins skip the test.
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    QFile css(":/resources/style1-qt513.css");
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(css.readAll())));

    // A larger picture than the fixture's: a sky, a sun and a field.
    makeImageProject(1200, 800);
    project->photos.append(imageInfo_t());
    for (int layer = 0; layer < 3; ++layer) {
        setNeutralTmSettings(record(layer));
        precalculateTmSettings(project.get(), record(layer));
    }
    const int w = smallW(), h = smallH();
    fillPreLut([w, h](int x, int y, uint8_t* p) {
        const double u = x / double(w), v = y / double(h);
        // A sun blob centred at 70% across and 30% down. At the centre it adds its full weight;
        // 0.2 away it falls to exp(-2.4), about 0.09.
        const double sun = std::exp(-(std::pow(u - 0.7, 2) + std::pow(v - 0.3, 2)) * 60);
        // The top 60% is a sky brightening downwards; the rest is a field whose red rises to the
        // right.
        if (v < 0.6) {
            p[0] = uint8_t(std::min(255.0, 90 + 80 * v + 160 * sun));
            p[1] = uint8_t(std::min(255.0, 140 + 60 * v + 120 * sun));
            p[2] = uint8_t(std::min(255.0, 210 - 40 * v + 40 * sun));
        } else {
            p[0] = uint8_t(60 + 60 * u);
            p[1] = uint8_t(110 + 40 * (1 - v));
            p[2] = uint8_t(40);
        }
    });
    put("cool.cube", lutfiles::cube(17, [](double r, double g, double b, double* o) {
            o[0] = r * 0.8;
            o[1] = g * 0.95;
            // Blue is clamped at 1, since 1.15·b + 0.05 passes 1 once b is above about 0.83.
            o[2] = std::min(1.0, b * 1.15 + 0.05);
        }, "Cool"));
    put("Film/faded film.cube", lutfiles::cube(17, [](double r, double g, double b, double* o) {
            o[0] = 0.12 + r * 0.76;
            o[1] = 0.1 + g * 0.75;
            o[2] = 0.14 + b * 0.7;
        }, "Faded film"));
    put("Film/mono.cube", lutfiles::cube(17, [](double r, double g, double b, double* o) {
            o[0] = o[1] = o[2] = 0.3 * r + 0.59 * g + 0.11 * b;
        }, "Mono"));
    put("warm.cube", lutfiles::warm(17));

    build();
    QWidget frame;
    // The fixture owns the browser and the panel: taken back before the frame goes.
    struct giveBack_t {
        QWidget* a;
        QWidget* b;
        ~giveBack_t()
        {
            a->setParent(nullptr);
            b->setParent(nullptr);
        }
    } giveBack{tool.get(), panel.get()};
    auto* row = new QHBoxLayout(&frame);
    auto* column = new QVBoxLayout();
    auto* view = new QLabel();
    view->setMinimumSize(900, 300);
    view->setStyleSheet("QLabel { background-color: #202020; }");
    column->addWidget(view);
    column->addWidget(tool.get());
    row->addLayout(column, 1);
    auto* side = new QVBoxLayout();
    side->addWidget(panel.get());
    side->addStretch();
    row->addLayout(side);
    panel->setFixedWidth(380);
    frame.resize(1400, 600);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame, testutil::windowWaitMs));

    // Opens the browser through the panel's button, which fills the strip; the wait lets every
    // thumbnail finish before the entry is clicked.
    panel->lutFrame->openButton->click();
    ASSERT_TRUE(waitForThumbs());
    QTest::mouseClick(itemFor("Film/faded film.cube"), Qt::LeftButton);
    ASSERT_TRUE(waitForThumbs());
    QCoreApplication::processEvents();
    EXPECT_EQ(stripOrder(), QStringList({"cool.cube", "Film/faded film.cube", "Film/mono.cube", "warm.cube"}));
    EXPECT_EQ(panel->lutFrame->nameLabel->text(), "Film/faded film.cube<br>Faded film");
    // Each LUT's own thumbnail: the warm one is redder than the plain picture.
    const QImage plain = tool->items.at(0)->image;
    const QImage warm = itemFor("warm.cube")->image;
    ASSERT_FALSE(warm.isNull());
    // The point at one tenth of each side lies in the sky, where the warm LUT must raise red.
    EXPECT_GT(qRed(warm.pixel(w / 10, h / 10)), qRed(plain.pixel(w / 10, h / 10)));

    ASSERT_TRUE(frame.grab().save("/tmp/brivalo-lut-strip.png"));
    ASSERT_TRUE(panel->grab().save("/tmp/brivalo-lut-panel.png"));
    // Fold for the bar's screenshot, then unfold so the browser ends as it started.
    tool->toggleFold();
    QCoreApplication::processEvents();
    ASSERT_TRUE(tool->grab().save("/tmp/brivalo-lut-folded.png"));
    tool->toggleFold();

    // Deleting any old file first means the check after the click proves the grab during the modal
    // dialog wrote a new one.
    QFile::remove("/tmp/brivalo-lut-import.png");
    whenModal([](QWidget* w) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w, testutil::windowWaitMs));
        QCoreApplication::processEvents();
        w->grab().save("/tmp/brivalo-lut-import.png");
        // Closing from inside the callback ends the modal dialog, so the Import click returns.
        static_cast<lutImport*>(w)->closeButton->click();
    });
    tool->importButton->click();
    EXPECT_TRUE(QFile::exists("/tmp/brivalo-lut-import.png"));
    tool->toggleOpenLutSelector();
}
