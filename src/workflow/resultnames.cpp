/*
 * Keeps one table of the result formats (code, dialog filter, accepted suffixes, default
 * extension) and derives from it the filter lists, the mapping between formats and filters, and
 * the extension checks. proposeResultName either keeps the start name in its folder or builds a
 * fresh one from the output-name template. A fresh name gets the preset and LUT parts filled in
 * and a folder chosen by the save settings. uniqueResultName and automaticResultName add a counter
 * until no file of that name exists. resultDescription builds the text stored with the result,
 * either from the input file names or from the description setting.
 */
#include "workflow/resultnames.h"

#include <QCoreApplication>

#include "app/filetypes.h"
#include "app/outputname.h"
#include "app/paths.h"
#include "app/version.h"

namespace {

// One row per output format: its code, its filter text, up to two accepted lower-case suffixes
// (padded with nullptr), and the extension appended when none is present.
struct formatNames_t {
    int format;
    const char* filter;
    const char* accepted[2];
    const char* extension;
};

// Filter order as the dialog lists them.
const formatNames_t formats[] = {
    { 0, "JPEG (*.jpg *.jpeg)", { "jpg", "jpeg" }, ".jpg" },
    { 3, "JPEG 2000 (*.jp2)", { "jp2", nullptr }, ".jp2" },
    { 4, "JPEG 2000 (*.j2k)", { "j2k", nullptr }, ".j2k" },
    { 1, "TIFF 8/16-bit (*.tif *.tiff)", { "tif", "tiff" }, ".tif" },
    { 2, "PNG (*.png)", { "png", nullptr }, ".png" },
};

const formatNames_t& namesOf(int format)
{
    for (const formatNames_t& f : formats) {
        if (f.format == format)
            return f;
    }
    // An unknown code falls back to row 3, the TIFF row, just as resultFormatOfFilter falls back
    // to code 1.
    return formats[3];
}

// The file-name part whether the separators are "/" or native.
QString fileNamePart(const QString& path)
{
    // Backslashes become '/' on a copy, so the last part of a Windows path is found too.
    return getFileName(QString(path).replace('\\', '/'));
}

QString joinFolder(const QString& folder, const QString& name)
{
    // A folder that does not exist is dropped, and the bare name is returned.
    return dirExists(folder) ? folder + "/" + name : name;
}

} // namespace

QStringList resultFilterList()
{
    QStringList list;
    for (const formatNames_t& f : formats)
        list.append(QString::fromLatin1(f.filter));
    return list;
}

QString resultFilterOfFormat(int format)
{
    return QString::fromLatin1(namesOf(format).filter);
}

int resultFormatOfFilter(const QString& filter)
{
    for (const formatNames_t& f : formats) {
        if (filter == QLatin1String(f.filter))
            return f.format;
    }
    return 1;
}

bool resultNameNeedsRenewal(const resultNameRequest_t& r)
{
    if (r.startName.isEmpty())
        return true;
    // A changed preset matters only when the template holds %P: a new preset renews the name under
    // a template with %P but not under one without it.
    if (r.presetNameStored != r.presetName && r.nameTemplate.contains(QLatin1String("%P")))
        return true;
    return r.lutNameStored != r.lutName && r.nameTemplate.contains(QLatin1String("%U"));
}

QString fillPresetAndLut(QString base, const QString& preset, const QString& lut)
{
    // Removing an empty value's placeholder first avoids a dangling '-' or '-LUT_'. Base 'img%P%U'
    // with preset 'Soft' and an empty LUT gives 'img-Soft'.
    if (preset.isEmpty())
        base.remove(QLatin1String("%P"));
    if (lut.isEmpty())
        base.remove(QLatin1String("%U"));
    base.replace(QLatin1String("%P"), "-" + preset);
    base.replace(QLatin1String("%U"), "-LUT_" + lut);
    return base;
}

QString proposeResultName(const resultNameRequest_t& r, bool* renewed)
{
    const bool anew = resultNameNeedsRenewal(r);
    if (renewed)
        *renewed = anew;
    if (!anew) {
        // A kept name keeps its folder only while that folder exists; otherwise the bare file name
        // is proposed.
        const QString folder = getDirFromPath(r.startName);
        return joinFolder(folder, fileNamePart(r.startName));
    }
    QString base = makeOutputFileName(r.photoPaths, r.referencePath, r.nameTemplate, true, true);
    base = fillPresetAndLut(base, r.presetName, r.lutName);
    QString folder;
    // The folder is chosen in this order: the last save folder, unless saving beside the sources
    // or forced. Then the command-line folder for unattended or plug-in runs, when it exists. Then
    // the first photo's folder. With no photos it stays empty.
    if (!r.saveToSourceDir && !r.forceDefault)
        folder = r.lastSaveDir;
    else if (r.unattendedOrPlugin && dirExists(r.commandLineFolder))
        folder = r.commandLineFolder;
    else if (!r.photoPaths.isEmpty())
        folder = getDirFromPath(r.photoPaths.first());
    // Only the file part of the template's output is kept, so the folder chosen above replaces any
    // folder it produced.
    QString name = fileNamePart(base);
    if (r.unattendedOrPlugin)
        name = pluginSafeName(name);
    return joinFolder(folder, name);
}

QString missingResultExtension(const QString& name, int format)
{
    const formatNames_t& f = namesOf(format);
    const QString suffix = getFileSuffix(fileNamePart(name)).toLower();
    // Under JPEG, 'a.JPEG' needs nothing, while 'a.png' gets '.jpg' and becomes 'a.png.jpg'.
    for (const char* accepted : f.accepted) {
        if (accepted != nullptr && suffix == QLatin1String(accepted))
            return QString();
    }
    return QString::fromLatin1(f.extension);
}

QString withResultExtension(const QString& name, int format)
{
    return name + missingResultExtension(name, format);
}

QString typedResultName(const QString& answer, int filterFormat)
{
    // Under the PNG filter, 'x.tif' stands as it is, 'x' becomes 'x.png' and 'x.bmp' becomes
    // 'x.bmp.png'.
    for (const formatNames_t& f : formats) {
        if (missingResultExtension(answer, f.format).isEmpty())
            return answer;
    }
    return withResultExtension(answer, filterFormat);
}

QString uniqueResultName(const QString& start, int format)
{
    QString stem = start;
    QString extension = missingResultExtension(start, format);
    // The name already ends in its format's suffix, so the suffix is split off and the counter can
    // go before it. 'out.TIF' gives stem 'out' and extension '.TIF', then 'out.TIF', 'out_0.TIF',
    // 'out_1.TIF' are tried in turn.
    if (extension.isEmpty()) {
        const QString suffix = getFileSuffix(fileNamePart(start));
        stem.chop(suffix.size() + 1);
        extension = "." + suffix;
    }
    QString candidate = stem + extension;
    for (int counter = 0; fileExists(candidate); ++counter)
        candidate = stem + QStringLiteral("_%1").arg(counter) + extension;
    return candidate;
}

QString automaticResultName(bool plugin, const QString& outputFn, const QString& outputFolder,
                            const QStringList& photoPaths, const QString& referencePath,
                            const QString& nameTemplate, int format)
{
    // Outside plug-in mode a given output file is used as it is, with no counter and no extension
    // check.
    if (!plugin && !outputFn.isEmpty())
        return outputFn;
    QString folder = outputFolder;
    if (folder.isEmpty() && !photoPaths.isEmpty())
        folder = getDirFromPath(photoPaths.first());
    // Uses the template's no-preset variant and only its file part; the folder comes from
    // outputFolder or the first photo.
    QString base = fileNamePart(makeOutputFileNameNoPreset(photoPaths, referencePath, nameTemplate));
    if (plugin)
        base = pluginSafeName(base);
    const QString prefix = folder.isEmpty() ? base : folder + "/" + base;
    // The extension comes from outputFormatExtension, and the name is not checked for a suffix it
    // already has.
    const QString extension = outputFormatExtension(format);
    QString candidate = prefix + extension;
    for (int counter = 0; fileExists(candidate); ++counter)
        candidate = prefix + QStringLiteral("_%1").arg(counter) + extension;
    return candidate;
}

QString pluginSafeName(QString name)
{
    name.replace('"', '_');
    name.replace('\r', '_');
    name.replace('\n', '_');
    return name;
}

bool isPluginUnsafeName(const QString& name)
{
    return name.contains('"') || name.contains('\r') || name.contains('\n');
}

QString resultDescription(const QStringList& includedPaths, const QString& setting)
{
    QStringList names;
    for (const QString& path : includedPaths) {
        QString name = fileNamePart(path);
        // A trailing '-bvpx' is cut from each file name before it is listed.
        if (name.endsWith(QLatin1String("-bvpx")))
            name.chop(5);
        names.append(name);
    }
    QString list;
    // One photo is listed bare; several are numbered from 1, as '[1] a.jpg, [2] b.jpg'. No photos
    // give an empty list.
    if (names.size() == 1) {
        list = names.first();
    } else {
        QStringList numbered;
        for (int i = 0; i < names.size(); ++i)
            numbered.append(QStringLiteral("[%1] %2").arg(i + 1).arg(names.at(i)));
        list = numbered.join(QLatin1String(", "));
    }
    if (!setting.isEmpty()) {
        // The setting '%X' turns the description off; any other setting is a template whose %L
        // takes the list.
        if (setting == QLatin1String("%X"))
            return QString();
        return QString(setting).replace(QLatin1String("%L"), list);
    }
    const QString program = QStringLiteral(BRIVALO_NAME " " BRIVALO_VERSION);
    // Without a setting, two or more photos get the HDR wording and one or none the single-photo
    // wording, both translated in the mainWindow context.
    if (names.size() >= 2)
        return QCoreApplication::translate("mainWindow", "HDR created and tone mapped with ") + program + ": " + list;
    return QCoreApplication::translate("mainWindow", "Single photo enhanced with ") + program + ": " + list;
}
