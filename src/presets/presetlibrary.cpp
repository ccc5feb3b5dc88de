/*
 * Pure helpers for the preset browser: ordering presets, validating names, choosing a free user
 * preset name and laying out the thumbnail grid. Each preset is ranked once by presetSortKey, and
 * presetSortsBefore compares those keys.
 */
#include "presets/presetlibrary.h"

#include "app/paths.h"

QString lastUsedPresetFileName()
{
    return QStringLiteral("___last.bvsx");
}

// Ranks are: the default id 0, the last-used file 1, a read-only preset whose base name is "none"
// 2, and everything else 3. File names are compared only within a rank.
presetSortKey_t presetSortKey(int id, bool readOnly, const QString& path)
{
    presetSortKey_t key;
    key.id = id;
    key.lowerFileName = getFileName(path).toLower();
    if (id == presetDefaultId)
        key.rank = 0;
    else if (key.lowerFileName == lastUsedPresetFileName())
        key.rank = 1;
    else if (readOnly && getBaseName(path).toLower() == QLatin1String("none"))
        key.rank = 2;
    else
        key.rank = 3;
    return key;
}

bool presetSortsBefore(const presetSortKey_t& a, const presetSortKey_t& b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    // Ties in rank fall to the case-insensitive file name and then to the id. Presets with equal
    // names still have a fixed order.
    const int c = QString::compare(a.lowerFileName, b.lowerFileName, Qt::CaseInsensitive);
    if (c != 0)
        return c < 0;
    return a.id < b.id;
}

bool isValidPresetName(const QString& name)
{
    // Preset names follow the group rules and also reject control characters.
    if (!isValidGroupName(name))
        return false;
    for (const QChar ch : name) {
        if (ch.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isValidGroupName(const QString& name)
{
    // Rejects empty, "." and "..", and slashes of either kind, so a name stays one path component.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Gives the first unused "user_N", counting from 1: with user_1 and user_3 taken, it returns
// user_2.
QString nextUserPresetName(const QStringList& baseNames)
{
    int n = 1;
    while (baseNames.contains(QStringLiteral("user_%1").arg(n), Qt::CaseSensitive))
        ++n;
    return QStringLiteral("user_%1").arg(n);
}

int presetGridColumns(int panelWidth, int thumbSize, double scale, double marginFactor)
{
    // A panel is never wider than this many smallest items.
    constexpr int maxColumns = 4096;
    int c = 1;
    // Returns the first c whose grid width (30*margin + c*(thumb+5))*scale reaches panelWidth,
    // capped at 4096. With thumb 100, scale 1, margin 1 and panel 350, the widths are 135, 240,
    // 345 and 450, so c is 4.
    while (c < maxColumns && (30.0 * marginFactor + c * (thumbSize + 5.0)) * scale < panelWidth)
        ++c;
    return c;
}

int presetItemWidth(int panelWidth, int columns, double scale, double marginFactor)
{
    if (columns < 1)
        columns = 1;
    // Width per item after the margin and a 5-unit gap per column. With 350, 4 columns, scale 1
    // and margin 1: (350 - 30 - 20) / 4 = 75.
    return int((panelWidth + (-30.0 * marginFactor - 5.0 * columns) * scale) / columns);
}

double presetMarginFactor(double pixelRatio, int logicalDpi)
{
    // A ratio of exactly 1.0, or an unknown DPI, leaves margins unscaled. Otherwise the factor is
    // 96/dpi; 144 dpi gives about 0.667.
    if (pixelRatio == 1.0 || logicalDpi <= 0)
        return 1.0;
    return 96.0 / logicalDpi;
}
