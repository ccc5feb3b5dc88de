// Temporary-file store: writing (pieces + mapping check) and reading (4 MiB
// pieces) a 6000x4000 16-bit RGB photo, 144,000,000 bytes, straight between
// the file and the buffer; argument = writers at once, each with its own photo.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cstring>
#include <memory>
#include <vector>

#include "core/pyramid.h"
#include "core/tempstore.h"

namespace {

// 6000 * 4000 pixels * 3 channels * 2 bytes gives the 144,000,000 bytes of each photo.
constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;

// Owns a single-level 16-bit RGB pyramid filled with a deterministic pattern. Each sample is its
// index multiplied by a constant and shifted right 16 bits, then truncated to 16 bits.
struct photoBuffer {
    pyramid_t p;
    photoBuffer()
    {
        allocPyramid(&p, photoWidth, photoHeight, 1, pyramidTypeU16, 3, 0);
        auto* d = static_cast<uint16_t*>(p.levels[0].data);
        const size_t n = size_t(photoWidth) * photoHeight * 3;
        for (size_t i = 0; i < n; ++i)
            d[i] = uint16_t(i * 2654435761u >> 16);
    }
    ~photoBuffer() { freePyramid(&p); }
    const char* data() const { return static_cast<const char*>(p.levels[0].data); }
    char* data() { return static_cast<char*>(p.levels[0].data); }
};

// Returns a new session temporary file that holds all of level 0, and the caller owns it. It
// returns nullptr if creation or the checked write fails, deleting the file in the second case.
QTemporaryFile* writeOne(const QString& templ, const photoBuffer& b)
{
    QTemporaryFile* f = createSessionTempFile(templ, "bench");
    if (!f)
        return nullptr;
    if (!writeTempFileChecked(f, b.data(), pyramidLevel0Bytes(&b.p), QStringLiteral("bench"))) {
        delete f;
        return nullptr;
    }
    return f;
}

void TempStoreWrite(benchmark::State& state)
{
    const int writers = int(state.range(0));
    QTemporaryDir session;
    const QString templ = session.path() + "/XXXXXX";
    std::vector<std::unique_ptr<photoBuffer>> buffers;
    for (int i = 0; i < writers; ++i)
        buffers.push_back(std::make_unique<photoBuffer>());
    // Each iteration starts one QtConcurrent task per writer, each with its own buffer, and
    // collects the results in order. Deleting the files is paused out of the timing. After any
    // failure, the loop stops.
    for (auto _ : state) {
        std::vector<QFuture<QTemporaryFile*>> futures;
        for (int i = 0; i < writers; ++i)
            futures.push_back(QtConcurrent::run([&templ, &buffers, i]() { return writeOne(templ, *buffers[i]); }));
        bool ok = true;
        for (auto& f : futures) {
            QTemporaryFile* file = f.result();
            ok &= file != nullptr;
            state.PauseTiming();
            delete file;
            state.ResumeTiming();
        }
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
    // All buffers have the same size, so the first buffer's level-0 size stands for every writer.
    state.SetBytesProcessed(int64_t(state.iterations()) * writers * pyramidLevel0Bytes(&buffers[0]->p));
}

void TempStoreRead(benchmark::State& state)
{
    const int readers = int(state.range(0));
    QTemporaryDir session;
    const QString templ = session.path() + "/XXXXXX";
    std::vector<std::unique_ptr<photoBuffer>> buffers;
    std::vector<std::unique_ptr<QTemporaryFile>> files;
    // One file per reader is written before timing starts. Each reader later reads back into its
    // own buffer, so no two tasks write to the same memory.
    for (int i = 0; i < readers; ++i) {
        buffers.push_back(std::make_unique<photoBuffer>());
        files.emplace_back(writeOne(templ, *buffers.back()));
        if (!files.back()) {
            state.SkipWithError("write failed");
            return;
        }
    }
    const qint64 size = pyramidLevel0Bytes(&buffers[0]->p);
    for (auto _ : state) {
        std::vector<QFuture<bool>> futures;
        for (int i = 0; i < readers; ++i)
            futures.push_back(QtConcurrent::run(
                [&files, &buffers, size, i]() { return readTempFilePieces(files[i].get(), buffers[i]->data(), size); }));
        bool ok = true;
        for (auto& f : futures)
            ok &= f.result();
        if (!ok) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * readers * size);
}

} // namespace

// Each benchmark runs with 1 concurrent writer or reader and with 4.
BENCHMARK(TempStoreWrite)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TempStoreRead)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
