/*
 * Rewrites a Qt style sheet for the current scale and skin. adaptStyleSheetFor scales font sizes
 * through temporary tokens, fills size placeholders with scaled numbers, and swaps a font family
 * and a border. By skin bits it then remaps colours: skin & 2 applies high contrast and skin & 1
 * the bright skin, and the bright skin also switches icon files to their "2" variants.
 * themeColorFor gives the bright skin's colour for colours no table lists, and themeColor exposes
 * it with the active skin.
 */
#include "widgets/stylesheet.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>

#include "app/globals.h"
#include "app/settings.h"

namespace {

const QHash<QString, QString>& highContrastTable()
{
    static const QHash<QString, QString> table = {
        {"#c8c8c8", "#eee"},    {"#c0c0c0", "#eee"},    {"#777777", "#aaa"},    {"#b1b1b1", "#eee"},
        {"#707070", "#b0b0b0"}, {"#888888", "#eee"},    {"#98d098", "#b8f0b8"}, {"#92c292", "#b2f2b2"},
    };
    return table;
}

const QHash<QString, QString>& brightTable()
{
    static const QHash<QString, QString> table = {
        {"#c8c8c8", "#e8e8e8"}, {"#c0c0c0", "#080808"}, {"#777777", "#686868"}, {"#999977", "#606000"},
        {"#aa7777", "#994444"}, {"#888888", "#606060"}, {"#b1b1b1", "#111111"}, {"#707070", "#808080"},
        {"#f0f0f0", "#080808"}, {"#a0a0a0", "#808080"}, {"#98d098", "#105018"}, {"#92c292", "#105018"},
        {"#a8a8a8", "#282828"}, {"#606060", "#505050"}, {"#a8f0a8", "#288028"}, {"#504040", "#c0a0a0"},
        {"#d4d4d4", "#101010"}, {"#c08080", "#e09090"}, {"#c080c0", "#e090e0"}, {"#446c50", "#b2dbb5"},
        {"#40634c", "#add9b2"}, {"#9090d0", "#255070"}, {"#b06060", "#823030"}, {"#60a060", "#306525"},
        {"#b0b060", "#a07015"}, {"#588058", "#588058"}, {"#212121", "#aaa"},    {"#313131", "#bbb"},
        {"#512121", "#daa"},    {"#613131", "#eaa"},    {"#713131", "#faa"},
    };
    return table;
}

// Rewrites every seven-character colour; "#eee" and other short forms stay.
QString colourPass(QString text, const QHash<QString, QString>& table, bool themeOthers, int skin)
{
    int from = 0;
    while ((from = text.indexOf('#', from)) >= 0) {
        const QString token = text.mid(from, 7);
        const QColor c(token);
        // A token counts only if it is seven characters, parses, and reads back the same from
        // QColor ignoring case, so "#eee;" is left alone.
        if (token.size() == 7 && c.isValid() && c.name().compare(token, Qt::CaseInsensitive) == 0) {
            QColor result = c;
            // The lookup matches the token as written. An unlisted colour is themed only when
            // themeOthers is set; otherwise it is rewritten unchanged in lower case.
            const auto hit = table.constFind(token);
            if (hit != table.constEnd())
                result = QColor(hit.value());
            else if (themeOthers)
                result = themeColorFor(c, skin);
            // name() always writes seven characters, so a table value such as "#eee" becomes
            // "#eeeeee" and the text keeps its length.
            text.replace(from, 7, result.name());
        }
        // Steps past this '#' either way; a rewrite holds no new '#', so it is not rescanned.
        ++from;
    }
    return text;
}

// Options 1 to 4 map to 0.9, 1.0, 1.1 and 1.2; any other value counts as 1.0.
double fixedScaleFactor(int scaleOption)
{
    switch (scaleOption) {
    case 1: return 0.9;
    case 2: return 1.0;
    case 3: return 1.1;
    case 4: return 1.2;
    default: return 1.0;
    }
}

} // namespace

QString adaptStyleSheetFor(QString css, int scaleOption, double s, int skin)
{
    // Sizes become tokens first, so a scaled size is never scaled again.
    static const struct {
        int size;
        const char* token;
    } sizes[] = {{9, "A"}, {11, "B"}, {12, "C"}, {14, "D"}};
    // The look-behind stops "19px" from matching the 9 entry. At s = 1.25, 9px becomes Apx and
    // then int(11.25 + 0.5) = 11px; without tokens, that 11 would meet the 11 entry and become 14.
    for (const auto& f : sizes)
        css.replace(QRegularExpression(QStringLiteral("(?<![0-9A-Za-z])%1px \"").arg(f.size)),
                    QStringLiteral("%1px \"").arg(f.token));
    for (const auto& f : sizes)
        css.replace(QRegularExpression(QStringLiteral("(?<![0-9A-Za-z])%1px \"").arg(f.token)),
                    QStringLiteral("%1px \"").arg(int(f.size * s + 0.5)));

    css.replace(QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"));
    css.replace(QStringLiteral("border: 2px solid #222222;"), QStringLiteral("border: 0px solid #222222;"));

    // Each placeholder gets its size rounded to the nearest integer: at s = 1.5 the toolbutton
    // size is 36.
    css.replace(QStringLiteral("SLIDER_HANDLE_MARGIN"), QString::number(int(6 * s + 0.5)));
    css.replace(QStringLiteral("SLIDER_HANDLE_WIDTH"), QString::number(int(19 * s + 0.5)));
    css.replace(QStringLiteral("TOOLBUTTON_SIZE"), QString::number(int(24 * s + 0.5)));
    css.replace(QStringLiteral("COMBOBOX_ITEM_MAX_HEIGHT"), QString::number(int(14 * s + 0.5)));
    css.replace(QStringLiteral("STRONG_FONT_SIZE"), QString::number(int(14 * s + 0.5)));
    // This value is divided by the option's fixed factor and written as floor plus 0.5: s = 1.5
    // with option 2 gives 33.5.
    css.replace(QStringLiteral("COMBOBOX_ITEM_ICON_WIDTH"),
                QString::number(std::floor(22 * s / fixedScaleFactor(scaleOption)) + 0.5));

    // With skin 3 both passes run, high contrast first, so its output is themed again. #c8c8c8
    // becomes #eeeeee, which the bright table lacks, so themeColorFor then changes it.
    if (skin & 2)
        css = colourPass(css, highContrastTable(), false, skin);
    if (skin & 1) {
        css = colourPass(css, brightTable(), true, skin);
        static const char* const icons[] = {
            "check.png", "check-disabled.png", "check-selected.png", "menu-right-arrow.png",
            "menu-right-arrow-disabled.png", "menu-right-arrow-selected.png", "down_arrow.png",
            "down_arrow_disabled.png", "down_arrow_hover.png", "up_arrow.png", "up_arrow_disabled.png",
            "left_arrow.png", "left_arrow_disabled.png", "right_arrow.png", "right_arrow_disabled.png"};
        for (const char* name : icons) {
            QString light = QString::fromLatin1(name);
            // Inserts '2' before ".png", so check.png becomes check2.png. The name is escaped so
            // its '.' matches literally.
            light.insert(light.size() - 4, '2');
            // Whole names only: "check.png" must not hit "menu-...-check.png" forms.
            css.replace(QRegularExpression(QStringLiteral("(?<![A-Za-z0-9_-])") +
                                           QRegularExpression::escape(QString::fromLatin1(name))),
                        light);
        }
    }
    return css;
}

QString adaptStyleSheet(QString css)
{
    // Without options this uses option 2, scale 1 and skin 0, so sizes stay and no colour pass
    // runs.
    if (!globalOptions)
        return adaptStyleSheetFor(css, 2, 1.0, 0);
    return adaptStyleSheetFor(css, globalOptions->activeScale, globalOptions->scaleDPI, globalOptions->activeSkin);
}

QColor themeColorFor(QColor c, int skin)
{
    // Only skin bit 1 changes colours.
    if (!(skin & 1))
        return c;
    // A coloured input gets its hue times 0.9, its saturation halved and its value times 1.7
    // capped at 1, with alpha forced to 1.
    if (c.hsvSaturationF() >= 0.05) {
        return QColor::fromHsvF(std::min(0.9 * c.hsvHueF(), 1.0), std::min(0.5 * c.hsvSaturationF(), 1.0),
                                std::min(1.7 * c.valueF(), 1.0), 1.0);
    }
    // A near-grey input has its value doubled, then each channel raised to 0.6 with alpha kept:
    // #202020 goes to 64 per channel, then about 111.
    QColor l = c.lighter(200);
    l.setRgbF(std::pow(l.redF(), 0.6), std::pow(l.greenF(), 0.6), std::pow(l.blueF(), 0.6), c.alphaF());
    return l;
}

// Uses the active skin, or 0 (colour unchanged) when there are no options.
QColor themeColor(QColor c) { return themeColorFor(c, globalOptions ? globalOptions->activeSkin : 0); }
