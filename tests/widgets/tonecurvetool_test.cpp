/*
 * Tests toneCurveTool, a tabbed editor with one toneCurveToolArea canvas for each of L, R, G and
 * B. Each canvas holds control points in 0..1 coordinates, a mode (0 for spline, 1 for linear) and
 * a modified flag, and it can fill a lookup table from its curve. The tests read and set the
 * canvas fields directly. They drive the canvases with real mouse and key events and record the
 * frame's curvesChangedLive, curvesChanged and changed(index, code) signals in order through
 * frameLog. The cases cover points, geometry, presets, resets, the histogram and the levels
 * backdrop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <vector>

#include "widget_options.h"
#include "widgets/tonecurvetool.h"

namespace {

void showTool(toneCurveTool& t, int width = 340)
{
    t.resize(width, width);
    t.show();
    // grab() forces layout and painting, so the geometry fields and the image are filled before
    // the tests read them.
    t.grab();
}

void moveTo(QWidget* w, QPoint pos)
{
    // The left button is held in the buttons state so the canvas treats the move as a drag.
    QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

QPoint drawn(const toneCurveToolArea* a, QPointF p)
{
    // Maps a curve point to a logical widget pixel, with x offset by the margin and y flipped so 0
    // is at the bottom. With a margin of 5 and an inner width of 95, x = 0.5 gives 5 + int(94*0.5
    // + 0.5) = 52.
    return QPoint(a->marginLogical + int((a->innerWidthLogical - 1) * p.x() + 0.5),
                  (a->innerHeightLogical - 1) - int((a->innerHeightLogical - 1) * p.y() + 0.5));
}

// Signals of the frame as text, in the order they came.
struct frameLog {
    QStringList lines;
    // Lines are appended as the signals come, so the tests can compare both the order and the
    // codes.
    explicit frameLog(toneCurveTool& t)
    {
        QObject::connect(&t, &toneCurveTool::curvesChanged, [this](int i) { lines << QString("curves %1").arg(i); });
        QObject::connect(&t, &toneCurveTool::curvesChangedLive, [this](int i) { lines << QString("live %1").arg(i); });
        QObject::connect(&t, &toneCurveTool::changed,
                         [this](int i, int r) { lines << QString("changed %1 %2").arg(i).arg(r); });
    }
};

} // namespace

TEST(ToneCurveTool, FreshEditorIsFourIdentityCurves)
{
    scopedWidgetOptions opts;
    toneCurveTool t;
    showTool(t);
    EXPECT_EQ(t.tabs->tabPosition(), QTabWidget::East);
    const char* captions[4] = {"L", "R", "G", "B"};
    std::vector<uint16_t> table(65536);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t.tabs->tabText(i), captions[i]);
        EXPECT_EQ(t.areas[i]->points, QList<QPointF>({QPointF(0, 0), QPointF(1, 1)}));
        EXPECT_EQ(t.areas[i]->mode, 0);
        // An identity curve fills a 65536-entry table with entry j equal to j. Every 97th entry
        // and the last are sampled.
        t.areas[i]->getCurveTable(table.data(), 65536, 65536);
        for (int j = 0; j < 65536; j += 97)
            ASSERT_EQ(table[j], j);
        EXPECT_EQ(table[65535], 65535);
    }
    EXPECT_TRUE(t.splineButton->isChecked());
    EXPECT_FALSE(t.linearButton->isChecked());

    // The L canvas shows another channel's curve only once it is modified.
    toneCurveToolArea* L = t.areas[0];
    // Redrawing the unmodified R canvas leaves L's image unchanged. Only after R is given a flat
    // curve at 0.5 does a pixel on L's middle row change.
    const QImage before = L->image.copy();
    t.areas[1]->redraw(false);
    L->redraw(false);
    EXPECT_EQ(L->image, before);
    ASSERT_TRUE(t.setCurvePoints(1, {QPointF(0, 0.5), QPointF(1, 0.5)}));
    L->redraw(false);
    const int y = int((L->innerHeightDevice - 1) * 0.5);
    const int x = L->marginDevice + L->innerWidthDevice / 4;
    EXPECT_NE(L->image.pixel(x, y), before.pixel(x, y));
}

TEST(ToneCurveTool, GeometryAtPixelRatios)
{
    // A 100-pixel side gives a margin of 5, while 101 gives 4.
    EXPECT_EQ(toneCurveToolArea::marginFor(100), 5);
    EXPECT_EQ(toneCurveToolArea::marginFor(101), 4);
    for (double ratio : {1.0, 2.0}) {
        scopedWidgetOptions opts(2, 0, ratio);
        toneCurveToolArea a(0);
        a.resize(100, 100);
        a.show();
        a.grab();
        EXPECT_EQ(a.height(), a.width());
        EXPECT_EQ(a.innerWidthLogical, 95);
        // The image is in device pixels, while the inner width stays 95 logical pixels. The curve
        // holds one sample per logical column plus one.
        EXPECT_EQ(a.image.width(), int(ratio * a.width()));
        EXPECT_EQ(a.innerWidthDevice % 2, 1);
        EXPECT_EQ(int(a.curve.size()), a.innerWidthLogical + 1);
    }
}

TEST(ToneCurveTool, MouseAddsDeletesAndDrags)
{
    scopedWidgetOptions opts;
    toneCurveTool t;
    showTool(t);
    toneCurveToolArea* a = t.areas[0];
    const int m = a->marginLogical;

    // 29 clicks on empty canvas make 31 points; the 30th click adds nothing.
    for (int k = 1; k <= 30; ++k)
        QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(m + 8 * k, 12));
    EXPECT_EQ(a->points.size(), 31);

    // Margin clicks land on the edges.
    a->resetCurve();
    a->redraw(true);
    // x = 1 lies in the margin, so the new point is placed at x = 0.
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(1, a->innerHeightLogical / 2));
    EXPECT_EQ(a->points.size(), 3);
    EXPECT_EQ(a->points[0].x(), 0.0);
    a->resetCurve();
    a->redraw(true);
    // The bottom row maps to y = 0.
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(a->width() / 2, a->height() - 1));
    ASSERT_EQ(a->points.size(), 3);
    EXPECT_EQ(a->points[1].y(), 0.0);

    // A right click on a two-point curve deletes nothing, yet reports a move.
    a->resetCurve();
    a->redraw(true);
    frameLog log(t);
    // End points are not deleted, yet code 2, which the drag below also reports, is still emitted.
    QTest::mouseClick(a, Qt::RightButton, {}, drawn(a, QPointF(0, 0)));
    EXPECT_EQ(a->points.size(), 2);
    EXPECT_EQ(log.lines, QStringList({"changed 0 2"}));

    // Dragging past a neighbour re-sorts and keeps the dragged point.
    ASSERT_TRUE(t.setCurvePoints(0, {QPointF(0, 0), QPointF(0.3, 0.3), QPointF(0.6, 0.6), QPointF(1, 1)}));
    log.lines.clear();
    QTest::mousePress(a, Qt::LeftButton, {}, drawn(a, QPointF(0.3, 0.3)));
    // Pressing on a point makes it the dragged index.
    ASSERT_EQ(a->dragged, 1);
    moveTo(a, drawn(a, QPointF(0.8, 0.3)));
    // Moving past the 0.6 neighbour re-sorts the points, and the dragged index follows its point
    // to 2; the neighbour is left exactly at 0.6 at index 1.
    EXPECT_EQ(a->dragged, 2);
    EXPECT_NEAR(a->points[2].x(), 0.8, 0.01);
    EXPECT_NEAR(a->points[1].x(), 0.6, 1e-12);
    QTest::mouseRelease(a, Qt::LeftButton, {}, drawn(a, QPointF(0.8, 0.3)));
    // The release emits the live signal, then the final one, then changed with code 2.
    EXPECT_EQ(log.lines, QStringList({"live 0", "curves 0", "changed 0 2"}));
    EXPECT_TRUE(a->modified);
}

TEST(ToneCurveTool, RefusedListsChangeNothing)
{
    scopedWidgetOptions opts;
    toneCurveTool t;
    QList<QPointF> many;
    for (int i = 0; i < 33; ++i)
        many.append(QPointF(i / 32.0, i / 32.0));
    // The lists tried are 33 points, a point with y above 1, and a single point. Each is refused
    // whole, leaving two unmodified points.
    for (const auto& list : {many, QList<QPointF>{QPointF(0, 0), QPointF(0.5, 1.2), QPointF(1, 1)},
                             QList<QPointF>{QPointF(0.5, 0.5)}}) {
        EXPECT_FALSE(t.setCurvePoints(2, list));
        EXPECT_EQ(t.areas[2]->points.size(), 2);
        EXPECT_FALSE(t.areas[2]->modified);
    }
}

TEST(ToneCurveTool, PresetsAndFrameSignals)
{
    scopedWidgetOptions opts;
    toneCurveTool t;
    showTool(t);
    EXPECT_EQ(t.presetMenu->property("popup").toString(), "true");
    const QStringList subs = {"Whole range", "Shadows", "Highlights"};
    // There are twelve actions in three submenus of four: j/4 picks the submenu and j%4 picks the
    // strength.
    for (int j = 0; j < 12; ++j) {
        auto* menu = qobject_cast<QMenu*>(t.presetActions[j]->parent());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->title(), subs[j / 4]);
        EXPECT_EQ(menu->property("popup").toString(), "true");
        EXPECT_EQ(t.presetActions[j]->text(), QString("Contrast ") + QStringList({"++", "+", "-", "--"})[j % 4]);
    }

    t.tabs->setCurrentIndex(2);
    t.linearButton->click();
    EXPECT_EQ(t.areas[2]->mode, 1);
    frameLog log(t);
    t.presetActions[8]->trigger(); // Highlights, Contrast ++
    // A preset switches a linear curve back to spline and checks the spline button.
    EXPECT_EQ(t.areas[2]->mode, 0);
    EXPECT_TRUE(t.splineButton->isChecked());
    EXPECT_EQ(t.areas[2]->points, QList<QPointF>({QPointF(0, 0), QPointF(0.505, 0.56), QPointF(0.679, 0.81),
                                                   QPointF(0.815, 0.94), QPointF(1, 1)}));
    // A preset reports code 6, with no live signal.
    EXPECT_EQ(log.lines, QStringList({"curves 2", "changed 2 6"}));

    log.lines.clear();
    t.splineButton->click(); // no real change still reports
    t.resetCurrentCurve();
    t.resetAllCurves();
    // Reset of the current curve reports 4, and reset of all curves reports index -1 with code 5.
    EXPECT_EQ(log.lines, QStringList({"curves 2", "changed 2 3", "curves 2", "changed 2 4", "curves -1",
                                      "changed -1 5"}));
    log.lines.clear();
    // With true, the resets emit nothing, and modified is cleared.
    t.resetCurve(1, true);
    t.resetAllCurves(true);
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_FALSE(t.areas[2]->modified);
}

TEST(ToneCurveTool, KeysWalkAndNudgePoints)
{
    scopedWidgetOptions opts;
    toneCurveTool t;
    showTool(t);
    toneCurveToolArea* a = t.areas[0];
    ASSERT_TRUE(t.setCurvePoints(0, {QPointF(0, 0), QPointF(0.5, 0.5), QPointF(1, 1)}));
    a->modified = false;
    a->current = 0;
    QSignalSpy curve(a, &toneCurveToolArea::curveChanged), changed(a, &toneCurveToolArea::changed);
    // Minus at the first point stays there, and three Plus presses stop at the last point, index
    // 2.
    QTest::keyClick(a, Qt::Key_Minus);
    EXPECT_EQ(a->current, 0);
    QTest::keyClick(a, Qt::Key_Plus);
    QTest::keyClick(a, Qt::Key_Plus);
    QTest::keyClick(a, Qt::Key_Plus);
    EXPECT_EQ(a->current, 2);
    QTest::keyClick(a, Qt::Key_Up); // clamped at 1
    EXPECT_EQ(a->points[2].y(), 1.0);
    QTest::keyClick(a, Qt::Key_Left);
    // Left moves x by one widget pixel in curve units, 1/width.
    EXPECT_NEAR(a->points[2].x(), 1.0 - 1.0 / a->width(), 1e-12);
    // Auto-repeat presses report a change each, but only the real release a move.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(a, &repeat);
    QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(a, &repeatUp);
    // curveChanged came from the Up, Left and repeated Down presses; the Up press counts even
    // though clamping left y at 1. changed came only from the two non-repeat releases, and
    // modified stayed false after these key moves.
    EXPECT_EQ(curve.count(), 3);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(a->modified);
}

TEST(ToneCurveTool, HistogramColumnsAndLevelsBackdrop)
{
    scopedWidgetOptions opts;
    toneCurveToolArea a(1);
    a.resize(100, 100);
    a.show();
    a.grab();
    ASSERT_EQ(a.innerWidthDevice, 95);
    // One bin at a = 1.5 splits evenly over columns 1 and 2.
    std::vector<uint32_t> bins(190, 0);
    bins[3] = 100;
    a.setHistogram(bins.data(), 190, true);
    // Columns 1 and 2 reach the full height of 95, while the spill into columns 0 and 3 gives 28
    // and 23.
    EXPECT_EQ(a.histColumns[0], 95 * 12 / 40);
    EXPECT_EQ(a.histColumns[1], 95);
    EXPECT_EQ(a.histColumns[2], 95);
    EXPECT_EQ(a.histColumns[3], 95 * 10 / 40);
    EXPECT_EQ(a.histColumns[4], 0);
    std::fill(bins.begin(), bins.end(), 0);
    // Empty bins give all-zero columns.
    a.setHistogram(bins.data(), 190, true);
    for (int c : a.histColumns)
        ASSERT_EQ(c, 0);

    a.blackPoint = 0.2;
    a.whitePoint = 0.8;
    a.redraw(false);
    const int row = 3, iw = a.innerWidthDevice, md = a.marginDevice;
    auto green = [&](double frac) { return qGreen(a.image.pixel(md + int(frac * iw), row)); };
    // Outside the black and white points, green is 128*0.7 = 89; inside, it is 128.
    EXPECT_EQ(green(0.1), int(128 * 0.7));
    EXPECT_EQ(green(0.5), 128);
    EXPECT_EQ(green(0.9), int(128 * 0.7));
    EXPECT_EQ(qRed(a.image.pixel(md + iw / 2, row)), 128 + 16); // the R canvas tint
    // The ramp row lies below the inner area; it is black at the black point and white just past
    // the white point.
    const int rampRow = a.innerHeightDevice + 2;
    EXPECT_EQ(qRed(a.image.pixel(md + int(0.2 * iw), rampRow)), 0);
    EXPECT_EQ(qRed(a.image.pixel(md + int(0.8 * iw) + 1, rampRow)), 255);
    EXPECT_EQ(qAlpha(a.image.pixel(1, a.heightDevice - 1)), 0); // the corner

    a.blackPoint = a.whitePoint = 0.5; // no division by zero
    a.redraw(false);
    // Equal black and white points still give white at the right end of the ramp.
    EXPECT_EQ(qRed(a.image.pixel(md + iw - 1, rampRow)), 255);
}
