// The real program's unattended save: it removes what a killed save of the
// same name left and nothing else; an output that is no regular file is
// refused; under a file-size limit (`ulimit -f`, SIGXFSZ at its
// default in the child) it fails with the reason on stderr, exits 1, keeps
// the old result and leaves no temporary file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/test_util.h"
#include "main/program_home.h"
#include "main/tagged_bracket.h"

namespace {

// Starts the program with files limited to `bytes`, as `ulimit -f` does.
class limitedProcess : public QProcess {
public:
    explicit limitedProcess(rlim_t bytes) : bytes(bytes) {}

protected:
    // Runs in the child between fork and exec.
    void setupChildProcess() override
    {
        rlimit lim;
        if (getrlimit(RLIMIT_FSIZE, &lim) == 0) {
            lim.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        std::signal(SIGXFSZ, SIG_DFL);
    }

private:
    rlim_t bytes;
};

} // namespace

TEST(AutoSave, ASaveOverTheLimitSaysWhyAndExits1)
{
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    home.writeSettings("\n[General]\nLogToFile=0\n\n[Performance]\nCoreCount=2\nCoreCountBatch=2\n");
    const QString t = home.path() + "/t";
    QDir().mkpath(t);
    // The run's temporary files hold 6 bytes a pixel; the 16-bit TIFF result
    // holds them and its header.
    const int w = 320, h = 240;
    const QStringList photos = testutil::taggedBracket(t, w, h);
    const QString out = t + "/out/r.tif";
    ASSERT_TRUE(testutil::writeFile(out, "the earlier result"));

    limitedProcess p(rlim_t(w) * h * 6 + 16);
    p.setProcessEnvironment(home.environment(true));
    p.start(testutil::brivaloExecutable(),
            {"-DontCheckQtVersion", "--auto", "--hide", "--b16", "--output_fn=" + out, photos.at(0), photos.at(1), photos.at(2)});
    ASSERT_TRUE(p.waitForStarted(10000));
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(300000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("Brivalo: automatic run failed: Saving failed: " + out + ": "
                             + QString::fromLocal8Bit(strerror(EFBIG)) + "\n"))
        << err.toStdString();
    EXPECT_EQ(testutil::readFile(out), "the earlier result");
    EXPECT_EQ(QDir(t + "/out").entryList(QDir::Files | QDir::Hidden), QStringList{"r.tif"});
}

TEST(AutoSave, TheLeftoversOfAKilledSaveOfTheNameAreRemoved)
{
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    home.writeSettings("\n[General]\nLogToFile=0\n\n[Performance]\nCoreCount=2\nCoreCountBatch=2\n");
    const QString t = home.path() + "/t";
    const QStringList photos = testutil::taggedBracket(t, 160, 120);
    const QString out = t + "/out/r.jpg";
    // A killed save's temporary file and ExifTool's file beside it go;
    // another target's temporary name and the user's files stay.
    for (const char* name : {".r.brivalo-tmp-kiLLd1.jpg", ".r.brivalo-tmp-kiLLd1.jpg_exiftool_tmp",
                             ".q.brivalo-tmp-kiLLd1.jpg", ".r-kiLLd1.jpg", ".r-backup.jpg"})
        ASSERT_TRUE(testutil::writeFile(t + "/out/" + name, "left"));
    const auto r = testutil::runProcess(
        testutil::brivaloExecutable(),
        {"-DontCheckQtVersion", "--auto", "--hide", "--output_fn=" + out, photos.at(0), photos.at(1), photos.at(2)},
        home.environment(true), 300000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(t + "/out").entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({".q.brivalo-tmp-kiLLd1.jpg", ".r-backup.jpg", ".r-kiLLd1.jpg", "r.jpg"}));
}

// An output that is no regular file (a FIFO, a character device, directly or
// through a link) is refused with its reason, exit 1, and left as it was.
TEST(AutoSave, AnOutputThatIsNoRegularFileIsRefusedAndLeftAsItWas)
{
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    home.writeSettings("\n[General]\nLogToFile=0\n\n[Performance]\nCoreCount=2\nCoreCountBatch=2\n");
    const QString t = home.path() + "/t";
    const QStringList photos = testutil::taggedBracket(t, 160, 120);
    const QByteArray out = QFile::encodeName(t + "/out");
    ASSERT_TRUE(QDir().mkpath(t + "/out"));
    ASSERT_EQ(::mkfifo((out + "/fifo.jpg").constData(), 0644), 0);
    ASSERT_EQ(::symlink("fifo.jpg", (out + "/link.jpg").constData()), 0);
    const bool devices = ::mknod((out + "/null.tif").constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct {
        const char* name;
        const char* node;
        const char* reason;
    } cases[] = {
        {"fifo.jpg", "fifo.jpg", "a FIFO, not a regular file"},
        {"link.jpg", "fifo.jpg", "a FIFO, not a regular file"},
        {"null.tif", "null.tif", "a character device, not a regular file"},
    };
    for (const auto& c : cases) {
        if (!devices && QByteArray(c.node) == "null.tif")
            continue;
        SCOPED_TRACE(c.name);
        struct stat before, after;
        ASSERT_EQ(::lstat((out + "/" + c.node).constData(), &before), 0);
        const QString target = t + "/out/" + c.name;
        const QStringList around = QDir(t + "/out").entryList(QDir::Files | QDir::Hidden);
        const auto r = testutil::runProcess(
            testutil::brivaloExecutable(),
            {"-DontCheckQtVersion", "--auto", "--hide", "--output_fn=" + target, photos.at(0), photos.at(1),
             photos.at(2)},
            home.environment(true), 300000);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(r.err).contains("Brivalo: automatic run failed: Saving failed: " + target
                                                           + ": " + c.reason + "\n"))
            << r.err.toStdString();
        ASSERT_EQ(::lstat((out + "/" + c.node).constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(QDir(t + "/out").entryList(QDir::Files | QDir::Hidden), around);
    }
}
