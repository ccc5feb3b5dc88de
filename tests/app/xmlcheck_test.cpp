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
        // Markup inside comments, CDATA, instructions and quoted values adds no level.
        {"markup in comments", "<r><!--" + QByteArray("<a>").repeated(300) + "--><![CDATA[" + QByteArray("<a>").repeated(300)
                                   + "]]><?pi <a><a> ?><b v=\"/>\" w='>'><c/></b></r>",
         1 << 20, xmlShape::ok},
        {"self-closed siblings", "<r>" + QByteArray("<a x=\"1\"/>").repeated(1000) + "</r>", 1 << 20, xmlShape::ok},
        // Well-formedness is the reader's own parse to judge, unless the quick
        // count could not tell.
        {"unclosed root", "<r><a></a>", 1 << 20, xmlShape::ok},
        {"comment left open", "<r><!-- <a>", 1 << 20, xmlShape::malformed},
        {"empty", "", 1 << 20, xmlShape::malformed},
    };
    for (const caseRow_t& row : rows) {
        EXPECT_EQ(checkXmlShape(row.bytes, row.cap), row.want) << row.what;
        EXPECT_EQ(checkXmlShape(QString::fromUtf8(row.bytes), row.bytes.size(), row.cap), row.want) << row.what;
    }
    EXPECT_EQ(xmlShapeText(xmlShape::tooLarge, 16 << 20), "larger than 16 MiB");
    EXPECT_EQ(xmlShapeText(xmlShape::tooDeep, 0), "nested deeper than 256 levels");
}

// Text in UTF-16 is counted as well.
TEST(XmlCheck, WideEncodings)
{
    const QString deep = QString::fromLatin1(hostilexml::nested("<r>", 50000, "</r>"));
    QByteArray utf16 = "\xff\xfe";
    utf16.append(reinterpret_cast<const char*>(deep.utf16()), deep.size() * 2);
    EXPECT_EQ(checkXmlShape(utf16, 16 << 20), xmlShape::tooDeep);
    const QString fine = QStringLiteral("<r><a/></r>");
    QByteArray ok = "\xff\xfe";
    ok.append(reinterpret_cast<const char*>(fine.utf16()), fine.size() * 2);
    EXPECT_EQ(checkXmlShape(ok, 16 << 20), xmlShape::ok);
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

    // Entities nested in entities, one level each: refused, never built.
    QByteArray chain = "<!DOCTYPE r [<!ENTITY e0 \"<a/>\">";
    for (int k = 1; k <= 400; ++k)
        chain += QStringLiteral("<!ENTITY e%1 \"<a>&e%2;</a>\">").arg(k).arg(k - 1).toLatin1();
    chain += "]><r>&e400;</r>";
    EXPECT_NE(checkXmlShape(chain, 1 << 20), xmlShape::ok);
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
