// The BMP length check the toolkit's reader leaves out.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "formats/bmp.h"

namespace {

void putU32(QByteArray* b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        (*b)[at + i] = char((v >> (8 * i)) & 0xFF);
}

// An uncompressed file whose rows end before the file's last row is told; a
// whole one, one with bytes after its rows, RLE data (no size to check) and
// files that are no BMP are not.
TEST(BmpCutShort, RowsEndingBeforeTheLastAreToldAndWholeRowsAreNot)
{
    QImage img(33, 20, QImage::Format_RGB32); // rows padded to 4 bytes
    img.fill(qRgb(10, 200, 30));
    QByteArray whole;
    QBuffer buffer(&whole);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buffer, "BMP"));
    const int rowsStart = int(quint8(whole[10]) | quint8(whole[11]) << 8);
    ASSERT_EQ(whole.size(), rowsStart + 100 * 20); // 33 * 3 bytes padded to 100
    QByteArray topDown = whole;
    putU32(&topDown, 22, quint32(-20));
    QByteArray rle = whole;
    putU32(&rle, 30, 1);
    QByteArray huge = whole;
    putU32(&huge, 18, 0x7FFFFFFF);
    putU32(&huge, 22, 0x7FFFFFFF);
    const struct {
        const char* label;
        QByteArray bytes;
        bool cutShort;
    } cases[] = {
        {"whole", whole, false},
        {"bytes after its rows", whole + QByteArray(7, '\0'), false},
        {"cut at 60 %", whole.left(whole.size() * 6 / 10), true},
        {"one byte short", whole.left(whole.size() - 1), true},
        {"cut before its rows", whole.left(rowsStart - 4), true},
        {"top-down, whole", topDown, false},
        {"top-down, cut", topDown.left(topDown.size() - 50), true},
        {"RLE, cut", rle.left(rle.size() / 2), false},
        {"a size no file holds", huge, true},
        {"no BMP", QByteArray("PM") + whole.mid(2), false},
        {"shorter than its header", whole.left(20), false},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = dir.filePath("p.bmp");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        EXPECT_EQ(bmpCutShort(path), c.cutShort);
    }
    EXPECT_FALSE(bmpCutShort(dir.filePath("absent.bmp")));
}

} // namespace
