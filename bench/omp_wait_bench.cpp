// Alignment time however the program is started. A child run of this
// benchmark binary aligns 3 photos of 24 MP on all threads (the end-to-end
// alignment benchmark) while this process keeps every core busy, as other
// programs do on a loaded machine. The child starts with OMP_WAIT_POLICY
// missing from its environment (as from a desktop entry: the program
// restarts itself with PASSIVE), set to PASSIVE (as scripts/run does), and
// set to ACTIVE: the plain reference of OpenMP threads that spin.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Milliseconds of the child's alignment, or a negative value on failure.
double childAlignmentMs(const QProcessEnvironment& env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                { "--benchmark_filter=^AlignEndToEnd24MP/photos:3/allThreads:1/", "--benchmark_format=json" });
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return -1.0;
    const QJsonArray runs = QJsonDocument::fromJson(child.readAllStandardOutput()).object().value("benchmarks").toArray();
    if (runs.isEmpty())
        return -1.0;
    return runs.at(0).toObject().value("real_time").toDouble(-1.0);
}

void AlignWaitPolicy(benchmark::State& state)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    switch (state.range(0)) {
    case 0: env.remove("OMP_WAIT_POLICY"); break;
    case 1: env.insert("OMP_WAIT_POLICY", "PASSIVE"); break;
    default: env.insert("OMP_WAIT_POLICY", "ACTIVE"); break;
    }
    for (auto _ : state) {
        std::atomic<bool> stop{ false };
        std::vector<std::thread> load;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            load.emplace_back([&stop]() {
                volatile uint64_t n = 0;
                while (!stop.load(std::memory_order_relaxed))
                    n = n + 1;
            });
        const double ms = childAlignmentMs(env);
        stop.store(true);
        for (std::thread& t : load)
            t.join();
        if (ms < 0.0) {
            state.SkipWithError("the child run failed");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        state.counters["align_ms"] = ms;
    }
}
BENCHMARK(AlignWaitPolicy)
    ->ArgName("policy_unset_passive_active")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
