// The idle inhibitor and the display profile against a private message bus
// standing in for the system bus, with small logind and colord stand-ins.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <lcms2.h>
#include <poll.h>
#include <unistd.h>

#include "app/log.h"
#include "common/test_util.h"
#include "platform/system.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// These paths tie the fake manager's device list and the device's profile list to the objects
// registered at the same paths.
const char* const devicePath = "/org/freedesktop/ColorManager/devices/xrandr_test";
const char* const profilePath = "/org/freedesktop/ColorManager/profiles/icc_test";

} // namespace

// Stands in for logind's Manager interface. It records each Inhibit request and hands back the
// write end of a fresh pipe as the lock descriptor.
class fakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // The mutex guards requests and readEnd: Inhibit runs on the worker thread, while the tests
    // read these fields on the main thread.
    QMutex mutex;
    QStringList requests;
    // The read end of the last pipe stays open here so that the test can poll it. It reports a
    // hang-up once every copy of the write end has been closed.
    int readEnd = -1;

public slots:
    // Exported as a D-Bus method through ExportAllSlots. If pipe fails, it records nothing and
    // returns an empty descriptor.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return QDBusUnixFileDescriptor();
        QMutexLocker lock(&mutex);
        // The four arguments are stored as a single '|'-joined string, which the test splits back
        // into its fields.
        requests << QStringList({what, who, why, mode}).join('|');
        readEnd = fds[0];
        QDBusUnixFileDescriptor reply(fds[1]); // keeps its own duplicate
        // After this close, the only write end left in this process is the copy inside the reply,
        // which goes out to the caller.
        close(fds[1]);
        return reply;
    }
};

// Answers GetDevicesByKind with the single device path, and only for the kind "display". Any other
// kind gets an empty list.
class fakeColorManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ColorManager")
public slots:
    QList<QDBusObjectPath> GetDevicesByKind(const QString& kind)
    {
        if (kind != QLatin1String("display"))
            return {};
        return {QDBusObjectPath(devicePath)};
    }
};

// Exposes a Profiles property that lists the one profile path.
class fakeColordDevice : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ColorManager.Device")
    Q_PROPERTY(QList<QDBusObjectPath> Profiles READ profiles)
public:
    QList<QDBusObjectPath> profiles() const { return {QDBusObjectPath(profilePath)}; }
};

// Exposes a Filename property. The test sets file before it claims the colord service name.
class fakeColordProfile : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ColorManager.Profile")
    Q_PROPERTY(QString Filename READ filename)
public:
    QString file;
    QString filename() const { return file; }
};

namespace {

// One private bus per test process; it must exist before the first use of
// the system bus, which it then stands in for.
struct fakeBus_t {
    // Holds the bus configuration and the directory of the listening socket, and is removed
    // together with the struct.
    QTemporaryDir dir;
    QProcess daemon;
    QThread worker;
    QString address;
    fakeLogind logind;
    fakeColorManager colorManager;
    fakeColordDevice device;
    fakeColordProfile profile;
    bool ok = false;

    // The constructor returns early with ok still false at any failure, so fakeBus() returns null
    // and the tests that need the bus skip.
    fakeBus_t()
    {
        // The configuration listens on a unix socket in the temporary directory and uses EXTERNAL
        // authentication. Its policy allows every send, receive and name ownership, so the tests
        // can claim system service names.
        const QString config = dir.path() + "/bus.conf";
        testutil::writeFile(config,
                            QString("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                    "<auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                    "<allow own=\"*\"/>"
                                    "</policy></busconfig>")
                                .arg(dir.path())
                                .toUtf8());
        // --print-address writes the bus address as one line on stdout. --nofork keeps the daemon
        // as this process's child, so terminate() reaches it.
        daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address"});
        if (!daemon.waitForStarted(10000))
            return;
        // Waits until a whole line is buffered, and gives up when a 10-second wait brings nothing.
        while (!daemon.canReadLine() && daemon.waitForReadyRead(10000)) {
        }
        address = QString::fromUtf8(daemon.readLine().trimmed());
        if (address.isEmpty())
            return;
        // Qt reads DBUS_SYSTEM_BUS_ADDRESS when it first connects to the system bus, so from then
        // on the code under test reaches this daemon.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());

        // The stand-ins answer on their own thread: the code under test blocks the GUI thread.
        worker.start();
        // After the move, the D-Bus calls to these objects run on the worker thread.
        for (QObject* o : std::initializer_list<QObject*>{&logind, &colorManager, &device, &profile})
            o->moveToThread(&worker);
        // A separately named connection, on which the objects are registered. Their service names
        // are claimed only later by individual tests, so until then the services do not exist for
        // the code under test.
        QDBusConnection c = connection();
        const auto exportAll = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
        // ok needs a live connection and all four registrations, and the && chain stops at the
        // first failure.
        ok = c.isConnected() && c.registerObject("/org/freedesktop/login1", &logind, exportAll)
            && c.registerObject("/org/freedesktop/ColorManager", &colorManager, exportAll)
            && c.registerObject(devicePath, &device, exportAll)
            && c.registerObject(profilePath, &profile, exportAll);
    }
    ~fakeBus_t()
    {
        // The connection is dropped before the worker stops, so no further calls are dispatched to
        // the objects.
        QDBusConnection::disconnectFromBus("brivalo-fake-services");
        worker.quit();
        worker.wait();
        for (QObject* o : std::initializer_list<QObject*>{&logind, &colorManager, &device, &profile})
            o->setParent(nullptr);
        // terminate() sends SIGTERM, and the wait then allows up to 10 seconds for the daemon to
        // exit.
        daemon.terminate();
        daemon.waitForFinished(10000);
    }
    QDBusConnection connection() { return QDBusConnection::connectToBus(address, "brivalo-fake-services"); }
};

// Created lazily by fakeBus() and deleted in the environment's TearDown after all tests have run.
fakeBus_t* bus = nullptr;

class fakeBusEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete bus;
        bus = nullptr;
    }
};
::testing::Environment* const fakeBusEnv = ::testing::AddGlobalTestEnvironment(new fakeBusEnvironment);

// The first call builds the bus. A failed bus is kept too, so every later call also returns null
// without starting another daemon.
fakeBus_t* fakeBus()
{
    if (!bus)
        bus = new fakeBus_t;
    return bus->ok ? bus : nullptr;
}

// While it exists, log lines are routed into lines. The destructor switches the capture off again.
struct logCapture_t {
    QStringList lines;
    logCapture_t() { setLogCaptureForTests(&lines); }
    ~logCapture_t() { setLogCaptureForTests(nullptr); }
    // QStringList::filter matches substrings, so a line counts if it contains the text anywhere.
    bool has(const char* text) const { return !lines.filter(QString::fromUtf8(text)).isEmpty(); }
};

// The first lcms call, with a null buffer, only reports the size. The second one writes the
// profile into the buffer of that size.
QByteArray srgbProfileBytes()
{
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    QByteArray bytes(int(size), '\0');
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// Sets (or with a null array removes) "_ICC_PROFILE" on the root window.
bool setRootIccProfile(const QByteArray& bytes)
{
    // Connects to the display named by $DISPLAY and returns false when there is none.
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    const Atom atom = XInternAtom(d, "_ICC_PROFILE", False);
    if (bytes.isNull())
        XDeleteProperty(d, DefaultRootWindow(d), atom);
    else
        XChangeProperty(d, DefaultRootWindow(d), atom, XA_CARDINAL, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    // XSync waits until the server has applied the change, so the code under test reads the new
    // property.
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

} // namespace

TEST(PowerInhibitor, AsksLogindForIdleBlockAndHoldsTheLock)
{
    // Without a working dbus-daemon the whole test is skipped.
    fakeBus_t* b = fakeBus();
    if (!b)
        GTEST_SKIP() << "dbus-daemon is not available";

    {
        // No logind on the bus: a log line, nothing held, no harm.
        logCapture_t log;
        // The logind object is registered, but its name is not yet claimed, so the call finds no
        // such service on the bus.
        registerPowerNotifications();
        EXPECT_TRUE(log.has("registerPowerNotifications: logind gave no idle inhibitor")) << qPrintable(log.lines.join(""));
    }

    // Claiming the name routes the Inhibit call to fakeLogind on the worker thread.
    ASSERT_TRUE(b->connection().registerService("org.freedesktop.login1"));
    {
        logCapture_t log;
        registerPowerNotifications();
        EXPECT_TRUE(log.has("registerPowerNotifications: idle sleep inhibited\n")) << qPrintable(log.lines.join(""));
    }
    int readEnd = -1;
    {
        // Inhibit wrote these fields on the worker thread, so they are read under the same mutex.
        QMutexLocker lock(&b->logind.mutex);
        ASSERT_EQ(b->logind.requests.size(), 1);
        const QStringList args = b->logind.requests.first().split('|');
        ASSERT_EQ(args.size(), 4);
        EXPECT_EQ(args[0], "idle");
        EXPECT_EQ(args[1], "Brivalo");
        // The reason text only has to be non-empty.
        EXPECT_FALSE(args[2].isEmpty());
        EXPECT_EQ(args[3], "block");
        readEnd = b->logind.readEnd;
    }
    // The lock ends when the last copy of the descriptor closes: ours must stay open.
    pollfd p = {readEnd, POLLIN, 0};
    // With a zero timeout, poll returns 0 while the write end is still held somewhere. A fully
    // closed write end would make the read end report a hang-up, and poll would return 1.
    ASSERT_EQ(poll(&p, 1, 0), 0) << "the inhibitor descriptor was closed";

    // Once held, later calls do not ask again.
    registerPowerNotifications();
    // Still exactly one recorded request after the third call.
    QMutexLocker lock(&b->logind.mutex);
    EXPECT_EQ(b->logind.requests.size(), 1);
}

TEST(MonitorProfile, OffscreenHasNoDisplayProfile)
{
    // Under the offscreen platform there is no root window to read a profile from, so the writer
    // callback must never run.
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    bool asked = false;
    EXPECT_EQ(findMonitorProfilePath([&](const QByteArray&) {
                  asked = true;
                  return QString("copy.icc");
              }),
              QString());
    EXPECT_FALSE(asked);
    EXPECT_FALSE(displayProfileCopyPath().contains("KELMAROS"));
    // The copy path always ends in this fixed file name under an application subdirectory.
    EXPECT_TRUE(displayProfileCopyPath().endsWith("/Brivalo/display-profile.icc"));
}

TEST(MonitorProfile, IccProfileChecks)
{
    const QByteArray good = srgbProfileBytes();
    // An ICC header is 128 bytes long, so anything shorter cannot pass.
    ASSERT_GE(good.size(), 128);
    EXPECT_TRUE(looksLikeIccProfile(good));
    // Extra bytes after the declared size are accepted.
    EXPECT_TRUE(looksLikeIccProfile(good + QByteArray(40, 'x')));
    // The first four bytes of an ICC header give the total size in big-endian order. Cutting one
    // byte makes the data shorter than that claim.
    EXPECT_FALSE(looksLikeIccProfile(good.left(good.size() - 1))); // header claims more than there is
    EXPECT_FALSE(looksLikeIccProfile(good.left(127)));
    EXPECT_FALSE(looksLikeIccProfile(QByteArray()));
    QByteArray noSignature = good;
    // Offset 36 holds the 'acsp' signature of the ICC header, so changing one byte there makes the
    // check fail.
    noSignature[36] = 'x';
    EXPECT_FALSE(looksLikeIccProfile(noSignature));
    QByteArray tinyClaim = good;
    // Sets the declared size to 16, which is below the 128-byte header, and that is rejected.
    tinyClaim[0] = tinyClaim[1] = tinyClaim[2] = 0;
    tinyClaim[3] = 16;
    EXPECT_FALSE(looksLikeIccProfile(tinyClaim));
}

TEST(MonitorProfileXvfb, RootWindowPropertyThenColordThenSrgb)
{
    // Needs the xcb platform, for example under Xvfb.
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    // b may be null here. The colord steps are then skipped and every fallback expectation is
    // empty.
    fakeBus_t* b = fakeBus();

    // The copy is kept by the caller's writer; one that cannot write it
    // sends the search on to colord.
    QByteArray kept;
    bool keeps = true;
    const QString copy = "/kept/display-profile.icc";
    // Each search passes a writer that records the bytes it is handed. The writer returns the copy
    // path, or an empty path while keeps is false.
    const auto search = [&]() {
        return findMonitorProfilePath([&](const QByteArray& bytes) {
            kept = bytes;
            return keeps ? copy : QString();
        });
    };
    const QByteArray profile = srgbProfileBytes();
    // Sixteen zero bytes follow the declared size.
    ASSERT_TRUE(setRootIccProfile(profile + QByteArray(16, '\0')));
    EXPECT_EQ(search(), copy);
    EXPECT_EQ(kept, profile); // padding after the declared size is dropped

    // A changed property is handed on as it is.
    QByteArray other = profile;
    // Flipping the lowest bit of the last byte keeps the header valid but changes the content.
    other[other.size() - 1] = char(other[other.size() - 1] ^ 1);
    ASSERT_TRUE(setRootIccProfile(other));
    EXPECT_EQ(search(), copy);
    EXPECT_EQ(kept, other);

    const QString colordFile = QDir::tempPath() + "/brivalo-colord-test.icc";
    ASSERT_TRUE(testutil::writeFile(colordFile, profile));
    if (b) {
        b->profile.file = colordFile;
        // Claiming the name makes the fake colord reachable. The code under test follows manager
        // to device to profile, then to Filename.
        ASSERT_TRUE(b->connection().registerService("org.freedesktop.ColorManager"));
    }
    // Without a bus, the colord step finds nothing and the search ends empty, which means sRGB.
    const QString fallback = b ? colordFile : QString();
    // The writer now refuses the copy, so the valid root-window profile is passed over and
    // colord's file answers.
    keeps = false;
    EXPECT_EQ(search(), fallback);
    keeps = true;

    {
        // Garbage in the property is not a profile: colord's file is next.
        logCapture_t log;
        // 300 'z' bytes give neither a plausible declared size nor the signature.
        ASSERT_TRUE(setRootIccProfile(QByteArray(300, 'z')));
        EXPECT_EQ(search(), fallback);
        EXPECT_TRUE(log.has("getMonitorProfilePath: _ICC_PROFILE of 300 bytes is no ICC profile\n"));
    }
    // A null array deletes the property altogether.
    ASSERT_TRUE(setRootIccProfile(QByteArray()));
    EXPECT_EQ(search(), fallback);

    if (b) {
        // colord naming a file that is gone: sRGB.
        QFile::remove(colordFile);
        logCapture_t log;
        EXPECT_EQ(search(), QString());
        EXPECT_TRUE(log.has("getMonitorProfilePath: no display profile found, using sRGB\n"));
        // With the name released there is no colord left, and the result is still empty.
        b->connection().unregisterService("org.freedesktop.ColorManager");
        EXPECT_EQ(search(), QString());
    }
}

#include "dbus_profile_test.moc"
