// A small save beside its target (temporary file, sync, rename, the sweep's
// one listing of the folder): plain, through a chain of links and a folder
// link, and in a folder of 100,000 files, beside a plain reference that
// writes, syncs and renames by hand. The result writers (16-bit TIFF, JPEG
// 2000) writing into the result's temporary file through its held folder, as
// a save of the result does, beside the same writer given the target's path.
#include <benchmark/benchmark.h>

#include "app/filebeside.h"
#include "formats/imagesaver.h"
#include "formats/jpeg2000.h"
#include "formats/tiffwriter.h"
#include "presets/atomicfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QByteArray content(4096, 'x');

void BM_SaveReferenceByHand(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray temporary = QFile::encodeName(dir.filePath(".r.tmp"));
    const QByteArray target = QFile::encodeName(dir.filePath("r.bvsx"));
    for (auto _ : state) {
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, content.constData(), size_t(content.size())) != content.size() || ::fsync(fd) != 0
            || ::close(fd) != 0 || std::rename(temporary.constData(), target.constData()) != 0)
            state.SkipWithError("write failed");
    }
}

void BM_SaveBeside(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("r.bvsx");
    for (auto _ : state)
        if (!writeFileAtomically(target, content))
            state.SkipWithError("write failed");
}

// r.bvsx -> a/l1 -> ../b/l2 -> /<dir>/c/r.bvsx, with "b" itself a link.
void BM_SaveThroughLinks(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    QDir(dir.path()).mkpath("a");
    QDir(dir.path()).mkpath("real-b");
    QDir(dir.path()).mkpath("c");
    bool made = ::symlink("real-b", (d + "/b").constData()) == 0;
    made = made && ::symlink("a/l1", (d + "/r.bvsx").constData()) == 0;
    made = made && ::symlink("../b/l2", (d + "/a/l1").constData()) == 0;
    made = made && ::symlink((d + "/c/r.bvsx").constData(), (d + "/real-b/l2").constData()) == 0;
    if (!made)
        state.SkipWithError("no links");
    const QString target = dir.filePath("r.bvsx");
    for (auto _ : state)
        if (!writeFileAtomically(target, content))
            state.SkipWithError("write failed");
}

void BM_SaveBesideInAFolderOf100000Files(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    for (int i = 0; i < 100000; ++i) {
        // Half of them hidden, as the sweep looks closer at those.
        const QByteArray name = d + (i % 2 ? "/.r-" : "/f") + QByteArray::number(i) + ".bvsx";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            state.SkipWithError("setup failed");
            return;
        }
        ::close(fd);
    }
    const QString target = dir.filePath("r.bvsx");
    for (auto _ : state)
        if (!writeFileAtomically(target, content))
            state.SkipWithError("write failed");
}

constexpr int resultWidth = 1600, resultHeight = 1200;

const std::vector<uint16_t>& result16()
{
    static const std::vector<uint16_t> px = [] {
        std::vector<uint16_t> v(size_t(resultWidth) * resultHeight * 3);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = uint16_t((i * 2654435761u) >> 16);
        return v;
    }();
    return px;
}

// kind: 0 16-bit TIFF (LZW), 1 JPEG 2000; held: 1 into a held temporary
// file, synced and renamed as the result's save does, 0 by the target's path.
void BM_ResultWriter(benchmark::State& state)
{
    const bool tiff = state.range(0) == 0;
    const bool held = state.range(1) != 0;
    QTemporaryDir dir;
    const QString target = dir.filePath(tiff ? "r.tif" : "r.jp2");
    imageSaver saver;
    const uint16_t* px = result16().data();
    auto write = [&](const QString& path) {
        return tiff ? saveTIFF(&saver, path, nullptr, px, resultWidth, resultHeight, 0, 1, 2, 1, 300, false, 0) == 1
                    : saveJPEG2000(&saver, path, px, resultWidth, resultHeight, 2, 90, QString()) == 1;
    };
    for (auto _ : state) {
        bool ok;
        if (held) {
            const QString temporary = makeTemporaryBeside(target);
            ok = !temporary.isEmpty() && write(temporary) && syncAndRename(temporary, target);
            if (!ok)
                removeTemporary(temporary);
        } else {
            ok = write(target);
        }
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_ResultWriter)
    ->ArgNames({"kind", "held"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SaveReferenceByHand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveBeside)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveThroughLinks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveBesideInAFolderOf100000Files)->Unit(benchmark::kMicrosecond);
