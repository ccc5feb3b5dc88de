// Project files written from snapshots of noise photos in a private folder,
// and the helpers that read their bytes back.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/project_fixture.h"
#include "presets/projectfile.h"
#include "presets/projectio.h"

// Copies sizeof(T) bytes at offset into a T, in host byte order, so the offset needs no alignment;
// offset + sizeof(T) must stay within b.
template <typename T>
inline T at(const QByteArray& b, qint64 offset)
{
    T v;
    std::memcpy(&v, b.constData() + offset, sizeof(T));
    return v;
}

// The writing twin of at. data() gives the array its own bytes first, so a copy of another array
// can be spoilt without touching the original.
template <typename T>
inline void put(QByteArray& b, qint64 offset, T v)
{
    std::memcpy(b.data() + offset, &v, sizeof(T));
}

// The chunk lengths of a compressed blob holding expected bytes.
inline std::vector<uint64_t> chunkLengths(const QByteArray& b, uint64_t offset, uint64_t expected)
{
    // Each chunk is an 8-byte length followed by that many bytes, and each stands for at most
    // 1,000,000 bytes of data. With expected 2,400,000 the loop reads three lengths, for
    // 1,000,000, 1,000,000 and 400,000. It stops early if a length field would pass the end of b.
    std::vector<uint64_t> lengths;
    uint64_t produced = 0;
    while (produced < expected && offset + 8 <= uint64_t(b.size())) {
        const uint64_t len = at<uint64_t>(b, qint64(offset));
        lengths.push_back(len);
        produced += std::min<uint64_t>(1000000, expected - produced);
        offset += 8 + len;
    }
    return lengths;
}

// Photos held in memory, handed to the writer as the temp files would be.
struct photoSource_t {
    // One vector per photo, with three samples per pixel.
    std::vector<std::vector<uint16_t>> samples;
    std::function<bool(int, uint16_t*)> reader()
    {
        // The function keeps this, so the source must outlive it, as the fixture's member does. It
        // copies the whole photo into out and always reports success.
        return [this](int i, uint16_t* out) {
            std::memcpy(out, samples[size_t(i)].data(), samples[size_t(i)].size() * 2);
            return true;
        };
    }
};

inline std::vector<uint16_t> noisePhoto(int w, int h, unsigned seed)
{
    // Full-range 16-bit samples from a seeded generator: one seed always gives one photo, so tests
    // can compare what they read back.
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(size_t(w) * size_t(h) * 3);
    for (auto& s : v)
        s = uint16_t(rng());
    return v;
}

class ProjectFileTest : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        // Disarms the failure injection so that a test which stopped early leaves no later save
        // failing.
        setProjectWriteFailureForTests(-1);
        ProjectFixture::TearDown();
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    projectSaveSnapshot_t snapshot(const QString& name, int w, int h, int photos)
    {
        projectSaveSnapshot_t s;
        s.fileName = path(name);
        s.width = w;
        s.height = h;
        // Cleared first so that samples[i] stays photo i. Photo i takes seed i + 1, path
        // /photos/img<i>.tif and EV i * 1.5.
        source.samples.clear();
        for (int i = 0; i < photos; ++i) {
            source.samples.push_back(noisePhoto(w, h, unsigned(i + 1)));
            projectSavePhoto_t p;
            p.path = QStringLiteral("/photos/img%1.tif").arg(i);
            p.id = i;
            p.ev = i * 1.5;
            s.photos.append(p);
        }
        s.readPhoto = source.reader();
        return s;
    }

    // Opens a file and reads its header.
    projectHeaderResult_t header(const QString& file, project_header_ver_4_t* h, int64_t* size = nullptr)
    {
        FILE* f = fopen(QFile::encodeName(file).constData(), "rb");
        // A file that does not open is reported as projectHeaderTooShort; the size passed to the
        // reader is the file's own.
        if (!f)
            return projectHeaderTooShort;
        const int64_t len = projectFileSize(f);
        const projectHeaderResult_t r = readProjectHeader(f, len, h);
        if (size)
            *size = len;
        fclose(f);
        return r;
    }

    QTemporaryDir dir;
    photoSource_t source;
};
