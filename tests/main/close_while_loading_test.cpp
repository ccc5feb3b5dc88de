// The real program's window closed while its start-up photos load: the run
// ends with exit status 0, never a crash or a hang, and its session folder
// is gone.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <cstdint>

#include "common/test_util.h"
#include "main/program_home.h"

namespace {

// A 12-megapixel JPEG of the given brightness without a colour profile: big
// enough that its decode is under way when the window closes.
QString largePhoto(const QString& path, int level)
{
    QImage img(4000, 3000, QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            row[3 * x] = uchar(level + (x * 7 + y) % 64);
            row[3 * x + 1] = uchar(level + (x + y * 3) % 48);
            row[3 * x + 2] = uchar(level + (x ^ y) % 32);
        }
    }
    EXPECT_TRUE(img.save(path, "JPG", 90));
    return path;
}

// Some file of at least a megabyte in a session folder below scratch: a
// loaded photo's pixels being stored.
bool photoStored(const QString& scratch)
{
    QDirIterator it(scratch, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().size() >= (1 << 20))
            return true;
    }
    return false;
}

} // namespace

// Three photos named at start, the window closed by the test hooks: while
// the notice about the first photo's missing colour profile waits (the
// preparation goes on after the close), and once the first photo is being
// stored while the others wait for their worker (one worker at a time).
TEST(StartupProgram, ClosingWhilePhotosLoadExitsCleanly)
{
    QTemporaryDir photos;
    ASSERT_TRUE(photos.isValid());
    const QStringList paths = {largePhoto(photos.filePath("SeaRock1.jpg"), 20),
                               largePhoto(photos.filePath("SeaRock2.jpg"), 90),
                               largePhoto(photos.filePath("SeaRock3.jpg"), 160)};
    const struct {
        const char* name;
        QByteArray settings;
        programHome_t::close_t close;
    } rows[] = {
        {"colour-profile notice up", "", programHome_t::close_t::atFirstView},
        {"a photo stored, the others waiting", "[ColorManagement]\nEnabled=false\n[Performance]\nCoreCount=1\n",
         programHome_t::close_t::onQuitFile},
    };
    for (const auto& row : rows) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(row.name) + ", run " + std::to_string(run + 1));
            programHome_t home;
            ASSERT_TRUE(home.dir.isValid());
            home.writeSettings(row.settings);
            const QString scratch = home.path() + "/.cache/KELMAROS/Brivalo/scratch";
            QProcess proc;
            proc.setProcessEnvironment(home.environment(true, row.close));
            proc.start(testutil::brivaloExecutable(), QStringList({"-DontCheckQtVersion"}) + paths);
            ASSERT_TRUE(proc.waitForStarted(30000));
            if (row.close == programHome_t::close_t::onQuitFile) {
                QElapsedTimer waited;
                waited.start();
                while (!photoStored(scratch) && proc.state() != QProcess::NotRunning && waited.elapsed() < 120000)
                    proc.waitForFinished(20);
                EXPECT_TRUE(photoStored(scratch)) << "no photo was stored while the window was open";
                ASSERT_TRUE(testutil::writeFile(home.quitFile(), ""));
            }
            const bool finished = proc.waitForFinished(120000);
            if (!finished) {
                proc.kill();
                proc.waitForFinished(10000);
            }
            const std::string err = proc.readAllStandardError().toStdString();
            ASSERT_TRUE(finished) << "the program did not end" << err;
            EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit) << err;
            EXPECT_EQ(proc.exitCode(), 0) << err;
            EXPECT_NE(err.find("first view drawn"), std::string::npos) << err;
            // The close ran through, and the project (session folder and
            // all) went after every worker had ended.
            EXPECT_TRUE(home.value("WindowGeometry").isValid());
            EXPECT_TRUE(QDir(scratch).entryList(QStringList() << "~brivalotmp*", QDir::Dirs).isEmpty());
        }
    }
}
