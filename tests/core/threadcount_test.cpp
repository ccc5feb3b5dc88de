/*
 * Checks how the worker thread count is chosen from the settings and the processor count, how the
 * per-slot stopwatch behaves, and how line ranges are split into strips and run. The fixture
 * installs a fresh settings record as globalOptions for each test and restores the previous
 * pointer afterwards. It also resets the fake processor count to zero so that no test passes its
 * count on to the next. Tests that do not use the fixture touch no settings.
 */
#include <gtest/gtest.h>

#include "app/globals.h"
#include "app/settings.h"
#include "core/strips.h"
#include "core/threadcount.h"

#include <QRect>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Installs a settings record as globalOptions and a fake processor count.
class ThreadCountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved so that TearDown can put back whatever record the program or an earlier test had
        // installed.
        saved = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
    }
    void TearDown() override
    {
        globalOptions = saved;
        // Zero drops the fake count; the last settings test shows that the count then comes from
        // the machine and can only be bounded.
        setIdealThreadCountForTests(0);
    }
    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* saved = nullptr;
};

} // namespace

TEST_F(ThreadCountTest, ClampsSettingToProcessorsAndRange)
{
    struct row_t {
        int ideal;
        int coreCount;
        int expected;
    };
    // Each row is the fake processor count, performanceCoreCount, and the expected result for
    // index 0. The setting is limited to the processor count and to 1..64: 8 processors with 16
    // gives 8, 128 processors with 100 gives 64, and 0 or -3 give 1.
    const row_t rows[] = {
        { 8, 4, 4 }, { 8, 16, 8 }, { 8, 0, 1 }, { 8, -3, 1 }, { 8, 8, 8 },
        { 128, 100, 64 }, { 128, 64, 64 }, { 1, 12, 1 },
    };
    for (const row_t& r : rows) {
        setIdealThreadCountForTests(r.ideal);
        options->performanceCoreCount = r.coreCount;
        // Set to a different value so that a row fails if index 0 were to read the batch count.
        options->performanceCoreCountBatch = 2;
        EXPECT_EQ(getThreadCount(0), r.expected) << r.ideal << " threads, CoreCount " << r.coreCount;
    }
}

TEST_F(ThreadCountTest, IndexOneReadsOnlyTheBatchCount)
{
    setIdealThreadCountForTests(8);
    options->performanceCoreCount = 7;
    options->performanceCoreCountBatch = 3;
    EXPECT_EQ(getThreadCount(1), 3);
    EXPECT_EQ(getThreadCount(0), 7);
    // A bad index 0 setting must not change the index 1 result.
    options->performanceCoreCount = -5;
    EXPECT_EQ(getThreadCount(1), 3);
    // A zero batch count is raised to 1, just as index 0 at -5 is.
    options->performanceCoreCountBatch = 0;
    EXPECT_EQ(getThreadCount(1), 1);
    EXPECT_EQ(getThreadCount(0), 1);
}

TEST_F(ThreadCountTest, WithoutSettingsUsesTheIdealCount)
{
    // With no settings record, both indexes fall back to the processor count, still capped at 64.
    globalOptions = nullptr;
    setIdealThreadCountForTests(6);
    EXPECT_EQ(getThreadCount(0), 6);
    EXPECT_EQ(getThreadCount(1), 6);
    setIdealThreadCountForTests(200);
    EXPECT_EQ(getThreadCount(0), 64);
    setIdealThreadCountForTests(0);
    const int real = getThreadCount(0);
    EXPECT_GE(real, 1);
    EXPECT_LE(real, 64);
}

TEST(Stopwatch, NullOutputWritesNothingAndTimeIsNonNegative)
{
    startStopwatch(3);
    getElapsedTime(nullptr, 3); // must not crash
    // Starts at -1 so that a write of any time at or above zero shows; the 60-second bound only
    // catches garbage.
    double t = -1.0;
    getElapsedTime(&t, 3);
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 60.0);
    // Slots outside 0..15 are ignored and leave the output alone.
    startStopwatch(16);
    // Any write by either call would replace the 42.
    double untouched = 42.0;
    getElapsedTime(&untouched, 16);
    getElapsedTime(&untouched, -1);
    EXPECT_EQ(untouched, 42.0);
}

TEST(Strips, RangesCoverAllLinesOnce)
{
    struct row_t {
        int n;
        int count;
    };
    // The rows cover a single strip, uneven splits, more strips than lines, no lines at all, and a
    // zero count, which is expected to act as one strip.
    const row_t rows[] = { { 100, 1 }, { 100, 3 }, { 7, 8 }, { 1000, 64 }, { 5000, 100 }, { 0, 4 }, { 10, 0 } };
    for (const row_t& r : rows) {
        // stripRange receives the raw count, so it must clamp it the same way; here the clamp only
        // decides how many strips to walk.
        const int count = std::clamp(r.count, 1, maxStripCount);
        std::vector<int> hits(size_t(r.n), 0);
        int previousEnd = 0;
        for (int k = 0; k < count; ++k) {
            const stripRange_t s = stripRange(r.n, r.count, k);
            // Each strip must start where the previous one ended. With 7 lines in 8 strips, 7/8 is
            // 0, so strips 0..6 are empty and the last covers 0..7.
            EXPECT_EQ(s.start, previousEnd) << r.n << "/" << r.count << " strip " << k;
            previousEnd = s.end;
            for (int i = s.start; i < s.end; ++i)
                ++hits[size_t(i)];
        }
        EXPECT_EQ(previousEnd, r.n);
        for (int h : hits)
            ASSERT_EQ(h, 1);
    }
    // k * (n / count) .. (k + 1) * (n / count), the last strip ending at n.
    EXPECT_EQ(stripRange(10, 3, 1).start, 3);
    EXPECT_EQ(stripRange(10, 3, 1).end, 6);
    // 10/3 is 3, so strip 1 is 3..6, and the last strip takes the remainder up to 10 instead of
    // stopping at 9.
    EXPECT_EQ(stripRange(10, 3, 2).end, 10);
}

namespace {
// One strip's job: the shared read-only values, its own range and its own result, so that
// concurrent strips write to separate records.
struct sumStrip_threadParams_t {
    const std::vector<int>* values;
    stripRange_t range;
    long long sum;
};
void sumStrip(sumStrip_threadParams_t* p)
{
    p->sum = 0;
    for (int i = p->range.start; i < p->range.end; ++i)
        p->sum += (*p->values)[size_t(i)];
}
} // namespace

TEST(Strips, RunsEveryStripAndWaits)
{
    // A prime length, so none of the strip counts divides it evenly and the last strip always
    // takes a remainder.
    std::vector<int> values(10007);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = int(i % 97);
    const long long expected = [&] {
        long long s = 0;
        for (int v : values)
            s += v;
        return s;
    }();
    for (int count : { 1, 5, 64 }) {
        std::vector<sumStrip_threadParams_t> params(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k)
            params[size_t(k)] = { &values, stripRange(int(values.size()), count, k), -1 };
        // The total is read straight after the call, so runStrips must wait for every strip before
        // it returns.
        runStrips(params.data(), count, sumStrip);
        long long total = 0;
        for (const auto& p : params)
            total += p.sum;
        EXPECT_EQ(total, expected) << count << " strips";
    }
    // Atomic because the callbacks may run at the same time; seen needs no lock, since each index
    // is written only by its own call.
    std::atomic<int> ran{ 0 };
    std::vector<int> seen(16, 0);
    runStrips(16, [&](int k) {
        seen[size_t(k)] = 1;
        ++ran;
    });
    EXPECT_EQ(ran.load(), 16);
    for (int s : seen)
        EXPECT_EQ(s, 1);
}
