// A small save beside its target (temporary file, sync, rename, the sweep's
// one listing of the folder): plain, through a chain of links and a folder
// link, and in a folder of 100,000 files, beside a plain reference that
// writes, syncs and renames by hand.
#include <benchmark/benchmark.h>

#include "presets/atomicfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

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

} // namespace

BENCHMARK(BM_SaveReferenceByHand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveBeside)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveThroughLinks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveBesideInAFolderOf100000Files)->Unit(benchmark::kMicrosecond);
