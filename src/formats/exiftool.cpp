#include "formats/exiftool.h"

#include "app/log.h"
#include "app/paths.h"
#include "formats/childprocess.h"

#include <QCoreApplication>
#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>

QString exiftoolDaemon::toolPathOverride;
int exiftoolDaemon::versionPollIntervalMs = 1000;
int exiftoolDaemon::versionPollMaxTries = 20;
int exiftoolDaemon::channelWaitAttempts = 65;

exiftoolDaemon::exiftoolDaemon() : QObject(nullptr)
{
    constructing = true;
    checkTimer = new QTimer(this);
    checkTimer->setSingleShot(true);
    checkTimer->setInterval(versionPollIntervalMs);
    connect(checkTimer, &QTimer::timeout, this, &exiftoolDaemon::checkExiftoolSlot);
    errorShown = false;
    running = start();
    if (!running) {
        logMessage("Error! Failed to start exiftool.\n");
    } else {
        commandMutex.lock(); // released by the last version poll
        versionTries = 0;
        QStringList args{QStringLiteral("-ver")};
        exec(args, &outputLines, true, 1, false);
        checkTimer->start();
        // The first command's tool loads beside the one answering the query:
        // photos named at start-up are asked about at once.
        startAhead();
        if (process && process->outputFd() >= 0 && QAbstractEventDispatcher::instance(thread())) {
            versionWatch = new QSocketNotifier(process->outputFd(), QSocketNotifier::Read, this);
            // By name: the signal's overloads carry a private tag.
            connect(versionWatch, SIGNAL(activated(QSocketDescriptor, QSocketNotifier::Type)), this,
                    SLOT(versionOutputArrived()));
        }
    }
    constructing = false;
}

exiftoolDaemon::~exiftoolDaemon()
{
    // A version poll still pending holds the command lock: give it back.
    if (checkTimer->isActive())
        commandMutex.unlock();
    checkTimer->stop();
    endVersionWatch();
    terminate();
    endSpare();
}

void exiftoolDaemon::raiseError()
{
    if (errorShown)
        return;
    errorShown = true;
    // The receiver connects only after construction: deliver it later then.
    if (constructing)
        QTimer::singleShot(0, this, [this]() { emit showError(); });
    else
        emit showError();
}

bool exiftoolDaemon::encodeArgument(const QString& argument, QByteArray* line)
{
    const QByteArray u = argument.toUtf8();
    if (u.contains('\0'))
        return false;
    bool escape = u.contains('\n') || u.contains('\r') || u.startsWith('#');
    if (!u.isEmpty() && (u[0] == ' ' || u[0] == '\t' || u[0] == '\v' || u[0] == '\f'))
        escape = true;
    const int eq = u.indexOf('=');
    if (eq >= 0 && eq + 1 < u.size() && (u[eq + 1] == ' ' || u[eq + 1] == '\t'))
        escape = true;
    if (!escape) {
        *line = u + '\n';
        return true;
    }
    // ExifTool adds a backslash before these inside #[CSTR] lines.
    if (u.contains('$') || u.contains('@'))
        return false;
    QByteArray out("#[CSTR]");
    for (char c : u) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        default: out += c;
        }
    }
    *line = out + '\n';
    return true;
}

bool exiftoolDaemon::execCommand(QStringList arguments, QStringList* output)
{
    for (const QString& a : arguments) {
        QByteArray line;
        if (!encodeArgument(a, &line)) {
            QString name = arguments.join(' ');
            name.replace('\n', ' ').replace('\r', ' ').replace(QChar(0), ' ');
            logMessage("Exiftool: argument cannot be sent, command not run: %s\n", name.toUtf8().constData());
            return false;
        }
    }
    QStringList copy = arguments;
    return exec(copy, output, false, 70, true);
}

bool exiftoolDaemon::exec(QStringList& arguments, QStringList* output, bool lockHeld, int pollLimit,
                          bool reportError)
{
    if (!lockHeld) {
        const int attempts = channelWaitAttempts;
        int i = 0;
        for (; i < attempts; i++) {
            // While the version poll holds the channel only this thread's
            // poll can give it back: wait for the tool's answer instead of
            // on the lock, and take the answer as soon as it is there.
            if (QThread::currentThread() == thread() && checkTimer->isActive() && versionWatch && process) {
                QElapsedTimer attempt;
                attempt.start();
                if (process->waitForReadyRead(250) || process->outputFd() < 0)
                    versionPoll(false);
                if (commandMutex.tryLock(int(std::max<qint64>(0, 250 - attempt.elapsed()))))
                    break;
            } else if (commandMutex.tryLock(250)) {
                break;
            }
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        if (i == attempts) {
            logMessage("tryLock failed!\n");
            return false;
        }
        logMessage("tryLock success i=%d!\n", i);
    }
    if (!running || !process || !process->isRunning()) {
        logMessage("Exiftool is not running!\n");
        if (!lockHeld)
            commandMutex.unlock();
        running = false;
        if (!errorShown && reportError)
            raiseError();
        return false;
    }
    const bool command = !arguments.isEmpty();
    if (command) {
        logMessage("Restarting exiftool...\n");
        terminate();
        running = start();
        if (!running) {
            logMessage("Error! Failed to start exiftool.\n");
            raiseError();
        }
        arguments << QStringLiteral("-charset") << QStringLiteral("filename=UTF8");
        QByteArray block;
        for (const QString& a : arguments) {
            logMessage("EX: %s\n", a.toUtf8().constData());
            QByteArray line;
            if (!encodeArgument(a, &line))
                line = "\n"; // unreachable through execCommand
            block += line;
        }
        block += "-execute\n";
        if (process && running)
            process->write(block, 1000);
    }

    bool result = false;
    int idle = 0;
    int lines = 0;
    QByteArray pending;
    bool finished = false;
    auto takeLines = [&]() {
        int nl;
        while (!finished && (nl = pending.indexOf('\n')) >= 0) {
            QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            line.remove(QStringLiteral("\r\n"));
            line.remove('\n');
            if (line.endsWith('\r'))
                line.chop(1);
            logMessage("********* line='%s'\n", line.toUtf8().constData());
            if (line.startsWith(QStringLiteral("{ready}"))) {
                result = true;
                logMessage("exiftool exec command (done)\n");
                finished = true;
            } else {
                if (output)
                    output->append(line);
                lines++;
                idle = 0;
                if (lines >= 256)
                    finished = true;
            }
        }
    };
    while (!finished) {
        if ((lines == 0 && idle > pollLimit) || (lines > 0 && idle > 4 * pollLimit)) {
            if (!lockHeld) {
                logMessage("Exiftool timeout!\n");
                if (command)
                    startAhead();
                commandMutex.unlock();
            }
            return false;
        }
        if (!process || !process->isRunning()) {
            // Lines written before it ended still count.
            if (process) {
                pending += process->readAll();
                takeLines();
                if (finished)
                    break;
            }
            logMessage("Exiftool crashed. State = %d\n", 0);
            break;
        }
        QElapsedTimer waited;
        waited.start();
        if (!process->waitForReadyRead(lockHeld ? 0 : 100) && !lockHeld && waited.elapsed() < 90) {
            // Output ended without data: the tool is exiting; let it be reaped
            // so the crash is seen instead of spinning through the idle polls.
            process->waitForFinished(100);
        }
        pending += process->readAll();
        takeLines();
        if (!finished) {
            logMessage("exiftool exec command (not ready yet: %d)\n", idle);
            idle++;
        }
    }
    if (!lockHeld) {
        // The command has ended: the next tool starts now unless one has
        // already been started ahead.
        if (command)
            startAhead();
        commandMutex.unlock();
    }
    return result;
}

bool exiftoolDaemon::start()
{
    logMessage("Starting exiftool...\n");
    startArguments = QStringList{QStringLiteral("-stay_open"), QStringLiteral("True"), QStringLiteral("-@"),
                                 QStringLiteral("-")};
    toolPath = toolPathOverride.isEmpty() ? findExternalProgram(QStringLiteral("exiftool")) : toolPathOverride;
    logMessage("Exiftool path: %s\n", toolPath.toUtf8().constData());
    // A tool started ahead (same program and arguments, no command read yet)
    // is taken instead of a new one, and the next one starts at once, so it
    // loads while this one serves.
    if (spare && spareTool == toolPath && spare->isRunning()) {
        process = std::move(spare);
        startAhead();
        return true;
    }
    endSpare();
    process.reset(new childProcess());
    process->setEnvironment(toolEnvironment(false));
    if (toolPath.isEmpty() || !process->start(toolPath, startArguments))
        return false;
    return process->isRunning();
}

void exiftoolDaemon::startAhead()
{
    if (spare || toolPath.isEmpty() || !running)
        return;
    std::unique_ptr<childProcess> p(new childProcess());
    p->setEnvironment(toolEnvironment(true));
    if (!p->start(toolPath, startArguments))
        return;
    spare = std::move(p);
    spareTool = toolPath;
}

void exiftoolDaemon::endSpare()
{
    if (!spare)
        return;
    // It has read no command, so it has nothing to finish: asked to end
    // (SIGTERM) rather than made to wait until it has loaded to read the
    // quit sequence, which would hold up the end of every run.
    spare->stop(5000);
    spare.reset();
}

QStringList exiftoolDaemon::toolEnvironment(bool preload)
{
    QMutexLocker lock(&scratchMutex);
    if (!scratch)
        scratch.reset(new QTemporaryDir());
    const QString dir = scratch->isValid() ? scratch->path() : QString();
    // PERL5OPT is split at white space.
    if (dir.isEmpty() || dir.contains(' ') || dir.contains('\t') || dir.contains('\n'))
        return {};
    const QString module = dir + QStringLiteral("/BrivaloTool.pm");
    if (!QFileInfo::exists(module)) {
        // Loaded by perl before the tool's own code. A tool that is not
        // ExifTool gets nothing from it.
        //
        // The watch: ExifTool in stay-open mode never ends by itself once its
        // input has ended (it polls for more every 10 ms), so a tool whose
        // program was killed would run for ever. The tool takes its parent at
        // start: this program (BRIVALO_TOOL_PARENT, taken out of the
        // environment so programs the tool runs watch nothing), or a wrapper
        // script that ran perl without exec while this program exists. Once
        // a second it checks that this parent is still its parent and, for a
        // wrapper this program started, that the wrapper's parent is still
        // this program. When not (or when this program was gone before the
        // watch began), it stops itself as Ctrl-C would: ExifTool removes its
        // temporary file, and one copying a written file over the original
        // finishes that first (hence asked again at every check, never
        // killed outright); a wrapper waiting for it ends then too.
        // The handler is deferred (perl runs it between statements) and
        // installed with SA_RESTART: a plain %SIG handler would make the read
        // of the next command fail with EINTR, which ExifTool takes as the
        // end of stay-open mode. A tool blocked in that read runs the handler
        // when the read returns, and the end of this program closes the pipe.
        //
        // The preload (tools started ahead): after ExifTool has loaded and
        // before it reads its first command, the parts it would otherwise
        // load on demand for that command.
        static const char text[] =
            "package BrivaloTool;\n"
            "my $parent = delete $ENV{BRIVALO_TOOL_PARENT};\n"
            "my $preload = 0;\n"
            "sub import { shift; $preload = grep { $_ eq 'preload' } @_; }\n"
            "INIT {\n"
            "    if ($INC{'Image/ExifTool.pm'}) {\n"
            "        if (defined $parent && $parent =~ /^[0-9]+$/ && eval { require POSIX; 1 }) {\n"
            "            my $parentOf = sub {\n"
            "                open(my $f, '<', \"/proc/$_[0]/stat\") or return 0;\n"
            "                my $s = <$f> // '';\n"
            "                return $s =~ /.*\\)\\s+\\S+\\s+([0-9]+)/s ? $1 : 0;\n"
            "            };\n"
            "            my $watched = getppid();\n"
            "            $watched = 0 if $watched != $parent && !kill(0, $parent) && $! + 0 != POSIX::EPERM();\n"
            "            my $wrapped = $watched && $watched != $parent && $parentOf->($watched) == $parent;\n"
            "            my $check = sub {\n"
            "                kill 'INT', $$ if getppid() != $watched || ($wrapped && $parentOf->($watched) != $parent);\n"
            "                alarm 1;\n"
            "            };\n"
            "            my $action = POSIX::SigAction->new($check, POSIX::SigSet->new(), POSIX::SA_RESTART());\n"
            "            $action->safe(1);\n"
            "            $check->() if POSIX::sigaction(POSIX::SIGALRM(), $action);\n"
            "        }\n"
            "        if ($preload) {\n"
            "            for my $m (qw(Image/ExifTool/Writer.pl Image/ExifTool/TagLookup.pm\n"
            "                          Image/ExifTool/Shortcuts.pm Image/ExifTool/Fixup.pm Image/ExifTool/Charset.pm\n"
            "                          Encode.pm IO/File.pm File/Basename.pm Cwd.pm Storable.pm)) {\n"
            "                eval { require $m; 1 };\n"
            "            }\n"
            "        }\n"
            "    }\n"
            "}\n"
            "1;\n";
        QFile f(module);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != qint64(sizeof(text) - 1) || !f.flush()) {
            f.remove();
            return {};
        }
    }
    QString options = qEnvironmentVariable("PERL5OPT");
    if (!options.isEmpty())
        options += ' ';
    options += "-I" + dir + " -MBrivaloTool";
    if (preload)
        options += "=preload";
    return {"PERL5OPT=" + options, "BRIVALO_TOOL_PARENT=" + QString::number(QCoreApplication::applicationPid())};
}

bool exiftoolDaemon::terminate()
{
    logMessage("Terminating exiftool...\n");
    endVersionWatch();
    if (!process)
        return false;
    if (!process->isRunning()) {
        process.reset();
        return false;
    }
    process->readAll();
    process->write("-stay_open\nFalse\n-execute\n", 500);
    const bool done = process->waitForFinished(5000);
    if (!done)
        process->kill();
    process.reset();
    return done;
}

void exiftoolDaemon::restart()
{
    logMessage("Restarting exiftool...\n");
    terminate();
    running = start();
    if (!running) {
        logMessage("Error! Failed to start exiftool.\n");
        raiseError();
    }
}

void exiftoolDaemon::checkExiftoolSlot()
{
    versionPoll(true);
}

void exiftoolDaemon::versionOutputArrived()
{
    if (checkTimer->isActive())
        versionPoll(false);
    else
        endVersionWatch();
}

void exiftoolDaemon::endVersionWatch()
{
    if (!versionWatch)
        return;
    // Possibly inside its own signal: unregistered now, deleted later.
    versionWatch->setEnabled(false);
    versionWatch->deleteLater();
    versionWatch = nullptr;
}

void exiftoolDaemon::versionPoll(bool timed)
{
    QStringList none;
    const bool ready = exec(none, &outputLines, true, 1, false);
    // Once the output has ended (its descriptor is then closed) or the tool
    // has gone, there is nothing left to watch: a pipe left at its end would
    // wake the watch again at once, for ever.
    if (versionWatch
        && (!process || !process->isRunning() || process->outputFd() != int(versionWatch->socket())))
        endVersionWatch();
    if (!ready && !timed)
        return;
    if (!ready && versionTries <= versionPollMaxTries - 1) {
        versionTries++;
        checkTimer->start(versionPollIntervalMs);
        return;
    }
    checkTimer->stop();
    endVersionWatch();
    // The version query has ended: the next tool starts ahead.
    if (!outputLines.isEmpty() && running)
        startAhead();
    commandMutex.unlock();
    if (!outputLines.isEmpty() && running) {
        toolVersion = outputLines.first();
        logMessage("Exiftool version: %s\n", toolVersion.toUtf8().constData());
    } else {
        toolVersion = QStringLiteral("?");
        logMessage("Exiftool version: [couldn't get it in time...]\n");
        running = false;
        raiseError();
    }
}
