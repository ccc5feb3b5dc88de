#include "common/test_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "app/settings.h"

namespace testutil {

QString binDir() { return QCoreApplication::applicationDirPath(); }

QString brivaloExecutable() { return binDir() + "/brivalo"; }

QString exiftoolProgram()
{
    const QString beside = binDir() + "/exiftool";
    return QFileInfo::exists(beside) ? beside : QStringLiteral("exiftool");
}

QString settingsPath() { return settingsFilePath(); }

processResult_t runProcess(const QString& program, const QStringList& args,
                           const QProcessEnvironment& env, int timeoutMs)
{
    processResult_t r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return r;
    p.closeWriteChannel();
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace testutil
