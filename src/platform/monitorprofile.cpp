// The file path of the display's current colour profile.
#include "platform/system.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

#include "app/log.h"
#include "app/version.h"

namespace {

// Each blocking colord call waits at most this long, so an unresponsive service cannot stall the
// caller indefinitely.
constexpr int dbusTimeoutMs = 3000;

// Reads four bytes as a big-endian unsigned number, the way ICC headers store sizes: 00 00 02 00
// gives 512. The caller must ensure bytes at+3 exists.
quint32 bigEndian32(const QByteArray& bytes, int at)
{
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16)
        | (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

// Uses the standard Properties.Get call. A failure, timeout or empty reply gives an invalid
// QVariant, which callers turn into an empty list or string.
QVariant colordProperty(QDBusConnection& bus, const QString& object, const QString& interface,
                        const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ColorManager"), object,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = bus.call(call, QDBus::Block, dbusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariant();
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Replies whose type Qt did not demarshal arrive as a QDBusArgument, so both that form and a ready
// list are accepted.
QList<QDBusObjectPath> objectPathList(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<QDBusObjectPath>>(value.value<QDBusArgument>());
    return value.value<QList<QDBusObjectPath>>();
}

// Takes the first display device, then that device's first profile, then its file name. Any
// missing step yields "".
QString colordDisplayProfile()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return QString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ColorManager"), QStringLiteral("/org/freedesktop/ColorManager"),
        QStringLiteral("org.freedesktop.ColorManager"), QStringLiteral("GetDevicesByKind"));
    call << QStringLiteral("display");
    const QDBusMessage reply = bus.call(call, QDBus::Block, dbusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    const QList<QDBusObjectPath> devices = objectPathList(reply.arguments().first());
    if (devices.isEmpty())
        return QString();
    // colord lists a device's default profile first, and none while profiling is inhibited.
    const QList<QDBusObjectPath> profiles =
        objectPathList(colordProperty(bus, devices.first().path(),
                                      QStringLiteral("org.freedesktop.ColorManager.Device"),
                                      QStringLiteral("Profiles")));
    if (profiles.isEmpty())
        return QString();
    const QString fileName =
        colordProperty(bus, profiles.first().path(),
                       QStringLiteral("org.freedesktop.ColorManager.Profile"),
                       QStringLiteral("Filename"))
            .toString();
    // A file name that does not lead to an existing regular file is refused.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return QString();
    return fileName;
}

} // namespace

QString displayProfileCopyPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The organisation segment is removed from the standard data path, so the copy sits directly
    // under the program's own folder name.
    base.remove(QStringLiteral(BRIVALO_ORGANIZATION "/"));
    return base + QStringLiteral("/display-profile.icc");
}

// An ICC header is 128 bytes, with "acsp" at offset 36 and the profile size in the first four
// bytes. The declared size must lie between 128 and the data length, so the bytes can later be cut
// to that size.
bool looksLikeIccProfile(const QByteArray& bytes)
{
    if (bytes.size() < 128 || bytes.mid(36, 4) != "acsp")
        return false;
    const quint32 declared = bigEndian32(bytes, 0);
    return declared >= 128 && declared <= quint32(bytes.size());
}

// The X root-window property is tried first. A valid one is cut to its declared size and passed to
// keepCopy; colord is asked only when the property is absent or invalid, or keepCopy returns "".
QString findMonitorProfilePath(const std::function<QString(const QByteArray&)>& keepCopy)
{
    // Without a real display (offscreen, minimal) there is nothing to ask.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return QString();

    const QByteArray x11 = x11RootIccProfile();
    if (!x11.isEmpty()) {
        if (looksLikeIccProfile(x11)) {
            // Cutting to the declared size stays in range because looksLikeIccProfile checked that
            // it is at most the byte count.
            const QString path = keepCopy(x11.left(int(bigEndian32(x11, 0))));
            if (!path.isEmpty())
                return path;
        } else {
            logMessage("getMonitorProfilePath: _ICC_PROFILE of %d bytes is no ICC profile\n",
                       int(x11.size()));
        }
    }
    const QString colord = colordDisplayProfile();
    if (colord.isEmpty())
        logMessage("getMonitorProfilePath: no display profile found, using sRGB\n");
    return colord;
}
