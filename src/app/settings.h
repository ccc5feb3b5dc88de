// The program settings record and its settings file "settings.cfg".
#pragma once

#include <QObject>
#include <QRect>
#include <QString>

// Path of "settings.cfg": the application-data folder with "KELMAROS/" removed.
QString settingsFilePath();

class programOptionsSettings : public QObject {
public:
    programOptionsSettings(QRect windowGeometry, int avx2);
    ~programOptionsSettings() override;
};
