#include <gtest/gtest.h>

#include "app/xmlcheck.h"
#include "common/hostile_xml.h"

#include <QDomDocument>
#include <QFile>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <random>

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

// Text in UTF-16 with its mark is counted as well.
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

// A DOCTYPE is passed over unless it has an internal subset: the parsers
// would expand its entities and copy its attribute defaults into every
// element. Any "<!ENTITY" in it answers entities, any other subset
// internalSubset.
TEST(XmlCheck, InternalSubsetsAreRefused)
{
    struct caseRow_t {
        const char* what;
        QByteArray bytes;
        xmlShape want;
    };
    QByteArray chain = "<!DOCTYPE r [<!ENTITY e0 \"<a/>\">";
    for (int k = 1; k <= 400; ++k)
        chain += QStringLiteral("<!ENTITY e%1 \"<a>&e%2;</a>\">").arg(k).arg(k - 1).toLatin1();
    chain += "]><r>&e400;</r>";
    const caseRow_t rows[] = {
        {"an external DTD", "<!DOCTYPE lensdatabase SYSTEM \"lensfun-database.dtd\">\n<lensdatabase/>", xmlShape::ok},
        {"depth counted past a DOCTYPE", "<!DOCTYPE r SYSTEM \"r.dtd\">" + hostilexml::nested("<r>", 300, "</r>"),
         xmlShape::tooDeep},
        {"a subset without entities",
         "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA \"<a><a>]>\"><!-- <a> ]> --><?p <a> ]> ?>]><r/>",
         xmlShape::internalSubset},
        {"an empty subset", "<!DOCTYPE r []><r/>", xmlShape::internalSubset},
        {"an ATTLIST default", "<!DOCTYPE r [<!ATTLIST a x CDATA \"v\">]><r><a/><a/></r>", xmlShape::internalSubset},
        {"a '[' in a quoted system name", "<!DOCTYPE r SYSTEM \"[x]\"><r/>", xmlShape::ok},
        {"a general entity", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", xmlShape::entities},
        {"a parameter entity", "<!DOCTYPE r [<!ENTITY % p \"\"> %p;]><r/>", xmlShape::entities},
        {"an entity after a quoted ']'", "<!DOCTYPE r [<!ATTLIST r a CDATA \"]>\"><!ENTITY e \"x\">]><r/>",
         xmlShape::entities},
        {"one a comment holds", "<!DOCTYPE r [<!-- <!ENTITY e \"x\"> -->]><r/>", xmlShape::entities},
        {"in lower case", "<!DOCTYPE r [<!entity e \"x\">]><r/>", xmlShape::entities},
        {"outside a DOCTYPE", "<!ENTITY e \"x\"><r/>", xmlShape::entities},
        {"400 entities, one in the next", chain, xmlShape::entities},
        {"a DOCTYPE left open", "<!DOCTYPE r [<!ELEMENT r ANY><r/>", xmlShape::malformed},
        {"another declaration", "<r><!ELEMENT r ANY></r>", xmlShape::malformed},
        {"a NUL byte", QByteArray("<r>\0</r>", 8), xmlShape::encoding},
        {"U+0000 in UTF-16", "\xff\xfe" + hostilexml::utf16("<r>") + QByteArray(2, '\0') + hostilexml::utf16("</r>"),
         xmlShape::malformed},
    };
    for (const caseRow_t& row : rows)
        EXPECT_EQ(checkXmlShape(row.bytes, 1 << 20), row.want) << row.what;
    EXPECT_EQ(xmlShapeText(xmlShape::internalSubset, 0), "has an internal DTD subset");
    // U+0000 in text decoded by its mark.
    EXPECT_EQ(checkXmlShape(QString("<r>") + QChar(0) + "</r>", 8, 1 << 20), xmlShape::malformed);
}

// The shared tables of hostile and accepted documents, as the check alone sees them.
TEST(XmlCheck, HostileTables)
{
    const QByteArray head = "<r><b/>", tail = "</r>";
    for (const hostilexml::refused_t& row : hostilexml::refusedDocuments(head, 16 << 20, tail))
        EXPECT_EQ(xmlShapeText(checkXmlShape(row.bytes, 16 << 20), 16 << 20), row.reason) << row.what;
    for (const hostilexml::accepted_t& row : hostilexml::acceptedDocuments(head, tail)) {
        QString text;
        EXPECT_EQ(checkXmlShape(row.bytes, 1 << 20, &text), xmlShape::ok) << row.what;
        EXPECT_TRUE(text.contains("<r><b/>")) << row.what;
    }
}

// The text is decoded once, by the mark or else the declaration, and Qt's
// parsers given that text ignore the declaration: both see what the check saw.
TEST(XmlCheck, DecodesOnce)
{
    struct caseRow_t {
        const char* what;
        QByteArray bytes;
        xmlShape want;
        QString text; // the decoded text when ok
    };
    const QString e = QString(QChar(0xe9));
    const caseRow_t rows[] = {
        {"no declaration: UTF-8", "<r>\xc3\xa9</r>", xmlShape::ok, "<r>" + e + "</r>"},
        {"UTF-8 mark", "\xef\xbb\xbf<r/>", xmlShape::ok, "<r/>"},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"latin1\"?><r>\xe9</r>", xmlShape::ok,
         "<?xml version=\"1.0\" encoding=\"latin1\"?><r>" + e + "</r>"},
        {"UTF-16 little-endian", "\xff\xfe" + hostilexml::utf16("<r>") + QByteArray("\xe9\0", 2)
                                      + hostilexml::utf16("</r>"),
         xmlShape::ok, "<r>" + e + "</r>"},
        {"UTF-16 big-endian", "\xfe\xff" + hostilexml::utf16("<r/>", true), xmlShape::ok, "<r/>"},
        {"not a declaration", "<?xml-stylesheet encoding=\"UTF-7\"?><r/>", xmlShape::ok,
         "<?xml-stylesheet encoding=\"UTF-7\"?><r/>"},
        {"UTF-32", QByteArray("\xff\xfe\0\0<\0\0\0", 8), xmlShape::encoding, QString()},
        {"UTF-16 cut in a character", "\xff\xfe<\0r", xmlShape::encoding, QString()},
        {"UTF-16 with its mark declared UTF-8",
         "\xff\xfe" + hostilexml::utf16("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>"),
         xmlShape::encoding, QString()},
        {"an encoding without its value", "<?xml version=\"1.0\" encoding=UTF-8?><r/>", xmlShape::encoding, QString()},
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r/>", xmlShape::encoding, QString()},
    };
    for (const caseRow_t& row : rows) {
        QString text = "left over";
        EXPECT_EQ(decodeXml(row.bytes, &text), row.want) << row.what;
        EXPECT_EQ(text, row.text) << row.what;
    }
    // Decoded text named UTF-7 again: refused, though a parser would read it as it stands.
    EXPECT_EQ(checkXmlShape(QString("<?xml version=\"1.0\" encoding=\"UTF-7\"?><r/>"), 10, 1 << 20),
              xmlShape::encoding);

    // What the check relies on: given a QString, both parsers read it as it
    // stands, not by the UTF-7 it declares ("+ADw-" would be '<').
    const QString utf7 = "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r>+ADw-a+AD4-</r>";
    QXmlStreamReader r(utf7);
    int elements = 0;
    while (!r.atEnd())
        elements += r.readNext() == QXmlStreamReader::StartElement;
    EXPECT_FALSE(r.hasError());
    EXPECT_EQ(elements, 1);
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(utf7));
    EXPECT_EQ(doc.documentElement().text(), "+ADw-a+AD4-");
}

// Bytes not valid in the encoding read are refused, never replaced: each
// way UTF-8 can go wrong, at the ends and after ASCII runs, and the UTF-16
// surrogates.
TEST(XmlCheck, InvalidBytesAreRefused)
{
    struct caseRow_t {
        const char* what;
        QByteArray bytes; // between "<r>" and "</r>"
        bool valid;
    };
    const caseRow_t rows[] = {
        {"U+0080", "\xc2\x80", true},
        {"U+07FF", "\xdf\xbf", true},
        {"U+0800", "\xe0\xa0\x80", true},
        {"U+D7FF", "\xed\x9f\xbf", true},
        {"U+E000", "\xee\x80\x80", true},
        {"U+FFFD as written", "\xef\xbf\xbd", true},
        {"U+10000", "\xf0\x90\x80\x80", true},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
        {"after ASCII runs", "abcdefg\xc3\xa9" "abcdefghijklmnopq\xe2\x82\xac", true},
        {"a stray continuation byte", "\x80", false},
        {"a Latin-1 byte", "caf\xe9", false},
        {"a Latin-1 byte after 21 ASCII bytes", "abcdefghijklmnopqr\xe9", false},
        {"overlong two bytes", "\xc1\xbf", false},
        {"overlong three bytes", "\xe0\x9f\xbf", false},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", false},
        {"a high surrogate", "\xed\xa0\x80", false},
        {"a low surrogate", "\xed\xbf\xbf", false},
        {"a surrogate pair in six bytes", "\xed\xa0\xbd\xed\xb3\xb7", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"a five-byte lead", "\xf8\x88\x80\x80\x80", false},
        {"0xFF", "\xff", false},
        {"cut before ASCII", "\xe2\x82<a/>", false},
    };
    for (const caseRow_t& row : rows) {
        for (const QByteArray& declaration : {QByteArray(), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")}) {
            const QByteArray bytes = declaration + "<r>" + row.bytes + "</r>";
            QString text;
            EXPECT_EQ(decodeXml(bytes, &text), row.valid ? xmlShape::ok : xmlShape::encoding) << row.what;
            if (row.valid)
                EXPECT_EQ(text, QString::fromUtf8(bytes)) << row.what;
            else
                EXPECT_TRUE(text.isEmpty()) << row.what;
        }
    }
    // Cut short at the very end, at each length.
    for (const QByteArray cut : {"\xc3", "\xe2", "\xe2\x82", "\xf0\x9f\x93"}) {
        QString text;
        EXPECT_EQ(decodeXml("<r/>" + cut, &text), xmlShape::encoding) << cut.toHex().constData();
    }
    // UTF-16: a pair is read, a lone half is refused, in either order.
    struct wideRow_t {
        const char* what;
        QVector<ushort> units; // between "<r>" and "</r>"
        bool valid;
    };
    const wideRow_t wide[] = {
        {"a pair", {0xd83d, 0xdcf7}, true},
        {"a high half alone", {0xd83d, 'x'}, false},
        {"a low half alone", {'x', 0xdcf7}, false},
        {"swapped halves", {0xdcf7, 0xd83d}, false},
        {"two high halves", {0xd83d, 0xd83d, 0xdcf7}, false},
    };
    for (const wideRow_t& row : wide) {
        for (const bool big : {false, true}) {
            QByteArray bytes = big ? "\xfe\xff" : "\xff\xfe";
            bytes += hostilexml::utf16("<r>", big);
            for (const ushort u : row.units) {
                const char hi = char(u >> 8), lo = char(u & 0xff);
                bytes += big ? hi : lo;
                bytes += big ? lo : hi;
            }
            bytes += hostilexml::utf16("</r>", big);
            QString text;
            EXPECT_EQ(decodeXml(bytes, &text), row.valid ? xmlShape::ok : xmlShape::encoding) << row.what;
        }
    }
    // A high half as the document's last unit.
    QString text;
    EXPECT_EQ(decodeXml("\xff\xfe" + hostilexml::utf16("<r/>") + QByteArray("\x3d\xd8", 2), &text),
              xmlShape::encoding);
}

// The strict decoder against Qt's UTF-8 codec counting what it replaces:
// both agree on which byte strings are UTF-8 and on their text.
TEST(XmlCheck, Utf8AgreesWithQtCodec)
{
    const uchar alphabet[] = {'a', 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf,
                              0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    ASSERT_NE(codec, nullptr);
    std::mt19937 random(7);
    int valid = 0;
    for (int k = 0; k < 20000; ++k) {
        QByteArray bytes = "<r>";
        // Up to 40 bytes, ASCII runs among them, so that the sixteen- and
        // eight-byte steps meet the other bytes at every offset.
        const int n = int(random() % 40);
        for (int i = 0; i < n; ++i)
            bytes += random() % 4 ? 'a' : char(alphabet[random() % sizeof(alphabet)]);
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        const QString expected = codec->toUnicode(bytes.constData(), bytes.size(), &state);
        const bool clean = state.invalidChars == 0 && state.remainingChars == 0;
        QString text;
        ASSERT_EQ(decodeXml(bytes, &text) == xmlShape::ok, clean) << bytes.toHex().constData();
        if (clean) {
            EXPECT_EQ(text, expected) << bytes.toHex().constData();
            ++valid;
        }
    }
    // Both kinds were drawn.
    EXPECT_GT(valid, 1000);
    EXPECT_LT(valid, 19000);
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
