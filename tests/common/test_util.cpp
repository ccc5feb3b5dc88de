/*
 * Helpers that find the test binaries and ExifTool, run a child program with a deadline while
 * collecting its exit state and output, read and write whole files, and build a small TIFF in
 * memory. The two path helpers build on binDir; the other functions stand alone and share no
 * state.
 */
#include "common/test_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "app/settings.h"

namespace testutil {

QString binDir() { return QCoreApplication::applicationDirPath(); }

QString brivaloExecutable() { return binDir() + "/brivalo"; }

QString exiftoolProgram()
{
    const QString beside = binDir() + "/exiftool";
    // A bare name lets QProcess search PATH when no copy sits beside the executables.
    return QFileInfo::exists(beside) ? beside : QStringLiteral("exiftool");
}

QString settingsPath() { return settingsFilePath(); }

processResult_t runProcess(const QString& program, const QStringList& args,
                           const QProcessEnvironment& env, int timeoutMs)
{
    processResult_t r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // A program that does not start within ten seconds gives the default result: exitCode -1,
    // finished and crashed false, no output.
    if (!p.waitForStarted(10000))
        return r;
    // Closing stdin makes a child that reads its input see end-of-file instead of waiting for it.
    p.closeWriteChannel();
    r.finished = p.waitForFinished(timeoutMs);
    // On timeout the child is killed and awaited so its status and buffered output can still be
    // read; finished stays false.
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure, not only a failed open.
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray tiffDirectoryFirst(int w, int h, bool deflate, int* stripAt)
{
    QByteArray raw(w * h * 3, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                raw[(y * w + x) * 3 + c] = char((x * 7 + y * 3 + c * 50 + (x * y) % 13) & 255);
    // qCompress puts the length in front of the zlib stream.
    const QByteArray strip = deflate ? qCompress(raw, 9).mid(4) : raw;
    // The IFD starts at offset 8 with a 2-byte count, 10 entries of 12 bytes and a 4-byte next-IFD
    // offset, so valuesAt = 8+2+120+4 = 134; the three 16-bit bit depths take 6 bytes, so the
    // strip starts at dataAt = 140.
    const int entries = 10, valuesAt = 8 + 2 + entries * 12 + 4, dataAt = valuesAt + 6;
    // "II" marks little-endian, then 42 and the first IFD's offset, 8.
    QByteArray t("II*\0\x08\0\0\0", 8);
    auto put16 = [&t](int v) { t.append(char(v & 255)).append(char((v >> 8) & 255)); };
    auto put32 = [&](uint32_t v) {
        put16(int(v & 0xFFFF));
        put16(int(v >> 16));
    };
    auto entry = [&](int tag, int type, uint32_t count, uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        // A single SHORT fills only the low two bytes of the 4-byte value field, which is padded
        // with zero.
        if (type == 3 && count == 1) {
            put16(int(value));
            put16(0);
        } else {
            put32(value);
        }
    };
    put16(entries);
    entry(256, 4, 1, uint32_t(w));
    entry(257, 4, 1, uint32_t(h));
    // Three SHORTs do not fit in the value field, so it holds their offset, valuesAt.
    entry(258, 3, 3, uint32_t(valuesAt));
    entry(259, 3, 1, deflate ? 8 : 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, uint32_t(dataAt));
    entry(277, 3, 1, 3);
    entry(278, 4, 1, uint32_t(h));
    entry(279, 4, 1, uint32_t(strip.size()));
    entry(284, 3, 1, 1);
    // A next-IFD offset of 0 ends the directory chain.
    put32(0);
    put16(8);
    put16(8);
    put16(8);
    // At this point t.size() equals dataAt, 140.
    if (stripAt)
        *stripAt = int(t.size());
    return t + strip;
}

} // namespace testutil
