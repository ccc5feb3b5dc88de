// Keeps the computer from idle sleep while the program runs, through a
// logind inhibitor lock. Forced sleep (lid, menu) is logind's own business.
#include "platform/system.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

#include "app/log.h"

namespace {

// The lock lasts as long as this descriptor stays open: the life of the process.
QDBusUnixFileDescriptor& idleInhibitor()
{
    static QDBusUnixFileDescriptor fd;
    return fd;
}

} // namespace

void registerPowerNotifications()
{
    if (idleInhibitor().isValid())
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        logMessage("registerPowerNotifications: no system D-Bus, idle sleep not inhibited\n");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Brivalo")
         << QStringLiteral("Keeps the computer awake while photos are processed")
         << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        logMessage("registerPowerNotifications: logind gave no idle inhibitor (%s)\n",
                   qUtf8Printable(reply.errorMessage()));
        return;
    }
    const QDBusUnixFileDescriptor fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) {
        logMessage("registerPowerNotifications: logind gave no idle inhibitor (bad reply)\n");
        return;
    }
    idleInhibitor() = fd;
    logMessage("registerPowerNotifications: idle sleep inhibited\n");
}
