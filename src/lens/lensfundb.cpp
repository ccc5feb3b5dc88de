#include "lens/lensfundb.h"

#include "app/log.h"
#include "app/paths.h"

#include <QDir>
#include <QFile>

lensfunMount_t::~lensfunMount_t() = default;
lensfunCamera_t::~lensfunCamera_t() = default;
lensfunLens_t::~lensfunLens_t() = default;

lensfunDb::lensfunDb(QString systemFolder, QString userFolder)
    : dbFolder(std::move(systemFolder)), userFolder(std::move(userFolder))
{
    listFiles();
    QFile file(dbFolder + "/../../version.txt");
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        const int nul = bytes.indexOf('\0');
        version = QString::fromUtf8(nul >= 0 ? bytes.left(nul) : bytes);
    } else {
        version = QStringLiteral("?");
    }
}

lensfunDb::~lensfunDb() = default;

void lensfunDb::listFiles()
{
    const QStringList filter{QStringLiteral("*.xml")};
    // A missing folder lists nothing; an empty name is no folder (QDir would
    // read it as the working folder).
    dbFiles = dbFolder.isEmpty() ? QStringList() : QDir(dbFolder).entryList(filter);
    userFiles = userFolder.isEmpty() ? QStringList() : QDir(userFolder).entryList(filter);
}

bool lensfunDb::load()
{
    mounts.clear();
    cameras.clear();
    lenses.clear();
    if (dbFiles.isEmpty()) {
        logMessage("Lensfun database not found in '%s'\n", dbFolder.toLocal8Bit().constData());
        return false;
    }
    if (userFiles.isEmpty())
        logMessage("No user defined lensfun data found in '%s'\n", userFolder.toLocal8Bit().constData());
    // The records are read by the lens-correction subsystem; until then the
    // database only tells whether it is present.
    return true;
}

QString defaultLensfunSystemFolder()
{
    const QString bundled = resourcesDir() + "/lensfun/data/db";
    if (QDir(bundled).exists())
        return bundled;
    return QStringLiteral("/usr/share/lensfun/version_1");
}
