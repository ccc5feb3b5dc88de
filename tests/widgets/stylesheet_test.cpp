/*
 * Tests adaptStyleSheetFor(css, option, scale, skin), which rewrites a Qt style sheet. It scales
 * small font sizes, swaps the font family and one border, and fills size placeholders. Skin bit 1
 * recolours through a table and themeColorFor and swaps icons, and skin bit 2 applies a
 * high-contrast table. The tests run it on short strings and on the bundled resource sheet. They
 * also check that the resource still holds every pattern the rewrite searches for, because a
 * pattern that has vanished would otherwise simply never match.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <cmath>

#include "widgets/stylesheet.h"

namespace {

// EXPECT is used because the helper returns a value; a failed open yields an empty string, which
// makes the callers' checks fail. The bytes are decoded as Latin-1.
QString resourceCss()
{
    QFile f(":/resources/style1-qt513.css");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromLatin1(f.readAll());
}

} // namespace

TEST(StyleSheet, FontSizesScaleOnceAndFamilyAndBorderChange)
{
    const QString in = "a { font: 9px \"Segoe UI\"; } b { font: 11px \"Segoe UI\"; } c { font: 12px \"X\"; }"
                       " d { font: 14px \"X\"; } e { font: 19px \"X\"; } f { width: 11px; }"
                       " g { border: 2px solid #222222; }";
    // Each size is scaled once: 9 becomes 11 (10.8 rounded), 11 becomes 13, 12 becomes 14 and 14
    // becomes 17. The new 11 is not scaled again to 13, 19 is kept, and widths are not fonts, so
    // they are kept too. Only "Segoe UI" is renamed.
    const QString out = adaptStyleSheetFor(in, 4, 1.2, 0);
    EXPECT_EQ(out, "a { font: 11px \"DejaVu Sans\"; } b { font: 13px \"DejaVu Sans\"; } c { font: 14px \"X\"; }"
                   " d { font: 17px \"X\"; } e { font: 19px \"X\"; } f { width: 11px; }"
                   " g { border: 0px solid #222222; }");
}

TEST(StyleSheet, Placeholders)
{
    const QString in = "SLIDER_HANDLE_WIDTH SLIDER_HANDLE_MARGIN TOOLBUTTON_SIZE COMBOBOX_ITEM_MAX_HEIGHT "
                       "STRONG_FONT_SIZE COMBOBOX_ITEM_ICON_WIDTH";
    const struct {
        int option;
        double s;
    } cases[] = {{1, 0.9}, {2, 1.0}, {3, 1.1}, {4, 1.2}};
    for (const auto& c : cases) {
        // Each placeholder is int(base*s + 0.5) with bases 19, 6, 24 and 14, and both
        // COMBOBOX_ITEM_MAX_HEIGHT and STRONG_FONT_SIZE use 14. The icon width is a fixed 22.5
        // when the option is nonzero.
        const QString expected = QStringLiteral("%1 %2 %3 %4 %4 22.5")
                                     .arg(int(19 * c.s + 0.5))
                                     .arg(int(6 * c.s + 0.5))
                                     .arg(int(24 * c.s + 0.5))
                                     .arg(int(14 * c.s + 0.5));
        EXPECT_EQ(adaptStyleSheetFor(in, c.option, c.s, 0), expected) << c.option;
    }
    // At scale 1.2: 22.8 rounds to 23, 7.2 to 7, 28.8 to 29 and 16.8 to 17.
    EXPECT_EQ(adaptStyleSheetFor(in, 4, 1.2, 0), "23 7 29 17 17 22.5");
    // From the screen: floor(22 s) + 0.5.
    EXPECT_TRUE(adaptStyleSheetFor("COMBOBOX_ITEM_ICON_WIDTH", 0, 1.5, 0) == "33.5");
}

TEST(StyleSheet, DarkAtScaleOneChangesOnlyFamilyBorderAndPlaceholders)
{
    const QString css = resourceCss();
    QString expected = css;
    expected.replace("Segoe UI", "DejaVu Sans");
    expected.replace("border: 2px solid #222222;", "border: 0px solid #222222;");
    expected.replace("SLIDER_HANDLE_MARGIN", "6");
    expected.replace("SLIDER_HANDLE_WIDTH", "19");
    expected.replace("TOOLBUTTON_SIZE", "24");
    expected.replace("COMBOBOX_ITEM_MAX_HEIGHT", "14");
    expected.replace("STRONG_FONT_SIZE", "14");
    expected.replace("COMBOBOX_ITEM_ICON_WIDTH", "22.5");
    // At option 2 and scale 1.0 with no skin, sizes stay as they are, so only these replacements
    // differ from the input.
    EXPECT_EQ(adaptStyleSheetFor(css, 2, 1.0, 0), expected);
    // Without a settings record the same.
    EXPECT_EQ(adaptStyleSheet(css), expected);
}

TEST(StyleSheet, ResourceHoldsEverythingTheRewriteLooksFor)
{
    const QString css = resourceCss();
    const char* needles[] = {
        "windowFrame", "windowTitle", "windowTitleButton", "windowTitleButtonX", "editableLabel",
        "editableLabelClickable", "[checked=\"true\"]", "toolHeader", "toolHeaderWithVisibility",
        "toolHeaderWithLock", "toolHeaderWithVisibilityAndLock", "toolHeaderVisibility", "toolHeaderLock",
        "transparent=\"true\"", "strong", "windowTitleFn", "windowTitleMain", "myFrame", "myFrameHover",
        "imageItem", "exifLabel", "withIcon", "popup", "noicons", "menu=", "fold", "error", "editable=",
        "batchFnLabel", "messageType=\"Info\"", "messageType=\"Warning\"", "messageType=\"Error\"",
        "SLIDER_HANDLE_WIDTH", "SLIDER_HANDLE_MARGIN", "TOOLBUTTON_SIZE", "COMBOBOX_ITEM_MAX_HEIGHT",
        "STRONG_FONT_SIZE", "COMBOBOX_ITEM_ICON_WIDTH", "11px \"Segoe UI\"", "border: 2px solid #222222;",
        "#c0c0c0", "#404040", "#111111", "#c8c8c8", "#212121", "#313131", "#512121", "#613131", "#713131",
        // every colour of both skin tables but those only rich texts made in
        // code use (#98d098, #c08080, #b0b060: batch log lines and the like)
        "#777777", "#999977", "#aa7777", "#888888", "#b1b1b1", "#707070", "#f0f0f0", "#a0a0a0",
        "#92c292", "#a8a8a8", "#606060", "#a8f0a8", "#504040", "#d4d4d4", "#c080c0", "#446c50",
        "#40634c", "#9090d0", "#b06060", "#60a060", "#588058",
        // icons the Bright skin swaps
        "check.png", "check-disabled.png", "check-selected.png", "menu-right-arrow.png",
        "menu-right-arrow-disabled.png", "menu-right-arrow-selected.png", "down_arrow.png",
        "down_arrow_disabled.png", "down_arrow_hover.png", "up_arrow.png", "up_arrow_disabled.png", "left_arrow.png",
        "left_arrow_disabled.png", "right_arrow.png", "right_arrow_disabled.png"};
    // Each needle fails with its own message, so a missing pattern is named.
    for (const char* n : needles)
        EXPECT_TRUE(css.contains(QLatin1String(n))) << n;
}

TEST(StyleSheet, BrightSkinColoursAndIcons)
{
    const QString in = "a { color: #212121; b: #28b253; c: #c0c0c0; d: #eee; e: #C0C0C0; }";
    const QString out = adaptStyleSheetFor(in, 2, 1.0, 1);
    const QString themed = themeColorFor(QColor("#28b253"), 1).name();
    const QString upper = themeColorFor(QColor("#c0c0c0"), 1).name(); // case differs: not a table hit
    // Table hits are exact: #212121 becomes #aaaaaa and #c0c0c0 becomes #080808. A colour not in
    // the table goes through themeColorFor, the three-digit #eee is left alone, and the uppercase
    // form misses the table and is themed instead.
    EXPECT_EQ(out, QString("a { color: #aaaaaa; b: %1; c: #080808; d: #eee; e: %2; }").arg(themed, upper));

    const char* icons[] = {"check", "check-disabled", "check-selected", "menu-right-arrow",
                           "menu-right-arrow-disabled", "menu-right-arrow-selected", "down_arrow",
                           "down_arrow_disabled", "down_arrow_hover", "up_arrow", "up_arrow_disabled",
                           "left_arrow", "left_arrow_disabled", "right_arrow", "right_arrow_disabled"};
    for (const char* icon : icons) {
        const QString url = QStringLiteral("url(:/resources/%1.png)").arg(icon);
        // Bright inserts "2" before ".png"; the high-contrast skin keeps the URL.
        EXPECT_EQ(adaptStyleSheetFor(url, 2, 1.0, 1).toStdString(),
                  "url(:/resources/" + std::string(icon) + "2.png)");
        EXPECT_EQ(adaptStyleSheetFor(url, 2, 1.0, 2), url);
    }
    // Every light icon the Bright style sheet names is in the resources.
    const QString bright = adaptStyleSheetFor(resourceCss(), 2, 1.0, 1);
    for (const char* icon : icons)
        EXPECT_TRUE(QFile::exists(":/resources/" + QString(icon) + "2.png")) << icon;
    // No "check.png" remains anywhere once the whole resource is rewritten for Bright.
    EXPECT_FALSE(bright.contains("check.png"));
}

TEST(StyleSheet, HighContrastTable)
{
    const QString in = "#c0c0c0 #777777 #707070 #98d098 #eee; #123456";
    // Only listed six-digit colours change; #123456 and the short #eee pass through.
    EXPECT_EQ(adaptStyleSheetFor(in, 2, 1.0, 2), "#eeeeee #aaaaaa #b0b0b0 #b8f0b8 #eee; #123456");
    // Both bits: high contrast first, then Bright over the result.
    EXPECT_EQ(adaptStyleSheetFor("#777777", 2, 1.0, 3), themeColorFor(QColor("#aaaaaa"), 1).name());
}

TEST(StyleSheet, ThemeColor)
{
    // Skins 0 and 2 leave a colour unchanged.
    EXPECT_EQ(themeColorFor(QColor(0x12, 0x80, 0x40), 0), QColor(0x12, 0x80, 0x40));
    EXPECT_EQ(themeColorFor(QColor(0x12, 0x80, 0x40), 2), QColor(0x12, 0x80, 0x40));

    // Greys: lighter(200), then each channel fraction to the power 0.6.
    for (QColor c : {QColor(0x80, 0x80, 0x80), QColor(100, 100, 96, 77)}) {
        // A saturation below 0.05 selects the grey branch. The second grey also checks that alpha
        // 77 is kept.
        ASSERT_LT(c.hsvSaturationF(), 0.05);
        const QColor l = c.lighter(200);
        const QColor got = themeColorFor(c, 1);
        EXPECT_NEAR(got.redF(), std::pow(l.redF(), 0.6), 1.0 / 255);
        EXPECT_NEAR(got.greenF(), std::pow(l.greenF(), 0.6), 1.0 / 255);
        EXPECT_NEAR(got.blueF(), std::pow(l.blueF(), 0.6), 1.0 / 255);
        EXPECT_EQ(got.alpha(), c.alpha());
    }
    // Coloured: hue x0.9, saturation x0.5, value x1.7 capped, opaque.
    const QColor c = QColor::fromHsvF(0.5, 0.8, 0.4, 0.5);
    const QColor got = themeColorFor(c, 1);
    // For the coloured branch: hue 0.5*0.9 = 0.45, saturation 0.8*0.5 = 0.4, value 0.4*1.7 = 0.68,
    // and alpha 0.5 becomes 255.
    EXPECT_NEAR(got.hsvHueF(), 0.45, 0.01);
    EXPECT_NEAR(got.hsvSaturationF(), 0.4, 0.01);
    EXPECT_NEAR(got.valueF(), 0.68, 0.01);
    EXPECT_EQ(got.alpha(), 255);
    // 0.8*1.7 = 1.36, which is capped to 1.
    EXPECT_NEAR(themeColorFor(QColor::fromHsvF(0.2, 0.6, 0.8), 1).valueF(), 1.0, 1e-6);
}
