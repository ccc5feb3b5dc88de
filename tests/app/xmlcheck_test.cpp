#include <gtest/gtest.h>

#include "app/xmlcheck.h"
#include "common/hostile_xml.h"

#include <QFile>
#include <QXmlStreamReader>

TEST(XmlCheck, DepthAndSizeLimits)
{
    struct caseRow_t {
        const char* what;
        QByteArray bytes;
        qint64 cap;
        xmlShape want;
    };
    const caseRow_t rows[] = {
        {"root and 255 levels", hostilexml::nested("<r>", 255, "</r>"), 1 << 20, xmlShape::ok},
        {"root and 256 levels", hostilexml::nested("<r>", 256, "</r>"), 1 << 20, xmlShape::tooDeep},
        {"200,000 levels", hostilexml::nested("<r>", 200000, "</r>"), 16 << 20, xmlShape::tooDeep},
        // Deep but never closed: refused for its depth, not read to the end.
        {"unclosed 50,000 levels", QByteArray("<a>").repeated(50000), 16 << 20, xmlShape::tooDeep},
        {"exactly the cap", hostilexml::padded("<r>", 4096, "</r>"), 4096, xmlShape::ok},
        {"cap + 1 bytes", hostilexml::padded("<r>", 4097, "</r>"), 4096, xmlShape::tooLarge},
        {"siblings do not add up", "<r>" + QByteArray("<a><b/></a>").repeated(1000) + "</r>", 1 << 20, xmlShape::ok},
        {"unclosed root", "<r><a></a>", 1 << 20, xmlShape::malformed},
        {"empty", "", 1 << 20, xmlShape::malformed},
    };
    for (const caseRow_t& row : rows) {
        EXPECT_EQ(checkXmlShape(row.bytes, row.cap), row.want) << row.what;
        EXPECT_EQ(checkXmlShape(QString::fromUtf8(row.bytes), row.bytes.size(), row.cap), row.want) << row.what;
    }
    EXPECT_EQ(xmlShapeText(xmlShape::tooLarge, 16 << 20), "larger than 16 MiB");
    EXPECT_EQ(xmlShapeText(xmlShape::tooDeep, 0), "nested deeper than 256 levels");
}

// Entities expand into elements before the depth is counted.
TEST(XmlCheck, EntitiesCountTheirElements)
{
    const QByteArray deep = QByteArray("<a>").repeated(200) + QByteArray("</a>").repeated(200);
    const QByteArray bytes = "<!DOCTYPE r [<!ENTITY e \"" + deep + "\">]><r><b>&e;</b></r>";
    EXPECT_EQ(checkXmlShape(bytes, 1 << 20), xmlShape::ok);
    const QByteArray deeper = "<!DOCTYPE r [<!ENTITY e \"" + deep + "\">]><r>" + QByteArray("<b>").repeated(60) + "&e;"
                              + QByteArray("</b>").repeated(60) + "</r>";
    EXPECT_EQ(checkXmlShape(deeper, 1 << 20), xmlShape::tooDeep);
}

TEST(XmlCheck, CappedReadStopsOnEndlessDevices)
{
    QFile zero("/dev/zero");
    ASSERT_TRUE(zero.open(QIODevice::ReadOnly));
    QByteArray out("left over");
    EXPECT_FALSE(readCappedFile(&zero, 1 << 20, &out));
    EXPECT_TRUE(out.isEmpty());

    QFile self(QStringLiteral(__FILE__));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    EXPECT_TRUE(readCappedFile(&self, self.size(), &out));
    EXPECT_EQ(out.size(), self.size());
    self.seek(0);
    EXPECT_FALSE(readCappedFile(&self, self.size() - 1, &out));
}
