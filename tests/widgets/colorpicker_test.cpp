/*
 * Tests the colour picker dialog and its two-part colour sample with Google Test and Qt's test
 * tools. Each test builds a colorPicker or colorSample under a scopedWidgetOptions guard. It then
 * drives the widget through setters, synthesized mouse presses and key presses, and checks slider
 * values, the hue held by the square and the strip, emitted signals and grabbed pixels. A small
 * Little CMS helper builds a pair of opposite transforms between sRGB and a linear-gamma RGB
 * profile. This lets the sample's display path be compared with a conversion computed directly.
 */
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <lcms2.h>

#include "common/dialog_keys.h"
#include "common/gui_wait.h"
#include "widget_options.h"
#include "widgets/colorpicker.h"
#include "widgets/slider.h"

namespace {

// Owns two profiles and the two 8-bit RGB transforms between them; the destructor deletes the
// transforms before closing the profiles they were built from.
struct lcmsPair {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE linear = nullptr;
    cmsHTRANSFORM toLinear = nullptr; // stands in for the display transform
    cmsHTRANSFORM fromLinear = nullptr;
    lcmsPair()
    {
        cmsCIExyY d65{0.3127, 0.3290, 1.0};
        // The white point and primaries are those of sRGB, so the linear profile differs from sRGB
        // only in its tone curve.
        cmsCIExyYTRIPLE prim{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        // A gamma of 1.0 is an identity curve, shared by all three channels; the profile keeps its
        // own copy, so the curve can be freed right after.
        cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
        cmsToneCurve* curves[3] = {g, g, g};
        linear = cmsCreateRGBProfile(&d65, &prim, curves);
        cmsFreeToneCurve(g);
        toLinear = cmsCreateTransform(srgb, TYPE_RGB_8, linear, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
        fromLinear = cmsCreateTransform(linear, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    }
    ~lcmsPair()
    {
        cmsDeleteTransform(toLinear);
        cmsDeleteTransform(fromLinear);
        cmsCloseProfile(srgb);
        cmsCloseProfile(linear);
    }
    // Packs the colour's 8-bit channels into one pixel and transforms it in place; alpha is
    // dropped, so the result is always opaque.
    QColor convert(cmsHTRANSFORM t, QColor c) const
    {
        uint8_t px[3] = {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
        cmsDoTransform(t, px, px, 1);
        return QColor(px[0], px[1], px[2]);
    }
};

// Reads from the grabbed image, whose coordinates are device pixels rather than logical widget
// pixels when the pixel ratio is above 1.
QColor pixelAt(QWidget* w, int x, int y)
{
    return QColor(w->grab().toImage().pixel(x, y));
}

} // namespace

// The layout from a grey, and "Ok": a click after a refused number stops
// with the text marked in its field, as in every dialog; a number confirmed
// with Return is taken by the next Return.
TEST(ColorPicker, LayoutGreyStartAndOk)
{
    scopedWidgetOptions opts;
    colorPicker picker(nullptr, QColor(128, 128, 128));
    EXPECT_EQ(picker.windowTitle(), "Select color");
    EXPECT_EQ(picker.hsv->sv->size(), QSize(256, 256));
    EXPECT_EQ(picker.hsv->h->size(), QSize(23, 256));
    // A grey has no hue: the strip marker sits on the top row.
    EXPECT_EQ(picker.hsv->sv->hue, -1.0);
    EXPECT_EQ(picker.hsv->h->hue, -1.0);
    // The marker draws black at column 1 of row 0, while row 100 shows strip colour, which shows
    // the marker sits on the top row.
    QImage strip = picker.hsv->h->grab().toImage();
    EXPECT_EQ(QColor(strip.pixel(1, 0)), QColor(0, 0, 0));
    EXPECT_NE(QColor(strip.pixel(1, 100)), QColor(0, 0, 0));
    auto* ok = picker.findChild<QPushButton*>("okButton");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "Ok");
    EXPECT_EQ(ok->styleSheet(), "QWidget { font: bold; }");
    EXPECT_EQ(picker.redSlider->value(), 128.0);

    picker.show();
    // Typed keys reach only the active window, so the test waits for activation before typing.
    QApplication::setActiveWindow(&picker);
    ASSERT_TRUE(testutil::waitFor([&picker]() { return picker.isActiveWindow(); }, testutil::windowWaitMs));
    // "1 5" is not a number, so the Ok click is refused: the dialog stays open, the field keeps
    // the text selected and red stays 128.
    testutil::typeIntoSlider(picker.redSlider, "1 5");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(picker.isVisible());
    QDoubleSpinBox* field = picker.redSlider->spinBox;
    EXPECT_TRUE(field->isVisible());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), "1 5");
    EXPECT_EQ(field->findChild<QLineEdit*>()->selectedText(), "1 5");
    EXPECT_EQ(picker.redSlider->value(), 128.0);

    // The first Return confirms 40 inside the green field and goes no further; only the second
    // Return reaches Ok and accepts.
    testutil::typeIntoSlider(picker.greenSlider, "40");
    testutil::pressKey(Qt::Key_Return);
    EXPECT_TRUE(picker.isVisible());
    testutil::pressKey(Qt::Key_Return);
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    EXPECT_EQ(picker.redSlider->value(), 128.0);
    EXPECT_EQ(picker.greenSlider->value(), 40.0);
    // Red keeps 128 because the refused text was dropped, green takes 40 and blue is unchanged,
    // giving (128, 40, 128) in the left half.
    EXPECT_EQ(picker.sample->getColor(false, false), QColor(128, 40, 128));
}

TEST(ColorPicker, SquareRendersSaturationRightValueUp)
{
    scopedWidgetOptions opts;
    colorPicker picker(nullptr, QColor(255, 0, 0));
    svEditor* sv = picker.hsv->sv;
    sv->hovered = false;
    // Top right: full red; bottom row: black; left column: greys.
    QColor topRight = pixelAt(sv, 254, 0);
    EXPECT_GT(topRight.red(), 240);
    EXPECT_LT(topRight.green(), 10);
    EXPECT_LT(pixelAt(sv, 100, 255).value(), 2);
    QColor left = pixelAt(sv, 0, 100);
    EXPECT_EQ(left.red(), left.green());
    EXPECT_EQ(left.green(), left.blue());
}

TEST(ColorPicker, SlidersAndSquareUpdateEachOtherWithoutEchoes)
{
    scopedWidgetOptions opts;
    const QColor start(10, 200, 30);
    colorPicker picker(nullptr, start);
    QSignalSpy changed(&picker, &colorPicker::changed);
    QSignalSpy sliderSignals(picker.redSlider, &slider::valueChanged);

    // A slider edit moves the square and the strip, but no changed().
    picker.redSlider->setValue(250);
    // Cleared so the count below holds only signals caused by the square press.
    sliderSignals.clear();
    EXPECT_EQ(changed.count(), 0);
    QColor fromSliders(250, 200, 30);
    // For (250, 200, 30) the maximum is red, so hue = 60 × (200 − 30) / 220 ≈ 46.4°, and hsvHueF
    // gives 46.4 / 360 ≈ 0.129.
    EXPECT_NEAR(picker.hsv->sv->hue, fromSliders.hsvHueF(), 1e-9);
    EXPECT_NEAR(picker.hsv->h->hue, fromSliders.hsvHueF(), 1e-9);
    EXPECT_EQ(picker.sample->getColor(false, false), fromSliders);

    // A press in the square sets the sliders silently and emits changed(c).
    QTest::mousePress(picker.hsv->sv, Qt::LeftButton, {}, QPoint(255, 0));
    QTest::mouseRelease(picker.hsv->sv, Qt::LeftButton, {}, QPoint(255, 0));
    ASSERT_EQ(changed.count(), 1);
    const QColor c = changed.at(0).at(0).value<QColor>();
    EXPECT_EQ(sliderSignals.count(), 0);
    EXPECT_EQ(int(picker.redSlider->value()), c.red());
    EXPECT_EQ(int(picker.greenSlider->value()), c.green());
    EXPECT_EQ(c.valueF(), 1.0);
    EXPECT_EQ(c.hsvSaturationF(), 1.0);
    // The right half keeps the starting colour whatever happens.
    EXPECT_EQ(picker.sample->getColor(true, false), start);
}

TEST(ColorPicker, StripPressSetsHueOfSquare)
{
    scopedWidgetOptions opts;
    colorPicker picker(nullptr, QColor(255, 0, 0));
    QSignalSpy changed(&picker, &colorPicker::changed);
    // y 255 is the bottom row of the 256-high strip, which maps to hue 1.0; the press alone, with
    // no release, already emits changed().
    QTest::mousePress(picker.hsv->h, Qt::LeftButton, {}, QPoint(12, 255));
    EXPECT_EQ(picker.hsv->h->hue, 1.0);
    EXPECT_EQ(picker.hsv->sv->hue, 1.0);
    EXPECT_EQ(changed.count(), 1);
}

TEST(ColorSample, TransformsAndStyleSheet)
{
    scopedWidgetOptions opts;
    lcmsPair cms;
    colorSample sample(true, true);
    const QColor a(200, 100, 50), b(20, 40, 220);

    // With no transforms set and false passed, both colours are stored and shown unchanged.
    sample.setColors(a, b, false);
    EXPECT_EQ(sample.getColor(true, true), b);
    // #c86432 is (200, 100, 50) in hex: c8 = 200, 64 = 100, 32 = 50.
    EXPECT_EQ(sample.leftLabel->styleSheet(),
              "QLabel { background-color: #c86432; } QLabel:disabled { background-color: #383838; };");

    // New transforms redraw the stored colours through the display side.
    sample.setTransforms(cms.toLinear, cms.fromLinear);
    EXPECT_EQ(sample.getColor(false, false), a);
    EXPECT_EQ(sample.getColor(false, true), cms.convert(cms.toLinear, a));
    EXPECT_EQ(sample.getColor(true, true), cms.convert(cms.toLinear, b));
    EXPECT_NE(sample.getColor(false, true), a);

    // A colour picked on screen is stored in working space.
    sample.setColors(a, b, true);
    const QColor stored = cms.convert(cms.fromLinear, a);
    EXPECT_EQ(sample.getColor(false, false), stored);
    EXPECT_EQ(sample.getColor(false, true), cms.convert(cms.toLinear, stored));

    QSignalSpy clicked(&sample, &colorSample::clicked);
    QTest::mouseClick(&sample, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(sample.rightLabel->isVisibleTo(&sample));
    // A default-constructed sample keeps its right label hidden.
    colorSample plain;
    EXPECT_FALSE(plain.rightLabel->isVisibleTo(&plain));
}
