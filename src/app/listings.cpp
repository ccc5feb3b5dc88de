/*
 * Lists preset and LUT files of a folder as relative names. listWithSubFolders collects the
 * folder's own matches and those one sub-folder deep, in case-insensitive name order, then caps
 * them with or without a final case-sensitive sort. listPresetFiles adds the flat case and keeps
 * the last-used settings file out of the preset count.
 */
#include "app/listings.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

constexpr QDir::SortFlags folderOrder = QDir::Name | QDir::IgnoreCase;

// Names past the cap are dropped from the end before sorting, so the kept names are the first in
// the incoming case-insensitive order, not the first after the case-sensitive sort.
void capAndSort(QStringList& list, int cap)
{
    while (list.size() > cap)
        list.removeLast();
    std::sort(list.begin(), list.end());
}

void listWithSubFolders(const QDir& folder, const QString& filter, int cap, QStringList& result, bool sorted = true)
{
    const QStringList filters(filter);
    const QStringList entries =
        folder.entryList(filters, QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot, folderOrder);
    result.clear();
    for (const QString& entry : entries) {
        const QString full = folder.path() + QLatin1Char('/') + entry;
        if (QFileInfo(full).isDir()) {
            const QStringList files = QDir(full).entryList(filters, QDir::Files, folderOrder);
            for (const QString& f : files)
                result << entry + QLatin1Char('/') + f;
        } else {
            result << entry;
        }
    }
    if (sorted) {
        capAndSort(result, cap);
        return;
    }
    while (result.size() > cap)
        result.removeLast();
}

} // namespace

void listPresetFiles(bool flat, const QDir& folder, QStringList& result)
{
    const QString filter = QStringLiteral("*.bvsx");
    if (!flat) {
        // The listing is uncapped here so the last-used file can be taken out before the 512 cap
        // is applied to the presets alone.
        listWithSubFolders(folder, filter, std::numeric_limits<int>::max(), result, false);
        // The user's last-used settings sit beside the presets without being
        // one: the cap counts the presets only.
        const QString lastUsed = QStringLiteral("___last.bvsx");
        const bool withLastUsed = result.removeOne(lastUsed);
        while (result.size() > maxPresetFiles)
            result.removeLast();
        if (withLastUsed)
            result << lastUsed;
        std::sort(result.begin(), result.end());
        return;
    }
    result = folder.entryList(QStringList(filter), QDir::Files, folderOrder);
    capAndSort(result, maxPresetFiles);
}

void listLutFiles(const QDir& folder, QStringList& result)
{
    listWithSubFolders(folder, QStringLiteral("*.cube"), maxLutFiles, result);
}

void listLutLibrary(const QDir& folder, QStringList& result)
{
    listWithSubFolders(folder, QStringLiteral("*.cube"), maxLutFiles, result, false);
}
