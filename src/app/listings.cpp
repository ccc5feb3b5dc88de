#include "app/listings.h"

#include <QFileInfo>

#include <algorithm>

namespace {

constexpr QDir::SortFlags folderOrder = QDir::Name | QDir::IgnoreCase;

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
        listWithSubFolders(folder, filter, maxPresetFiles, result);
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
