// Preset (".bvsx") and 3D LUT (".cube") listings of a folder, one level into
// sub-folders, as names relative to the folder.
#pragma once

#include <QDir>
#include <QStringList>

constexpr int maxPresetFiles = 512;
constexpr int maxLutFiles = 1024;

// Replaces result with the preset names: only the folder's own files when
// flat, else also "sub/name" one level down. At most 512, the first in
// case-insensitive order, returned sorted case-sensitively; with sub-folders
// the folder's own "___last.bvsx" (the last-used settings, not a preset) is
// listed without being counted.
void listPresetFiles(bool flat, const QDir& folder, QStringList& result);
// The same for LUT files, always with sub-folders, at most 1024.
void listLutFiles(const QDir& folder, QStringList& result);
// The LUT library as its browser shows it: the same names in the folder's
// own order (names ignoring case, a sub-folder's files at its place), not
// sorted again.
void listLutLibrary(const QDir& folder, QStringList& result);
