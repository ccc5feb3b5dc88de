// Settings files: writing and reading 500 files, a full preset library of
// 512 user presets as the library reads them at start-up, and the refusal
// of hostile files (200,000 levels deep, one byte over the size cap, 1.8 MB
// of references to a declared entity), and one change of settings.cfg through
// its writer, which takes turns with other processes by a lock file, beside
// the same write without the lock as reference.
#include <benchmark/benchmark.h>

#include <functional>

#include "app/filebeside.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "core/tonemap/tmsettings.h"
#include "app/xmlcheck.h"
#include "presets/presetlibrary.h"
#include "presets/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <unistd.h>

#include "bench_reference.h"

namespace {

constexpr int fileCount = 500;

void fill(tmSettings_t* s)
{
    s->gamma = 1.2;
    s->compression = 0.8;
    s->lutFilePath = "looks/film.cube";
    for (int i = 0; i < 8; ++i) {
        s->color.brightnessSelectivePoints.append(new selKneePoints_t{i / 8.0, 0.5, 0.3});
        s->color.hueSelectivePoints.append(new selKneePoints_t{i / 8.0, 0.6, 0.2});
    }
    s->curveL.clearPoints();
    for (int i = 0; i < 6; ++i)
        s->curveL.points.append(new QPointF(i / 5.0, i / 5.0));
    s->curveR.setStraight();
    s->curveG.setStraight();
    s->curveB.setStraight();
}

void BM_SettingsWrite500(benchmark::State& state)
{
    QTemporaryDir dir;
    tmSettings_t s;
    fill(&s);
    for (auto _ : state)
        for (int i = 0; i < fileCount; ++i)
            if (!writeSettingsFile(dir.path() + QStringLiteral("/p%1.bvsx").arg(i), &s))
                state.SkipWithError("write failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * fileCount);
}

void BM_SettingsRead500(benchmark::State& state)
{
    QTemporaryDir dir;
    tmSettings_t s;
    fill(&s);
    for (int i = 0; i < fileCount; ++i)
        writeSettingsFile(dir.path() + QStringLiteral("/p%1.bvsx").arg(i), &s);
    for (auto _ : state) {
        for (int i = 0; i < fileCount; ++i) {
            tmSettings_t r;
            if (readSettingsFile(dir.path() + QStringLiteral("/p%1.bvsx").arg(i), &r, true) != 0)
                state.SkipWithError("read failed");
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * fileCount);
}

// Each file read silently into a scratch record, as the library tests a preset.
void BM_PresetLibraryRead512(benchmark::State& state)
{
    QTemporaryDir dir;
    tmSettings_t s;
    fill(&s);
    for (int i = 0; i < presetUserLimit; ++i) {
        s.compression = 0.5 + 0.001 * i;
        writeSettingsFile(dir.path() + QStringLiteral("/user_%1.bvsx").arg(i + 1), &s);
    }
    for (auto _ : state) {
        for (int i = 0; i < presetUserLimit; ++i) {
            tmSettings_t r;
            if (readSettingsFile(dir.path() + QStringLiteral("/user_%1.bvsx").arg(i + 1), &r, true) != 0)
                state.SkipWithError("read failed");
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * presetUserLimit);
}

// Argument 0: 200,000 nested elements; 1: one byte over the cap; 2: an
// entity of 3,000 characters referenced 600,000 times.
void BM_HostileSettingsRefused(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/hostile.bvsx";
    const QByteArray head = "<Brivalosettings SettingsFileVersion=\"4.4\">", tail = "</Brivalosettings>";
    QByteArray bytes = head;
    if (state.range(0) == 0) {
        bytes += QByteArray("<a>").repeated(200000) + QByteArray("</a>").repeated(200000);
    } else if (state.range(0) == 2) {
        bytes = "<!DOCTYPE x [<!ENTITY e \"" + QByteArray(3000, 'x') + "\">]>" + head
                + QByteArray("&e;").repeated(600000);
    } else {
        bytes += "<!--" + QByteArray(int(xmlSettingsMaxBytes) - head.size() - tail.size() - 6, 'x') + "-->";
    }
    bytes += tail;
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        state.SkipWithError("cannot write");
    f.close();
    for (auto _ : state) {
        tmSettings_t r;
        if (readSettingsFile(file, &r, true) != -1)
            state.SkipWithError("not refused");
    }
}

// The settings write as it was without the lock: the copy made beside the
// file, the old bytes read by the file's path, QSettings on the copy, sync
// and rename.
bool settingsWriteWithoutLock(const QString& path, const std::function<void(QSettings&)>& write)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString temporary;
    const int fd = createTemporaryBeside(path, &temporary);
    if (fd < 0)
        return false;
    QFile old(resolvedTarget(path));
    const QByteArray bytes = old.open(QIODevice::ReadOnly) ? old.readAll() : QByteArray();
    ::close(fd);
    bool ok = fillTemporary(temporary, bytes);
    if (ok) {
        QSettings s(temporary, QSettings::IniFormat);
        write(s);
        s.sync();
        ok = s.status() == QSettings::NoError;
    }
    ok = ok && syncAndRename(temporary, path);
    if (!ok)
        removeTemporary(temporary);
    return ok;
}

// One key changed in a settings.cfg of 200 keys (a real file's size).
void BM_SettingsCfgWriteWithLock(benchmark::State& state)
{
    QTemporaryDir home;
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString path = settingsFilePath();
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSettings s(path, QSettings::IniFormat);
        for (int i = 0; i < 200; ++i)
            s.setValue(QStringLiteral("Group%1/Key%2").arg(i / 20).arg(i), i * 1.5);
    }
    int n = 0;
    const auto change = [&n](QSettings& s) { s.setValue(QStringLiteral("Misc/Counter"), ++n); };
    benchref::runAgainstReference(
        state, [&]() { return updateSettingsFile(change); },
        [&]() { return benchref::timeMs([&]() { settingsWriteWithoutLock(path, change); }); }, "unlocked_ms");
    if (savedData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedData);
}

} // namespace

BENCHMARK(BM_SettingsCfgWriteWithLock)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsWrite500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SettingsRead500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresetLibraryRead512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostileSettingsRefused)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
