/*
 * Makes outside task names into single file-name components and joins a file name to a folder only
 * when the cleaned path stays inside that folder, so a typed name cannot steer a write elsewhere.
 */
#include "app/tasknames.h"

#include <QDir>

QString taskFileName(const QString& taskName)
{
    QString name;
    name.reserve(taskName.size());
    for (const QChar c : taskName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            name.append(QLatin1Char('_'));
        else
            name.append(c);
    }
    name = name.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("_");
    return name;
}

QString pathInsideFolder(const QString& folder, const QString& fileName)
{
    if (folder.isEmpty() || fileName.isEmpty())
        return QString();
    const QString base = QDir::cleanPath(folder);
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + fileName);
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    // Example: folder "/data/out" with "../x" cleans to "/data/x", which lacks the prefix
    // "/data/out/", so "" is returned; a result equal to the prefix itself names no file and is
    // refused too.
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return QString();
    return path;
}
