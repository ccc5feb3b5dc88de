// Processor features, disk space and the shut-down hook.
#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include "app/log.h"
#include "platform/system.h"

namespace {

// Builds a record with only the three feature registers filled in.
cpuidRecord_t words(uint32_t ebx, uint32_t ecx, uint32_t edx)
{
    cpuidRecord_t r;
    r.ebx = ebx;
    r.ecx = ecx;
    r.edx = edx;
    return r;
}

struct logCapture_t {
    QStringList lines;
    logCapture_t() { setLogCaptureForTests(&lines); }
    ~logCapture_t() { setLogCaptureForTests(nullptr); }
};

} // namespace

TEST(CpuFeatures, TableHonoursHighestLeaves)
{
    const uint32_t all = 0xFFFFFFFFu;
    // Every bit is set in every register, so in the first rows only the highest-leaf limits
    // decide.
    const cpuidRecord_t full = words(all, all, all);
    struct caseRow_t {
        uint32_t basic, extended;
        cpuidRecord_t leaf1, leaf7, ext1;
        cpuFeatures_t want;
    };
    // Builds the expected flag set in a fixed argument order.
    auto f = [](int x64, int sse3, int sse41, int sse42, int avx, int avx2) {
        cpuFeatures_t r;
        r.x64 = x64; r.sse3 = sse3; r.sse41 = sse41; r.sse42 = sse42; r.avx = avx; r.avx2 = avx2;
        return r;
    };
    // The bits used are SSE3 at leaf 1 ecx bit 0, SSE4.1 at bit 19, SSE4.2 at bit 20 and AVX at
    // bit 28, AVX2 at leaf 7 ebx bit 5, and long mode at leaf 0x80000001 edx bit 29. A basic limit
    // of 0 leaves only x64, and an extended limit of 0x80000000 drops x64. The last row sets every
    // bit except these six and expects nothing.
    const caseRow_t rows[] = {
        {7, 0x80000001u, full, full, full, f(1, 1, 1, 1, 1, 1)},
        // Highest basic leaf 6: leaf 7 is not there, whatever it would say.
        {6, 0x80000001u, full, full, full, f(1, 1, 1, 1, 1, 0)},
        {0, 0x80000008u, full, full, full, f(1, 0, 0, 0, 0, 0)},
        {0x16, 0x80000000u, full, full, full, f(0, 1, 1, 1, 1, 1)},
        // Each bit in its own place and nothing else counts.
        {7, 0x80000001u, words(0, 1u << 0, 0), words(0, 0, 0), words(0, 0, 0), f(0, 1, 0, 0, 0, 0)},
        {7, 0x80000001u, words(0, 1u << 19, 0), words(0, 0, 0), words(0, 0, 0), f(0, 0, 1, 0, 0, 0)},
        {7, 0x80000001u, words(0, 1u << 20, 0), words(0, 0, 0), words(0, 0, 0), f(0, 0, 0, 1, 0, 0)},
        {7, 0x80000001u, words(0, 1u << 28, 0), words(0, 0, 0), words(0, 0, 0), f(0, 0, 0, 0, 1, 0)},
        {7, 0x80000001u, words(0, 0, 0), words(1u << 5, 0, 0), words(0, 0, 1u << 29), f(1, 0, 0, 0, 0, 1)},
        {7, 0x80000001u, words(all, ~((1u << 0) | (1u << 19) | (1u << 20) | (1u << 28)), all),
         words(~(1u << 5), all, all), words(all, all, ~(1u << 29)), f(0, 0, 0, 0, 0, 0)},
    };
    for (const caseRow_t& row : rows) {
        // The features come from the given words alone, without executing cpuid.
        const cpuFeatures_t got = cpuFeaturesFromWords(row.basic, row.extended, row.leaf1, row.leaf7, row.ext1);
        SCOPED_TRACE(testing::Message() << "basic " << row.basic << " extended " << std::hex << row.extended);
        EXPECT_EQ(got.x64, row.want.x64);
        EXPECT_EQ(got.sse3, row.want.sse3);
        EXPECT_EQ(got.sse41, row.want.sse41);
        EXPECT_EQ(got.sse42, row.want.sse42);
        EXPECT_EQ(got.avx, row.want.avx);
        EXPECT_EQ(got.avx2, row.want.avx2);
    }
}

#if defined(__x86_64__)
TEST(CpuFeatures, RealProcessorAgreesWithCompilerBuiltins)
{
    __builtin_cpu_init();
    // The real query is compared with the compiler's own detection. On this 64-bit build x64 must
    // be 1.
    const cpuFeatures_t f = queryCpuFeatures();
    EXPECT_EQ(f.x64, 1);
    EXPECT_EQ(f.sse3, __builtin_cpu_supports("sse3") ? 1 : 0);
    EXPECT_EQ(f.sse41, __builtin_cpu_supports("sse4.1") ? 1 : 0);
    EXPECT_EQ(f.sse42, __builtin_cpu_supports("sse4.2") ? 1 : 0);

    cpuidRecord_t leaf0;
    cpuidQuery(&leaf0, 0);
    // eax of leaf 0 is the highest basic leaf, which is above 0 on any x86-64 processor.
    EXPECT_GT(leaf0.eax, 0u);
}
#endif

TEST(CpuBrand, ModelNameLineOfCpuinfo)
{
    struct row_t {
        const char* text;
        const char* want;
    };
    // Only the first "model name" line counts, and its value gets a single newline added. A
    // missing line or an empty value gives an empty string.
    const row_t rows[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"
         "flags\t\t: fpu\n\nprocessor\t: 1\nmodel name\t: Other\n",
         "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"},
        {"model name\t: AMD EPYC", "AMD EPYC\n"},
        // Processors without the line (several ARM kernels) and an empty value.
        {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n", ""},
        {"model name\t:\n", ""},
        {"", ""},
    };
    for (const row_t& row : rows)
        EXPECT_EQ(cpuBrandFromCpuinfo(QByteArray(row.text)), QString::fromUtf8(row.want)) << row.text;

    const QString brand = cpuBrandString();
    // The real brand is either empty or a single line that ends in a newline.
    EXPECT_TRUE(brand.isEmpty() || (brand.endsWith('\n') && brand.count('\n') == 1)) << qPrintable(brand);
}

TEST(DiskSpace, WholeMebibytes)
{
    // Values are rounded down to whole MiB: 1572864 (1.5 MiB) gives 1, and 1048575 gives 0. Zero
    // and negative counts give 0, and 2^50 bytes gives 2^30.
    const struct {
        qint64 bytes;
        double mb;
    } rows[] = {
        {1572864, 1.0}, {1048576, 1.0}, {1048575, 0.0}, {0, 0.0}, {-1, 0.0},
        {qint64(5000) * 1048576 + 1048575, 5000.0}, {qint64(1) << 50, 1073741824.0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(bytesToWholeMB(row.bytes), row.mb) << row.bytes;
}

TEST(DiskSpace, RealVolumeAndMissingPath)
{
    const double total = diskTotalMB(QDir::tempPath());
    const double free = diskFreeMB(QDir::tempPath());
    EXPECT_GT(total, 0.0);
    EXPECT_GE(free, 0.0);
    EXPECT_LE(free, total);
    // The free space is a whole number of MiB.
    EXPECT_EQ(free, double(qint64(free)));

    // A missing path or an empty one gives 0 rather than an error.
    EXPECT_EQ(diskTotalMB(QStringLiteral("/no/such/volume/brivalo")), 0.0);
    EXPECT_EQ(diskFreeMB(QStringLiteral("/no/such/volume/brivalo")), 0.0);
    EXPECT_EQ(diskFreeMB(QString()), 0.0);
}

TEST(ShutDown, HookDecidesAndNothingPowersOff)
{
    int calls = 0;
    // The hook takes the place of the real shut-down, and its return value comes back from
    // shutDownComputer.
    setShutDownHookForTests([&calls] { ++calls; return true; });
    EXPECT_TRUE(shutDownComputer());
    setShutDownHookForTests([&calls] { ++calls; return false; });
    EXPECT_FALSE(shutDownComputer());
    // Each of the two calls reached its hook.
    EXPECT_EQ(calls, 2);
    // Never leave the real request in place inside a test process.
    setShutDownHookForTests([] { return false; });
}
