#include "app/settings.h"

#include <QStandardPaths>

#include "app/version.h"

QString settingsFilePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    base.remove(QStringLiteral(BRIVALO_ORGANIZATION "/"));
    return base + QStringLiteral("/settings.cfg");
}

programOptionsSettings::programOptionsSettings(QRect, int) {}
programOptionsSettings::~programOptionsSettings() = default;
