// Fixtures of the RAW tests: a small uncompressed DNG writer and a fake
// external decoder script that records its arguments.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/globals.h"
#include "app/settings.h"
#include "common/test_util.h"
#include "formats/raw_dcraw.h"
#include "tiff_test_util.h"

namespace rawtest {

using namespace tifftest;

struct DngSpec {
    int width = 64, height = 48;                  // the active area
    int top = 0, left = 0, bottom = 0, right = 0; // margins; ActiveArea when any is set
    bool linear = false;                          // LinearRaw RGB instead of a CFA
    QByteArray previewJpeg;                       // non-empty: preview in IFD0, raw in a SubIFD
    uint32_t expNum = 1, expDen = 250;
    uint32_t fNum = 8, fDen = 1;
    int iso = 200;
    uint32_t focal = 50, focalDen = 1;
    uint16_t black = 512, white = 16383;
    // Raw sample of position (r, c), channel ch; rawSample when empty.
    std::function<uint16_t(int r, int c, int ch)> sample;
};

// Sample of raw position (r, c), channel ch: every value above the black level.
inline uint16_t rawSample(int r, int c, int ch = 0)
{
    return uint16_t(600 + ((r * 131 + c * 17 + ch * 1000) % 12000));
}

// An uncompressed little-endian DNG 1.4: RGGB CFA (or LinearRaw), BlackLevel,
// WhiteLevel, ColorMatrix1, AsShotNeutral, make/model/date and EXIF capture data.
inline QByteArray buildDng(const DngSpec& s)
{
    TiffBuilder b;
    const int rw = s.width + s.left + s.right, rh = s.height + s.top + s.bottom;
    const int spp = s.linear ? 3 : 1;
    QByteArray pix;
    pix.reserve(rw * rh * spp * 2);
    for (int r = 0; r < rh; ++r)
        for (int c = 0; c < rw; ++c)
            for (int k = 0; k < spp; ++k) {
                const uint16_t v = s.sample ? s.sample(r, c, k) : rawSample(r, c, k);
                pix.append(char(v & 0xFF));
                pix.append(char(v >> 8));
            }
    const bool preview = !s.previewJpeg.isEmpty();
    const int pixBlob = b.addBlob(pix);
    const int previewBlob = preview ? b.addBlob(s.previewJpeg) : -1;
    const int rawIfd = preview ? b.addIfd() : 0;
    const int exifIfd = b.addIfd();

    auto addRawTags = [&](int d) {
        b.add(d, 254, LONG, {0});
        b.add(d, 256, LONG, {uint64_t(rw)});
        b.add(d, 257, LONG, {uint64_t(rh)});
        if (spp == 3)
            b.add(d, 258, SHORT, {16, 16, 16});
        else
            b.add(d, 258, SHORT, {16});
        b.add(d, 259, SHORT, {1});
        b.add(d, 262, SHORT, {uint64_t(s.linear ? 34892 : 32803)});
        b.strips(d, 273, LONG, {pixBlob});
        b.add(d, 277, SHORT, {uint64_t(spp)});
        b.add(d, 278, LONG, {uint64_t(rh)});
        b.add(d, 279, LONG, {uint64_t(pix.size())});
        b.add(d, 284, SHORT, {1});
        if (!s.linear) {
            b.add(d, 33421, SHORT, {2, 2});
            b.add(d, 33422, BYTE, {0, 1, 1, 2});
        }
        b.add(d, 50714, SHORT, {s.black});
        b.add(d, 50717, SHORT, {s.white});
        if (s.top || s.left || s.bottom || s.right)
            b.add(d, 50829, LONG,
                  {uint64_t(s.top), uint64_t(s.left), uint64_t(s.top + s.height), uint64_t(s.left + s.width)});
    };
    auto neg = [](int v) { return uint64_t(uint32_t(v)); };

    if (preview) {
        QImage probe;
        probe.loadFromData(s.previewJpeg);
        b.add(0, 254, LONG, {1});
        b.add(0, 256, LONG, {uint64_t(probe.width())});
        b.add(0, 257, LONG, {uint64_t(probe.height())});
        // No BitsPerSample: with it the external decoder takes the preview
        // for 8-bit bitmap data and extracts nothing.
        b.add(0, 259, SHORT, {7});
        b.add(0, 262, SHORT, {6});
        b.strips(0, 273, LONG, {previewBlob});
        b.add(0, 277, SHORT, {3});
        b.add(0, 279, LONG, {uint64_t(s.previewJpeg.size())});
        b.link(0, 330, rawIfd);
        addRawTags(rawIfd);
    } else {
        addRawTags(0);
    }
    b.addAscii(0, 271, "TestMaker");
    b.addAscii(0, 272, "TestCam");
    b.addAscii(0, 306, "2024:05:06 07:08:09");
    b.link(0, 34665, exifIfd);
    b.add(0, 50706, BYTE, {1, 4, 0, 0});
    b.add(0, 50707, BYTE, {1, 1, 0, 0});
    b.addAscii(0, 50708, "TestMaker TestCam");
    b.add(0, 50721, SRATIONAL,
          {1000, 1000, neg(-200), 1000, neg(-100), 1000, neg(-300), 1000, 1200, 1000, 100, 1000, neg(-50), 1000, 200,
           1000, 700, 1000});
    b.add(0, 50728, RATIONAL, {500, 1000, 1000, 1000, 700, 1000});
    b.add(0, 50778, SHORT, {21});

    b.add(exifIfd, 33434, RATIONAL, {s.expNum, s.expDen});
    b.add(exifIfd, 33437, RATIONAL, {s.fNum, s.fDen});
    b.add(exifIfd, 34855, SHORT, {uint64_t(s.iso)});
    b.addAscii(exifIfd, 36867, "2024:05:06 07:08:09");
    b.add(exifIfd, 37386, RATIONAL, {s.focal, s.focalDen});

    // Directories must list their tags in ascending order.
    for (Ifd& d : b.ifds)
        std::stable_sort(d.entries.begin(), d.entries.end(),
                         [](const Entry& a, const Entry& c) { return a.tag < c.tag; });
    return b.build();
}

inline QByteArray qtJpeg(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// Writes a fixture into dir and returns its path.
inline QString writeDng(const QTemporaryDir& dir, const QString& name, const DngSpec& spec)
{
    const QString path = dir.filePath(name);
    testutil::writeFile(path, buildDng(spec));
    return path;
}

// A stand-in for the external decoder: a #! script that appends its
// arguments (one a line, then "--") to args.txt, prints out.bin, then
// sleeps or exits with the chosen code. Installed for the object's life.
class FakeDcraw
{
public:
    FakeDcraw()
    {
        program = dir.filePath("dcraw");
        setDcrawProgramForTests(program);
        configure(QByteArray(), 0);
    }
    ~FakeDcraw()
    {
        setDcrawProgramForTests(QString());
        setDcrawTimeoutForTests(0);
    }

    void configure(const QByteArray& output, int exitCode, bool sleepAfterOutput = false)
    {
        testutil::writeFile(dir.filePath("out.bin"), output);
        QByteArray script = "#!/bin/sh\n";
        script += "d='" + QFile::encodeName(dir.path()) + "'\n";
        script += "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } >> \"$d/args.txt\"\n";
        script += "cat \"$d/out.bin\"\n";
        if (sleepAfterOutput)
            script += "exec sleep 30\n";
        script += "exit " + QByteArray::number(exitCode) + "\n";
        testutil::writeFile(program, script);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(dir.filePath("args.txt"));
    }

    // The argument lists of every run so far.
    QList<QStringList> calls() const
    {
        QList<QStringList> out;
        QStringList current;
        const QString text = QString::fromLocal8Bit(testutil::readFile(dir.filePath("args.txt")));
        QStringList lines = text.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (const QString& line : lines) {
            if (line == "--") {
                out << current;
                current.clear();
            } else {
                current << line;
            }
        }
        return out;
    }

    QTemporaryDir dir;
    QString program;
};

// Installs a settings record with "LoadRAW/UseLibraw" as given.
class ScopedRawSetting
{
public:
    explicit ScopedRawSetting(bool useLibraw)
    {
        saved = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->loadRAWUseLibraw = useLibraw;
        globalOptions = options.get();
    }
    ~ScopedRawSetting() { globalOptions = saved; }

private:
    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* saved = nullptr;
};

// A P6 image: one byte a sample for maxValue 255, else two, big-endian.
inline QByteArray ppm(int width, int height, int maxValue, const std::vector<int>& samples)
{
    QByteArray out = "P6\n" + QByteArray::number(width) + " " + QByteArray::number(height) + "\n" +
                     QByteArray::number(maxValue) + "\n";
    for (int v : samples) {
        if (maxValue == 255) {
            out.append(char(v));
        } else {
            out.append(char((v >> 8) & 0xFF));
            out.append(char(v & 0xFF));
        }
    }
    return out;
}

} // namespace rawtest
