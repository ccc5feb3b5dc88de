// Unattended runs that save the same output name at once (a script run
// twice, two batch processes): the real program, two at a time, several
// rounds, JPEG and TIFF. Both runs exit 0, the file left decodes fully and
// carries the metadata and colour profile, and no temporary file is left;
// the longest name the file system takes saves the same way.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>

#include <memory>
#include <vector>

#include "common/merge_bracket.h"
#include "common/test_util.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "main/program_home.h"
#include "main/tagged_bracket.h"

namespace {

constexpr int W = 160;
constexpr int H = 120;

QString exiftoolValue(const QString& path, const QString& tag)
{
    const auto r = testutil::runProcess(testutil::exiftoolProgram(), {"-s3", "-" + tag, path});
    return QString::fromUtf8(r.out).trimmed();
}

struct runOutcome_t {
    bool finished = false;
    int exitCode = -1;
    QByteArray err;
};

class AutoRunSameName : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.dir.isValid());
        t = home.path() + "/t";
        QDir().mkpath(t + "/out");
        home.writeSettings("\n[General]\nLogToFile=2\n\n[Performance]\nCoreCount=2\nCoreCountBatch=2\n");
        photos = testutil::taggedBracket(t, W, H);
    }


    // Two runs started together into one output name; both awaited.
    std::vector<runOutcome_t> runTwo(const QString& output, const QStringList& extra)
    {
        QStringList args{"-DontCheckQtVersion", "--auto", "--hide", "--output_fn=" + output};
        args += extra;
        args += photos;
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < 2; ++i) {
            processes.emplace_back(new QProcess);
            processes.back()->setProcessEnvironment(home.environment(true));
        }
        for (auto& p : processes)
            p->start(testutil::brivaloExecutable(), args);
        std::vector<runOutcome_t> outcomes;
        for (auto& p : processes) {
            runOutcome_t o;
            o.finished = p->waitForFinished(300000) && p->exitStatus() == QProcess::NormalExit;
            o.exitCode = p->exitCode();
            o.err = p->readAllStandardError();
            if (!o.finished) {
                p->kill();
                p->waitForFinished(10000);
            }
            outcomes.push_back(o);
        }
        return outcomes;
    }

    // The whole file decodes: a JPEG to its end marker without a reader
    // error, a TIFF through our reader (strips checked against the length).
    static bool decodesFully(const QString& path)
    {
        if (path.endsWith(".jpg")) {
            QImageReader reader(path);
            const QImage image = reader.read();
            return !image.isNull() && image.size() == QSize(W, H) && testutil::readFile(path).endsWith("\xff\xd9");
        }
        imageLoader loader;
        exifInfo_t info{};
        std::vector<uint16_t> back(size_t(W) * H * 3);
        return loadTIFF(&loader, path, back.data(), nullptr, nullptr, nullptr, &info, 0, 0, false) == 1;
    }

    programHome_t home;
    QString t;
    QStringList photos;
};

} // namespace

TEST_F(AutoRunSameName, TwoRunsIntoOneNameBothSaveACompleteTaggedFile)
{
    const QString longName = QString(251, 'r') + ".jpg";
    const struct {
        const char* name;
        QString file;
        QStringList extra;
        int rounds;
    } rows[] = {
        {"JPEG", "r.jpg", {}, 3},
        {"16-bit TIFF", "r.tif", {"--b16"}, 3},
        {"a 255-byte name", longName, {}, 1},
    };
    for (const auto& row : rows) {
        ASSERT_LE(QFile::encodeName(row.file).size(), 255);
        const QString out = t + "/out/" + row.file;
        for (int round = 0; round < row.rounds; ++round) {
            SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
            const std::vector<runOutcome_t> runs = runTwo(out, row.extra);
            for (const runOutcome_t& r : runs) {
                ASSERT_TRUE(r.finished);
                EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
                EXPECT_FALSE(r.err.contains("Brivalo: ")) << r.err.toStdString();
            }
            EXPECT_TRUE(decodesFully(out));
            EXPECT_EQ(exiftoolValue(out, "ICC_Profile:ProfileDescription"), "sRGB");
            EXPECT_EQ(exiftoolValue(out, "Make"), "TestMaker");
            EXPECT_EQ(QDir(t + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                 | QDir::NoDotAndDotDot),
                      QStringList{row.file});
            if (HasFailure())
                return;
        }
        QFile::remove(out);
    }
}
