// The metadata tool: three embedded-profile extractions in a row through the
// daemon (each in a fresh tool process), beside a plain session of the same
// tool: one start and the same three commands in it; and the first command
// of a program started with a photo (the daemon made, one extraction at once,
// the daemon ended) beside a plain session with that one command. The real
// ExifTool of the machine; skipped without one.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <lcms2.h>

#include <memory>

#include "app/paths.h"
#include "bench_reference.h"
#include "formats/childprocess.h"
#include "formats/exiftool.h"

namespace {

struct iccFixture_t {
    QTemporaryDir dir;
    QString tool;
    QString jpeg;
    std::unique_ptr<exiftoolDaemon> daemon;
    bool ok = false;

    iccFixture_t()
    {
        tool = findExternalProgram(QStringLiteral("exiftool"));
        if (tool.isEmpty())
            return;
        jpeg = dir.filePath("photo.jpg");
        QImage img(640, 480, QImage::Format_RGB32);
        img.fill(QColor(120, 80, 40));
        if (!img.save(jpeg, "JPG", 90))
            return;
        const QString icc = dir.filePath("profile.icc");
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        const bool saved = srgb && cmsSaveProfileToFile(srgb, QFile::encodeName(icc).constData());
        if (srgb)
            cmsCloseProfile(srgb);
        if (!saved)
            return;
        daemon = std::make_unique<exiftoolDaemon>();
        waitIdle();
        ok = daemon->embedIccProfile(jpeg, icc) && daemon->extractIccProfile(jpeg, dir.filePath("check.icc"))
             && QFile(dir.filePath("check.icc")).size() > 0;
    }

    // Lets the version poll end and a tool started ahead settle, as between
    // the user's actions.
    void waitIdle(int ms = 300)
    {
        for (int i = 0; i < 2000 && daemon->checkTimer->isActive(); ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        for (int i = 0; i < ms / 10; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
    }

    QStringList extraction(int k) const
    {
        const QString out = dir.filePath(QString("ref%1.icc").arg(k));
        QFile::remove(out);
        return {"-v0", "-ver", "-icc_profile", "-b", "-w", "icc", jpeg, "-o", out, "-charset", "filename=UTF8"};
    }

    // One start of the tool and `commands` extractions in it, then its end.
    bool plainSession(int commands)
    {
        childProcess p;
        if (!p.start(tool, {"-stay_open", "True", "-@", "-"}))
            return false;
        for (int k = 0; k < commands; ++k) {
            QByteArray block;
            for (const QString& a : extraction(k))
                block += a.toUtf8() + '\n';
            block += "-execute\n";
            if (!p.write(block, 5000) || !p.waitForOutput("{ready}", 10000))
                return false;
            p.readAll();
        }
        p.write("-stay_open\nFalse\n-execute\n", 500);
        return p.waitForFinished(5000);
    }
};

iccFixture_t* fixture()
{
    static std::unique_ptr<iccFixture_t> f;
    if (!f)
        f = std::make_unique<iccFixture_t>();
    return f->ok ? f.get() : nullptr;
}

void BM_ExiftoolThreeIccExtractions(benchmark::State& state)
{
    iccFixture_t* f = fixture();
    if (!f) {
        state.SkipWithError("no ExifTool or fixture failed");
        return;
    }
    double bestStart = 1e300;
    benchref::runAgainstReference(
        state,
        [&]() {
            bool ok = true;
            for (int k = 0; k < 3; ++k)
                ok = f->daemon->extractIccProfile(f->jpeg, f->dir.filePath(QString("out%1.icc").arg(k))) && ok;
            return ok;
        },
        [&]() {
            bestStart = std::min(bestStart, benchref::timeMs([&]() { f->plainSession(0); }));
            const double session = benchref::timeMs([&]() { f->plainSession(3); });
            f->waitIdle();
            return session;
        },
        "session_ms");
    // One start alone, until the tool has read its end.
    state.counters["start_ms"] = bestStart;
}
BENCHMARK(BM_ExiftoolThreeIccExtractions)->Name("exiftool/threeIccExtractions")->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_ExiftoolFirstCommandAfterStart(benchmark::State& state)
{
    iccFixture_t* f = fixture();
    if (!f) {
        state.SkipWithError("no ExifTool or fixture failed");
        return;
    }
    benchref::runAgainstReference(
        state,
        [&]() {
            exiftoolDaemon d;
            return d.extractIccProfile(f->jpeg, f->dir.filePath("first.icc"));
        },
        [&]() { return benchref::timeMs([&]() { f->plainSession(1); }); }, "session_ms");
}
BENCHMARK(BM_ExiftoolFirstCommandAfterStart)->Name("exiftool/firstCommandAfterStart")->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
