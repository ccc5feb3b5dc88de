// The lens database: cameras, lenses and mounts of the lensfun XML files.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// A negative fileIndex marks a record that stands for no database entry.
struct lensfunMount_t {
    lensfunMount_t() = default;
    lensfunMount_t(const lensfunMount_t&) = default;
    lensfunMount_t& operator=(const lensfunMount_t&) = default;
    ~lensfunMount_t();

    int32_t fileIndex = -1;
    QString name;
    QStringList compat;
    int32_t id = 0;
};

struct lensfunCamera_t {
    lensfunCamera_t() = default;
    lensfunCamera_t(const lensfunCamera_t&) = default;
    lensfunCamera_t& operator=(const lensfunCamera_t&) = default;
    ~lensfunCamera_t();

    int32_t fileIndex = -1;
    QString maker;
    QString makerNormalised;
    QString model;
    QString mount;
    double cropfactor = 1.0;
    bool compact = false;
    bool misc = false;
    bool userEntry = false;
    bool favourite = false;
    int32_t id = 0;
};

struct lensfunLens_t {
    lensfunLens_t() = default;
    lensfunLens_t(const lensfunLens_t&) = default;
    lensfunLens_t& operator=(const lensfunLens_t&) = default;
    ~lensfunLens_t();

    int32_t fileIndex = -1;
    QString maker;
    QString model;
    QStringList mounts;
    double focalMin = 0.0;
    double focalMax = 999.0;
    double apertureMin = 0.0;
    double apertureMax = 100.0;
    double cropfactor = 1.0;
    double aspectRatio = 1.5;
    bool userEntry = false;
    bool favourite = false;
    int32_t id = 0;
};

class lensfunDb {
public:
    // Stores both folders, lists their "*.xml" files and reads the version
    // text from "version.txt" two folders above the system folder ("?" when
    // it cannot be read). Nothing is parsed here.
    lensfunDb(QString systemFolder, QString userFolder);
    ~lensfunDb();

    // Lists the "*.xml" entries of both folders (by name, case ignored).
    void listFiles();
    // Fills the lists; false (and a log line) when the system folder holds
    // no "*.xml" file.
    bool load();

    QString dbFolder;
    QString userFolder;
    QString version;
    QStringList dbFiles;
    QStringList userFiles;
    QList<lensfunMount_t> mounts;
    QList<lensfunCamera_t> cameras;
    QList<lensfunLens_t> lenses;
};

// "<exe>/../Resources/lensfun/data/db" when that folder exists, else the
// system's lensfun data "/usr/share/lensfun/version_1".
QString defaultLensfunSystemFolder();
