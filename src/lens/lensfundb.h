// The lens database: cameras, lenses and mounts of the lensfun XML files of
// the system folder and of the user's own folder.
#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/xmlcheck.h"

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

struct lensCalibData_t;

class lensfunDb {
public:
    // Stores both folders, lists their "*.xml" files and reads the version
    // text from "version.txt" two folders above the system folder ("?" when
    // it cannot be read). Nothing is parsed here.
    lensfunDb(QString systemFolder, QString userFolder);
    ~lensfunDb();
    lensfunDb(const lensfunDb&) = delete;
    lensfunDb& operator=(const lensfunDb&) = delete;

    // Lists the "*.xml" entries of both folders (by name, case ignored).
    void listFiles();
    // Fills the lists; false (and a log line) when the system folder holds
    // no "*.xml" file. A file that does not parse contributes nothing.
    bool load();

    bool isCompatible(const lensfunCamera_t& camera, const lensfunLens_t& lens) const;
    // The name followed by the compat entries of the declared mount of that
    // name (case ignored, first match).
    QStringList compatibleMounts(const QString& mountName) const;

    // The file a record came from.
    QString recordFile(int fileIndex, bool userEntry) const;

    QString dbFolder;
    QString userFolder;
    QString version;
    QStringList dbFiles;
    QStringList userFiles;
    QList<lensfunMount_t> mounts;
    QList<lensfunCamera_t> cameras;
    QList<lensfunLens_t> lenses;

    // Calibration parses of getInterpolatedCalibData, per file and lens
    // identity; emptied by load(). Guarded: the HDR worker and the GUI
    // thread may both look up.
    bool cachedCalibration(const QString& key, lensCalibData_t* out) const;
    void storeCalibration(const QString& key, const lensCalibData_t& data);

private:
    void clearCalibrationCache();
    mutable QMutex calibCacheMutex;
    QMap<QString, std::shared_ptr<lensCalibData_t>> calibCache;
};

// "<exe>/../Resources/lensfun/data/db" when that folder exists, else the
// system's lensfun data "/usr/share/lensfun/version_1".
QString defaultLensfunSystemFolder();

// The maker-name table of cameras: the text itself when no group holds it.
QString normaliseCameraMaker(const QString& maker);
// "&amp;" and then "&" become "and".
QString lensfunModelText(const QString& text);
// "maker|model|cropfactor" with "/" replaced by "-"; the crop factor in
// general notation with 6 significant digits.
QString lensfunFavouriteEntry(const QString& maker, const QString& model, double cropfactor);
QString lensfunCameraFavouriteKey(const lensfunCamera_t& camera);
QString lensfunLensFavouriteKey(const lensfunLens_t& lens);
// "3:2" style ratios as a / b (1.5 when unreadable or b <= 0); anything else
// as a decimal prefix in the C locale (0 when unreadable).
double lensfunAspectRatio(const QString& text);
// Prefix decimal conversion in the C locale, whatever the process locale;
// unreadable text gives 0.
double lensfunToDouble(const QString& text);

// Files larger than this, or nested deeper than xmlMaxDepth, are not parsed.
constexpr qint64 lensfunMaxFileBytes = xmlLensMaxBytes;

// The content side of the database reader: one object per file; records are
// appended to the caller's lists at their end tags.
class lensfunDbHandler {
public:
    lensfunDbHandler(const QString& filePath, int fileIndex, bool compact, QList<lensfunMount_t>* mountList,
                     QList<lensfunCamera_t>* cameraList, QList<lensfunLens_t>* lensList, bool user);
    ~lensfunDbHandler();

    // Parses the file; false (after the error line) when it is not
    // well-formed, unreadable or too large.
    bool parse(const QString& filePath);

    bool startElement(const QString& qName, const QMap<QString, QString>& attributes);
    bool endElement(const QString& qName);
    bool characters(const QString& text);
    bool fatalError(int line, int column, const QString& message);

private:
    QString filePath;
    QList<lensfunMount_t>* mountList;
    QList<lensfunCamera_t>* cameraList;
    QList<lensfunLens_t>* lensList;
    lensfunMount_t mount;
    lensfunCamera_t camera;
    lensfunLens_t lens;
    bool inMount = false;
    bool inCamera = false;
    bool inLens = false;
    QString currentElement;
    class QSettings* settings = nullptr;
};

// Runs the events of one XML file into a handler with startElement,
// endElement, characters and fatalError as above. Text between two tags is
// delivered as one event, character references resolved. No DTD or external
// entity is fetched; files above lensfunMaxFileBytes and those checkXmlShape
// refuses (too deep, an internal DTD subset, bytes not valid in an encoding
// read) are refused.
template <typename H>
bool lensfunParseFile(const QString& path, H* handler);
bool lensfunRunParser(const QString& path,
                      const std::function<bool(const QString&, const QMap<QString, QString>&)>& start,
                      const std::function<bool(const QString&)>& end, const std::function<bool(const QString&)>& text,
                      const std::function<bool(int, int, const QString&)>& fatal);

template <typename H>
bool lensfunParseFile(const QString& path, H* handler)
{
    return lensfunRunParser(
        path, [handler](const QString& n, const QMap<QString, QString>& a) { return handler->startElement(n, a); },
        [handler](const QString& n) { return handler->endElement(n); },
        [handler](const QString& t) { return handler->characters(t); },
        [handler](int l, int c, const QString& m) { return handler->fatalError(l, c, m); });
}
