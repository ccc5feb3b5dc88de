// Processor identification: feature bits and brand name.
#include "platform/system.h"

#include <QFile>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Resets the record before asking. On non-x86 builds, or when a leaf is refused, every register
// reads zero and the caller sees no features.
void cpuidQuery(cpuidRecord_t* record, uint32_t leaf)
{
    *record = cpuidRecord_t();
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // Refuses leaves beyond the processor's highest one; the record then stays zero.
    if (__get_cpuid_count(leaf, 0, &a, &b, &c, &d)) {
        record->eax = a;
        record->ebx = b;
        record->ecx = c;
        record->edx = d;
    }
#else
    (void)leaf;
#endif
}

// Each bit counts only when its leaf exists. With highestBasic 0, all leaf-1 bits stay 0 even if
// leaf1 holds other data. With highestBasic 5, the leaf-1 bits are read but avx2 stays 0.
cpuFeatures_t cpuFeaturesFromWords(uint32_t highestBasic, uint32_t highestExtended,
                                   const cpuidRecord_t& leaf1, const cpuidRecord_t& leaf7,
                                   const cpuidRecord_t& leaf80000001)
{
    cpuFeatures_t f;
    if (highestExtended >= 0x80000001u)
        f.x64 = (leaf80000001.edx >> 29) & 1;
    if (highestBasic > 0) {
        f.sse3 = (leaf1.ecx >> 0) & 1;
        f.sse41 = (leaf1.ecx >> 19) & 1;
        f.sse42 = (leaf1.ecx >> 20) & 1;
        f.avx = (leaf1.ecx >> 28) & 1;
    }
    if (highestBasic >= 7)
        f.avx2 = (leaf7.ebx >> 5) & 1;
    return f;
}

// Leaves 0 and 0x80000000 report the highest basic and extended leaf in eax. Later leaves are
// queried only when those limits reach them, and records that are not queried stay zero.
cpuFeatures_t queryCpuFeatures()
{
    cpuidRecord_t leaf0, ext0, leaf1, leaf7, ext1;
    cpuidQuery(&leaf0, 0);
    cpuidQuery(&ext0, 0x80000000u);
    if (leaf0.eax > 0)
        cpuidQuery(&leaf1, 1);
    if (leaf0.eax >= 7)
        cpuidQuery(&leaf7, 7);
    if (ext0.eax >= 0x80000001u)
        cpuidQuery(&ext1, 0x80000001u);
    return cpuFeaturesFromWords(leaf0.eax, ext0.eax, leaf1, leaf7, ext1);
}

// Uses the first line whose key before the colon is "model name". Lines without a colon or with
// another key are skipped. An empty value gives "" rather than "\n".
QString cpuBrandFromCpuinfo(const QByteArray& cpuinfo)
{
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "model name")
            continue;
        const QString brand = QString::fromUtf8(line.mid(colon + 1).trimmed());
        return brand.isEmpty() ? QString() : brand + QLatin1Char('\n');
    }
    return QString();
}

QString cpuBrandString()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The first processor's block is enough; the file has one per core.
    QByteArray head;
    // Reading stops at 1 MiB, at end of file, or at the first blank line once "model name" has
    // been seen, which ends the first processor's block.
    while (head.size() < (1 << 20)) {
        // Each read is capped at 4096 bytes, so a very long line arrives in pieces. Only a piece
        // that is blank after trimming can end the loop early.
        const QByteArray line = file.readLine(4096);
        if (line.isEmpty())
            break;
        head += line;
        if (line.trimmed().isEmpty() && head.contains("model name"))
            break;
    }
    return cpuBrandFromCpuinfo(head);
}
