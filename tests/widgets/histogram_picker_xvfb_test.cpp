// Screenshots of the histogram tool (both forms, log and linear), the
// tone-curve editor, the selective-curve editor in its three modes and the colour picker at pixel
// ratios 1 and 2, for a developer to look at: /tmp/brivalo-histogram-*.png,
// /tmp/brivalo-tonecurve-*.png, /tmp/brivalo-selective-*.png and /tmp/brivalo-picker-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

#include "qt_test_shim.h"
#include "widget_options.h"
#include "widgets/colorpicker.h"
#include "widgets/histogramtool.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/stylesheet.h"
#include "widgets/tonecurvetool.h"

namespace {

// Same loading as in the gallery test; a failed open ends only this helper.
void applyStyle()
{
    QFile f(":/resources/style1-qt513.css");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
}

// Three offset bell curves and their mean as luminance.
std::vector<uint32_t> bell(double centre, double width)
{
    // 4096 bins of 100000 × exp(−((x − centre) / width)²) plus 50, so every bin holds at least 50;
    // for centre 0.45, bin 1843 gets about 100050.
    std::vector<uint32_t> h(4096);
    for (int i = 0; i < 4096; ++i)
        h[i] = uint32_t(100000 * std::exp(-std::pow((i / 4096.0 - centre) / width, 2)) + 50);
    return h;
}

} // namespace

TEST(HistogramXvfb, FormsScalesAndRatios)
{
    // The tools store raw pointers into these vectors, so the vectors must outlive every tool
    // built in the loops below.
    std::vector<uint32_t> ch[4] = {bell(0.45, 0.2), bell(0.35, 0.15), bell(0.5, 0.2), bell(0.65, 0.12)};
    for (double ratio : {1.0, 2.0}) {
        scopedWidgetOptions opts(2, 0, ratio);
        applyStyle();
        for (int linear = 0; linear < 2; ++linear) {
            QWidget w;
            auto* v = new QVBoxLayout(&w);
            histogramTool full(false), display(true);
            v->addWidget(&full);
            v->addWidget(&display);
            for (histogramTool* t : {&full, &display}) {
                for (int c = 0; c < 4; ++c)
                    t->area->histograms[c] = ch[c].data();
                t->area->binCount = 4096;
                // The linear pass uses 0 and the log pass 1, matching the name in the saved file.
                t->area->verticalScale = linear ? 0 : 1;
            }
            // Points and sample are set only on the full form.
            full.area->setPoints(0, 0.1, 0.85);
            full.area->sample = rgblDouble_t{0.5, 0.5, 0.5, 0.5};
            w.resize(360, 10);
            w.show();
            ASSERT_TRUE(qtest::qWaitForWindowExposed(&w));
            qtest::drainEvents();
            const QImage shot = w.grab().toImage();
            EXPECT_TRUE(shot.save(QStringLiteral("/tmp/brivalo-histogram-%1-%2.png")
                                      .arg(linear ? "linear" : "log")
                                      .arg(int(ratio))));
            // The full form keeps its canvas at 0.4 of its width.
            EXPECT_EQ(full.area->height(), int(0.4 * full.area->width()));
            // Both tools are detached from w before the loop body ends, so each pass starts with a
            // fresh container.
            v->removeWidget(&full);
            v->removeWidget(&display);
            full.setParent(nullptr);
            display.setParent(nullptr);
        }
    }
    qApp->setStyleSheet(QString());
}

TEST(HistogramXvfb, ColourPicker)
{
    for (double ratio : {1.0, 2.0}) {
        scopedWidgetOptions opts(2, 0, ratio);
        applyStyle();
        colorPicker picker(nullptr, QColor(200, 120, 40));
        picker.show();
        ASSERT_TRUE(qtest::qWaitForWindowExposed(&picker));
        qtest::drainEvents();
        EXPECT_TRUE(picker.grab().toImage().save(QStringLiteral("/tmp/brivalo-picker-%1.png").arg(int(ratio))));
    }
    qApp->setStyleSheet(QString());
}

TEST(HistogramXvfb, SelectiveCurveModes)
{
    // One knee list per mode; the third list's first values are written as fractions of 360, such
    // as 160 / 360 ≈ 0.444.
    const QList<selKneePoints_t> lists[3] = {
        {{0.0, 0.3, 1.0}, {0.33, 0.7, 1.0}, {0.6, 0.2, 1.5}},
        {{0.2, 0.8, 2.0}, {0.7, 0.1, 2.0}},
        {{160 / 360.0, 0.0, 1.0}, {180 / 360.0, 0.0, 1.0}, {300 / 360.0, 0.0, 1.0}, {330 / 360.0, 0.0, 1.0}}};
    for (double ratio : {1.0, 2.0}) {
        scopedWidgetOptions opts(2, 0, ratio);
        applyStyle();
        for (int mode = 0; mode < 3; ++mode) {
            selectiveCurveTool t(mode);
            // Stops this test if the tool refuses a list, since the screenshot would then show
            // something else.
            ASSERT_TRUE(t.setKneePoints(lists[mode]));
            t.setSampleValue(true, rgblDouble_t{0.2, 0.6, 0.9, 0.5});
            t.resize(360, 10);
            t.show();
            ASSERT_TRUE(qtest::qWaitForWindowExposed(&t));
            qtest::drainEvents();
            EXPECT_TRUE(t.grab().toImage().save(
                QStringLiteral("/tmp/brivalo-selective-%1-%2.png").arg(mode).arg(int(ratio))));
        }
    }
    qApp->setStyleSheet(QString());
}

TEST(HistogramXvfb, ToneCurveEditor)
{
    std::vector<uint32_t> lum = bell(0.4, 0.25);
    for (double ratio : {1.0, 2.0}) {
        scopedWidgetOptions opts(2, 0, ratio);
        applyStyle();
        toneCurveTool t;
        t.areas[0]->setHistogram(lum.data(), 4096, false);
        t.presetActTriggered(4);
        ASSERT_TRUE(t.setCurvePoints(3, {QPointF(0, 0.1), QPointF(0.6, 0.5), QPointF(1, 0.9)}));
        t.setWBpoints(0.15, 0.85);
        t.resize(330, 300);
        t.show();
        ASSERT_TRUE(qtest::qWaitForWindowExposed(&t));
        qtest::drainEvents();
        // Focus and the current index are set after the window is shown; redraw(false) and the
        // drain then repaint the area before the grab.
        t.areas[0]->setFocus();
        t.areas[0]->current = 2;
        t.areas[0]->redraw(false);
        qtest::drainEvents();
        EXPECT_TRUE(t.grab().toImage().save(QStringLiteral("/tmp/brivalo-tonecurve-%1.png").arg(int(ratio))));
    }
    // Clears the application-wide sheet so later tests start without it.
    qApp->setStyleSheet(QString());
}
