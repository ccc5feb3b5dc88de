/*
 * Builds an output file name from a template and the input paths. The base names are sorted, and
 * their longest common prefix and the remainders are computed. Placeholders are then replaced in a
 * fixed order, so text inserted by an earlier one is seen by the later ones. Long multi-photo
 * names are capped, and folder separators and dot names are made harmless at the end.
 */
#include "app/outputname.h"

#include "app/paths.h"

#include <algorithm>

namespace {

constexpr int maxNameLength = 64;

// The expansion is used as a file name: no folder separators, no "." or "..".
QString asFileName(QString name)
{
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_");
    return name;
}

} // namespace

QString makeOutputFileName(const QStringList& files, const QString& middlePhotoPath,
                           const QString& fileNameTemplate, bool wholeTemplate, bool keepPresetFields)
{
    if (files.isEmpty())
        return QString();

    QStringList names;
    names.reserve(files.size());
    for (const QString& f : files)
        names << getBaseName(f);
    std::sort(names.begin(), names.end());

    const QString& first = names.first();
    // This finds the longest common prefix of the sorted names: for "IMG_0012" and "IMG_0019" it
    // is "IMG_001", 7 characters.
    int common = first.size();
    for (int i = 1; i < names.size(); ++i) {
        const QString& n = names[i];
        const int limit = std::min(first.size(), n.size());
        int same = 0;
        while (same < limit && n[same] == first[same])
            ++same;
        common = std::min(common, same);
    }
    const QString commonPart = first.left(common);

    QString uncommon;
    // Without a common prefix, %L is every name joined by "_". With a single name it stays empty.
    // Otherwise it is the remainders after the prefix joined by "_", with empty remainders
    // skipped; "IMG_0012" and "IMG_0019" give "2_9".
    if (commonPart.isEmpty()) {
        uncommon = names.join(QLatin1Char('_'));
    } else if (names.size() >= 2) {
        for (int i = 0; i < names.size(); ++i) {
            const QString rest = names[i].mid(common);
            if (rest.isEmpty())
                continue;
            if (i > 0)
                uncommon += QLatin1Char('_');
            uncommon += rest;
        }
    }

    QString text = fileNameTemplate;
    if (!wholeTemplate) {
        // A template without "%L" is kept whole.
        const int at = text.indexOf(QLatin1String("%L"));
        if (at >= 0)
            text = text.left(at + 2);
    }

    text.replace(QLatin1String("%C"), commonPart);
    text.replace(QLatin1String("%E"), getFileSuffix(files.first()));
    text.replace(QLatin1String("%L"), uncommon);
    if (!keepPresetFields) {
        text.remove(QLatin1String("%P"));
        text.remove(QLatin1String("%U"));
    }
    text.replace(QLatin1String("%F"), names.join(QLatin1Char('_')));

    // Only names of two or more photos are capped: text over 64 characters keeps the first 64 and
    // gains "_and_more". The cap is applied before %0, %1 and %N are expanded.
    if (text.size() > maxNameLength && files.size() >= 2)
        text = text.left(maxNameLength) + QLatin1String("_and_more");

    // Without a middle photo the "_%0" separator goes as well, so no underscore is left behind; a
    // bare "%0" then becomes empty.
    if (middlePhotoPath.isEmpty())
        text.remove(QLatin1String("_%0"));
    text.replace(QLatin1String("%0"), middlePhotoPath.isEmpty() ? QString() : getBaseName(middlePhotoPath));
    text.replace(QLatin1String("%1"), getBaseName(first));
    // %N is the file count padded to three digits with zeros, so 5 files give "005" and 1200 files
    // give "1200".
    text.replace(QLatin1String("%N"), QStringLiteral("%1").arg(files.size(), 3, 10, QLatin1Char('0')));

    return asFileName(text);
}

QString makeOutputFileNameNoPreset(QStringList files, QString middlePhotoPath, QString fileNameTemplate)
{
    return makeOutputFileName(files, middlePhotoPath, fileNameTemplate, true, false);
}
