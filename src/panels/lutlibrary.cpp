#include "panels/lutlibrary.h"

#include <QCoreApplication>

#include "app/filecopy.h"
#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"

const char* const lutSamplesFolderName = "Brivalo samples";

QString lutLibraryFolder()
{
    return (globalOptions ? globalOptions->userFolder : QString()) + QStringLiteral("/3dLUT-imports");
}

QString lutLibraryPath(const QString& relativePath)
{
    return lutLibraryFolder() + QLatin1Char('/') + relativePath;
}

QString lutSampleSource(const QString& filePath)
{
    // Paths come with presets and projects from anywhere: only the one
    // sample folder and a bare file name in it are ever written.
    const QStringList parts = filePath.split(QLatin1Char('/'));
    if (parts.size() != 2 || parts.at(0) != QLatin1String(lutSamplesFolderName))
        return QString();
    const QString name = parts.at(1);
    if (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')) || name == QLatin1String("..")
        || !name.endsWith(QLatin1String(".cube"), Qt::CaseInsensitive))
        return QString();
    return resourcesDir() + QStringLiteral("/built-in presets/3dLUT/") + name;
}

bool copyFileSafely(const QString& source, const QString& destination)
{
    // Written beside the destination and given its name only while that
    // name is free, through folders walked by the shared-folder rule.
    return copyFileToFreeName(source, destination);
}

QString lutRightsText()
{
    return QCoreApplication::translate(
        "lutLibrary", "Brivalo may not have the rights to access the folder. You should either grant the rights in your "
                      "Operating System's security settings or change the location of the User Folder in the "
                      "Brivalo's Options.");
}

QString lutAccessErrorText(const QString& folder)
{
    return QCoreApplication::translate("lutLibrary", "Unable to access: '%1'.").arg(folder.toHtmlEscaped())
           + QStringLiteral("<br><br>") + lutRightsText();
}
