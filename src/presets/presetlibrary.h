// The rules of the preset library that need no widget: identities, the
// order of the items, the names a user may give to presets and groups, the
// first free name of a new preset and the geometry of the grid.
#pragma once

#include <QString>
#include <QStringList>

// Identities: user presets count from 0, built-in presets from 32768.
constexpr int presetBuiltInIdBase = 32768;
constexpr int presetDefaultId = 61439;
constexpr int presetLastUsedId = 61440;
// At most this many user presets; the listing keeps as many files.
constexpr int presetUserLimit = 512;
constexpr int presetNameMaxLength = 40;
constexpr int presetGroupNameMaxLength = 32;
// The placeholder thumbnail size while no photo is loaded.
constexpr int presetPlaceholderWidth = 148;
constexpr int presetPlaceholderHeight = 111;

// The user's last-used settings, in the user presets folder.
QString lastUsedPresetFileName();

// Where an item sorts: the default item first, then "last used", the
// built-in neutral preset, then everything else by file name (extension
// included, group folder excluded) without regard to case; equal names keep
// the order of their ids. A total order, so any sort gives one result.
struct presetSortKey_t {
    int rank = 3;
    QString lowerFileName;
    int id = 0;
};
presetSortKey_t presetSortKey(int id, bool readOnly, const QString& path);
bool presetSortsBefore(const presetSortKey_t& a, const presetSortKey_t& b);

// A name typed for a preset becomes a file name in the preset's own folder:
// not empty, no "/" or "\", no control character, not "." or "..".
bool isValidPresetName(const QString& name);
// A group name becomes a sub-folder of the presets folder: not empty, no
// "/" or "\", not "." or "..".
bool isValidGroupName(const QString& name);

// "user_N" for the first N from 1 that is not among the base names
// (case-sensitive).
QString nextUserPresetName(const QStringList& baseNames);

// The grid of the library for a panel width W, thumbnail size v, interface
// scale s and margin factor m: the smallest column count c >= 1 with
// (30m + c(v + 5))s >= W, and the width of each item then.
int presetGridColumns(int panelWidth, int thumbSize, double scale, double marginFactor);
int presetItemWidth(int panelWidth, int columns, double scale, double marginFactor);
// 1 on a screen whose pixel ratio is 1, else 96 / logical dots per inch.
double presetMarginFactor(double pixelRatio, int logicalDpi);
