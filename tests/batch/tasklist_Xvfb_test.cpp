// The task column under the program's style sheet: a selected task draws its
// green stripe at the left edge, the others stay grey. The screenshot
// /tmp/brivalo-tasklist.png is for a developer to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QScrollArea>
#include <QTest>

#include <memory>

#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "common/gui_wait.h"
#include "common/options_fixture.h"
#include "widgets/stylesheet.h"

namespace {

// Each test runs under the program's first style sheet, read from the resource and passed through
// adaptStyleSheet; the fixture fails at once if the resource cannot be opened.
class taskListXvfb : public globalOptionsTest {
protected:
    void SetUp() override
    {
        globalOptionsTest::SetUp();
        QFile f(":/resources/style1-qt513.css");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The application's sheet from before is kept so TearDown can put it back; without that,
        // later tests in the same process would draw under this sheet.
        savedStyle = qApp->styleSheet();
        qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
    }
    void TearDown() override
    {
        qApp->setStyleSheet(savedStyle);
        globalOptionsTest::TearDown();
    }
    QString savedStyle;
};

} // namespace

TEST_F(taskListXvfb, SelectedTaskDrawsItsStripe)
{
    QScrollArea area;
    // The list has no parent here; area.setWidget below takes it over, and each task item goes
    // into the list through addItem.
    auto* list = new listContainer(true);
    const QList<QList<batchTaskItemCore_t>> photos = {
        {{"/photos/beach_1.jpg"}, {"/photos/beach_2.jpg"}, {"/photos/beach_3.jpg"}},
        {{"/photos/hall.cr2", {}, 3}, {"/photos/hall_b.cr2"}},
        {{"/photos/tower.jpg"}},
    };
    const QStringList names = {"Beach", "Hall", "Tower"};
    QList<batchTaskItem*> items;
    for (int i = 0; i < photos.size(); i++) {
        items.append(new batchTaskItem(nullptr, i, photos[i], "", names[i], 0, 60));
        list->addItem(items.last());
    }
    items[1]->setDarkFrame("/frames/dark.tif");
    QImage thumb(90, 60, QImage::Format_RGB32);
    thumb.fill(QColor(200, 140, 60));
    // Only the first task gets a thumbnail, so the stripe check covers a task with a picture and
    // two without.
    items[0]->setThumbnail(0, 0, &thumb, 120, 60);
    area.setWidget(list);
    area.setWidgetResizable(true);
    area.resize(700, 420);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area, testutil::windowWaitMs));
    // A plain select of task 0 followed by a Control select of task 2 leaves tasks 0 and 2
    // selected and task 1 not, which is what the selected flag in the loop expects.
    list->selectItem(0, Qt::NoModifier);
    list->selectItem(2, Qt::ControlModifier);
    // Pending events are handled so the selection has repainted before anything is grabbed.
    QCoreApplication::processEvents();
    area.grab().save("/tmp/brivalo-tasklist.png");

    for (int i = 0; i < items.size(); i++) {
        const QImage shot = items[i]->grab().toImage();
        // Four pixels in from the left edge, at half height, lies in the stripe; six pixels in
        // from the right edge lies in the task's grey body.
        const QColor edge = shot.pixelColor(4, shot.height() / 2);
        const QColor middle = shot.pixelColor(shot.width() - 6, shot.height() / 2);
        const bool selected = i != 1;
        // The stripe counts as green only when green beats red by more than 60; a grey pixel has
        // near-equal channels and fails that test.
        EXPECT_EQ(edge.green() > edge.red() + 60, selected) << i << " " << qPrintable(edge.name());
        // Selected or not, the body stays grey: red and green within 20 of each other.
        EXPECT_LT(qAbs(middle.red() - middle.green()), 20) << i << " " << qPrintable(middle.name());
    }
}
