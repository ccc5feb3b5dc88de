#include "app/settings.h"
#include "app/settingswriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <optional>

#include <unistd.h>

#include "app/filebeside.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/kneepoints.h"
#include "app/textutil.h"
#include "app/version.h"
#include "platform/system.h"

namespace {

QString settingsFileLocation()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    base.remove(QStringLiteral(BRIVALO_ORGANIZATION "/"));
    return base + QStringLiteral("/settings.cfg");
}

// Below a file: every open, creation and lock fails, so QSettings reads
// nothing there and writes nothing anywhere.
const char* const unusableSettingsPath = "/dev/null/settings.cfg";

// Set while the path is checked: the check logs a refusal, and the log asks
// for the settings path at its first line.
thread_local bool checkingSettingsPath = false;

} // namespace

QString settingsFilePath()
{
    if (checkingSettingsPath)
        return QString::fromLatin1(unusableSettingsPath);
    const QString path = settingsFileLocation();
    checkingSettingsPath = true;
    errno = 0;
    const bool refused = resolvedTarget(path).isEmpty() && errno == EACCES;
    checkingSettingsPath = false;
    return refused ? QString::fromLatin1(unusableSettingsPath) : path;
}

bool updateSettingsFile(const std::function<void(QSettings&)>& write)
{
    const QString path = settingsFileLocation();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString temporary;
    const int fd = createTemporaryBeside(path, &temporary);
    bool ok = fd >= 0;
    if (ok) {
        // QSettings merges its changes into what the file holds: starting
        // from the file's own bytes, the copy ends as the file itself would.
        QFile old(resolvedTarget(path));
        const QByteArray bytes = old.open(QIODevice::ReadOnly) ? old.readAll() : QByteArray();
        ::close(fd);
        ok = fillTemporary(temporary, bytes);
    }
    if (ok) {
        QSettings s(temporary, QSettings::IniFormat);
        write(s);
        s.sync();
        if (s.status() != QSettings::NoError)
            noteSaveFailure(EIO);
        ok = s.status() == QSettings::NoError;
    }
    ok = ok && syncAndRename(temporary, path);
    if (!ok) {
        const QString reason = saveFailureReason();
        logMessage("%s: cannot write %s: %s\n", "updateSettingsFile", QFile::encodeName(path).constData(),
                   reason.toUtf8().constData());
        removeTemporary(temporary);
    }
    return ok;
}

namespace {

// Set only by tests; read on the GUI thread.
std::optional<settingsSystemProbe_t> probeOverride;

} // namespace

settingsSystemProbe_t querySettingsSystemProbe(const QRect& windowGeometry)
{
    if (probeOverride)
        return *probeOverride;

    settingsSystemProbe_t probe;
    probe.idealThreadCount = QThread::idealThreadCount();
    probe.anyHighDpiScreen = hasHighDpiScreen();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return probe;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        probe.primaryScreenWidth = primary->geometry().width();
    const QPoint centre((windowGeometry.left() + windowGeometry.right()) / 2,
                        (windowGeometry.top() + windowGeometry.bottom()) / 2);
    QScreen* start = QGuiApplication::screenAt(centre);
    if (!start)
        start = primary;
    if (start) {
        probe.startScreenPixelRatio = start->devicePixelRatio();
        probe.startScreenLogicalDpi = static_cast<int>(start->logicalDotsPerInchX());
        probe.startScreenPhysicalDpi = static_cast<int>(start->physicalDotsPerInchX());
    }
    return probe;
}

void setSettingsSystemProbeForTests(const settingsSystemProbe_t* probe)
{
    if (probe)
        probeOverride = *probe;
    else
        probeOverride.reset();
}

double interfaceScaleFactor(int activeScale, int logicalDpi)
{
    switch (activeScale) {
    case 0:
        // 96 dpi is the unscaled desktop on Linux.
        return logicalDpi / 96.0;
    case 1:
        return 0.9;
    case 2:
        return 1.0;
    case 3:
        return 1.1;
    case 4:
        return 1.2;
    default:
        return 1.0;
    }
}

QString querySettingsMonitorProfilePath()
{
    if (probeOverride)
        return probeOverride->monitorProfilePath;
    return getMonitorProfilePath();
}

namespace {

struct languageCode_t {
    const char* code;
    int installerCode; // Windows language identifier
};

const languageCode_t languageCodes[] = {
    {"cz", 1029}, {"de", 1031}, {"gr", 1032}, {"en", 1033}, {"es", 1034}, {"fr", 1036},
    {"hu", 1038}, {"it", 1040}, {"nl", 1043}, {"no", 1044}, {"pl", 1045}, {"br", 1046},
    {"ro", 1048}, {"ru", 1049}, {"sk", 1051}, {"sv", 1053}, {"tr", 1055}, {"pt", 2070},
};

} // namespace

QString languageFromInstallerCode(int installerCode)
{
    for (const languageCode_t& l : languageCodes)
        if (l.installerCode == installerCode)
            return QLatin1String(l.code);
    return QStringLiteral("en");
}

void storeInstallerLanguage(const QString& languageCode)
{
    int installerCode = 1033;
    for (const languageCode_t& l : languageCodes)
        if (languageCode == QLatin1String(l.code))
            installerCode = l.installerCode;
    updateSettingsFile([installerCode](QSettings& settings) {
        settings.setValue(QStringLiteral("Installer/Language"), QString::number(installerCode));
    });
}

programOptionsSettings::programOptionsSettings(QRect windowGeometry, int avx2Flag)
    : QObject(nullptr)
{
    avx2 = avx2Flag != 0;
    resetScheduled = false;
    fileDialogOptions = 0;

    const settingsSystemProbe_t probe = querySettingsSystemProbe(windowGeometry);
    idealThreadCount = qBound(1, probe.idealThreadCount, 64);
    pixelRatio = screenPixelRatio = probe.startScreenPixelRatio;

    readSettings(true);

    if (!activeHighDPI)
        pixelRatio = 1.0;
    logicalDpi = probe.startScreenLogicalDpi;
    physicalDpi = probe.startScreenPhysicalDpi;
    scaleDPI = interfaceScaleFactor(activeScale, logicalDpi);
}

programOptionsSettings::~programOptionsSettings()
{
    freeKneePoints(generateHDRDefringeHueKneePoints);
}

void programOptionsSettings::setDefringeHueKneePoints(const QList<selKneePoints_t*>& points)
{
    if (points == generateHDRDefringeHueKneePoints)
        return;
    // Items shared by both lists survive: only the dropped ones are freed.
    for (selKneePoints_t* p : generateHDRDefringeHueKneePoints)
        if (!points.contains(p))
            delete p;
    generateHDRDefringeHueKneePoints = points;
}

bool programOptionsSettings::largeScreen() const
{
    const settingsSystemProbe_t probe = querySettingsSystemProbe(QRect());
    return probe.primaryScreenWidth > 2000 || probe.anyHighDpiScreen;
}

void programOptionsSettings::checkUserFolder()
{
    userFolderReady = true;
    logMessage("checking user folder: %s\n", userFolder.toLatin1().constData());
    if (!dirExists(userFolder) && !QDir().mkpath(userFolder))
        userFolderReady = false;
    // "access_test" is a file of our own, written like any other: never
    // through a link another user made in a shared folder.
    const QString test = userFolder + QStringLiteral("/access_test");
    QString temporary;
    const int fd = createTemporaryBeside(test, &temporary);
    if (fd >= 0)
        ::close(fd);
    if (fd < 0 || !syncAndRename(temporary, test)) {
        logMessage("%s: %s: %s\n", "checkUserFolder", QFile::encodeName(test).constData(),
                   saveFailureReason().toUtf8().constData());
        removeTemporary(temporary);
        userFolderReady = false;
    }
    const QStringList entries = QDir(userFolder).entryList(
        QStringList(QStringLiteral("*")), QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
    if (entries.isEmpty())
        userFolderReady = false;
    logMessage("user folder ready: %d\n", userFolderReady ? 1 : 0);
}
