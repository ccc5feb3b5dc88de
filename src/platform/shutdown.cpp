// Powers the machine off at the end of a batch run, through systemd.
#include "platform/system.h"

#include <QProcess>
#include <QStringList>

#include "app/log.h"

namespace {

std::function<bool()>& shutDownHook()
{
    static std::function<bool()> hook;
    return hook;
}

bool requestPowerOff()
{
    QProcess process;
    process.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("poweroff")});
    if (!process.waitForStarted(10000)) {
        logMessage("shutDownComputer: could not start systemctl: %s\n",
                   qUtf8Printable(process.errorString()));
        return false;
    }
    // systemctl returns once logind has queued the job (or refused it).
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        logMessage("shutDownComputer: systemctl poweroff failed (%d): %s\n", process.exitCode(),
                   process.readAllStandardError().trimmed().constData());
        return false;
    }
    return true;
}

} // namespace

bool shutDownComputer()
{
    if (shutDownHook())
        return shutDownHook()();
    return requestPowerOff();
}

void setShutDownHookForTests(std::function<bool()> hook)
{
    shutDownHook() = std::move(hook);
}
