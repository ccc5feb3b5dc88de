#include "app/xmlcheck.h"

#include <QFile>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

inline int unit(char c) { return uchar(c); }
inline int unit(ushort c) { return c; }

inline bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

enum class codec { utf8, ascii, latin1, utf16, utf16le, utf16be, other };

codec codecNamed(const QByteArray& name)
{
    if (name == "utf-8" || name == "utf8")
        return codec::utf8;
    if (name == "us-ascii" || name == "ascii")
        return codec::ascii;
    if (name == "iso-8859-1" || name == "iso_8859-1" || name == "iso8859-1" || name == "latin1" || name == "latin-1")
        return codec::latin1;
    if (name == "utf-16" || name == "utf16")
        return codec::utf16;
    if (name == "utf-16le")
        return codec::utf16le;
    if (name == "utf-16be")
        return codec::utf16be;
    return codec::other;
}

// The encoding an XML declaration at the start of the text names, in lower
// case: 0 when there is no declaration or it names none, 1 with *name set,
// -1 when "encoding" stands there without a value we can read.
template <typename C>
int declaredEncoding(const C* p, qsizetype n, QByteArray* name)
{
    auto at = [&](qsizetype i) { return i < n ? unit(p[i]) : -1; };
    static const char head[] = "<?xml";
    for (int k = 0; k < 5; ++k)
        if (at(k) != head[k])
            return 0;
    if (!isSpace(at(5)))
        return 0; // an instruction such as "<?xml-stylesheet"
    qsizetype end = 6;
    while (end < n && !(at(end) == '?' && at(end + 1) == '>'))
        ++end;
    static const char word[] = "encoding";
    for (qsizetype i = 6; i + 8 <= end; ++i) {
        bool match = true;
        for (int k = 0; k < 8 && match; ++k)
            match = at(i + k) == word[k];
        if (!match)
            continue;
        qsizetype k = i + 8;
        while (isSpace(at(k)))
            ++k;
        if (at(k++) != '=')
            return -1;
        while (isSpace(at(k)))
            ++k;
        const int quote = at(k++);
        if (quote != '"' && quote != '\'')
            return -1;
        name->clear();
        for (; k < end && at(k) != quote; ++k) {
            const int c = at(k);
            if (c > 127 || name->size() > 40)
                return -1;
            name->append(char(lower(c)));
        }
        return k < end ? 1 : -1;
    }
    return 0;
}

// The nesting as written, counted over the text without parsing it. With
// internal DTD subsets refused and an external DTD never fetched, no parser
// sees other elements or attributes than these, so this is the depth every
// parser reaches.
xmlShape scanShape(const ushort* p, qsizetype n)
{
    auto at = [&](qsizetype i) { return i < n ? int(p[i]) : -1; };
    auto startsAt = [&](qsizetype i, const char* word) {
        for (qsizetype k = 0; word[k]; ++k)
            if (at(i + k) != uchar(word[k]))
                return false;
        return true;
    };
    // Declarations are upper case; any case is refused all the same.
    auto startsAtAnyCase = [&](qsizetype i, const char* word) {
        for (qsizetype k = 0; word[k]; ++k)
            if (lower(at(i + k)) != lower(uchar(word[k])))
                return false;
        return true;
    };
    // The index just past the first occurrence of word at or after i; -1 when none.
    auto past = [&](qsizetype i, const char* word) -> qsizetype {
        const qsizetype len = qsizetype(std::strlen(word));
        for (; i + len <= n; ++i)
            if (unit(p[i]) == uchar(word[0]) && startsAt(i, word))
                return i + len;
        return -1;
    };
    // From just past "<!DOCTYPE" to just past its end, through quoted
    // literals, comments, instructions and the internal subset. Any
    // "<!ENTITY" in it refuses the document as declaring entities, even one
    // a comment holds; any other internal subset refuses it as well, since
    // the parsers would apply its attribute defaults to every element.
    auto doctypeEnd = [&](qsizetype j, xmlShape* shape) -> qsizetype {
        enum { plain, literal, comment, instruction } state = plain;
        int quote = 0;
        bool subset = false, hadSubset = false;
        for (; j < n; ++j) {
            const int c = unit(p[j]);
            if (c == 0)
                break;
            if (c == '<' && startsAtAnyCase(j, "<!ENTITY")) {
                *shape = xmlShape::entities;
                return -1;
            }
            switch (state) {
            case literal:
                if (c == quote)
                    state = plain;
                break;
            case comment:
                if (c == '-' && startsAt(j, "-->")) {
                    state = plain;
                    j += 2;
                }
                break;
            case instruction:
                if (c == '?' && at(j + 1) == '>') {
                    state = plain;
                    ++j;
                }
                break;
            case plain:
                if (c == '"' || c == '\'') {
                    quote = c;
                    state = literal;
                } else if (c == '<' && startsAt(j, "<!--")) {
                    state = comment;
                    j += 3;
                } else if (c == '<' && at(j + 1) == '?') {
                    state = instruction;
                    ++j;
                } else if (c == '[') {
                    subset = hadSubset = true;
                } else if (c == ']') {
                    subset = false;
                } else if (c == '>' && !subset) {
                    if (hadSubset) {
                        *shape = xmlShape::internalSubset;
                        return -1;
                    }
                    return j + 1;
                }
                break;
            }
        }
        *shape = xmlShape::malformed;
        return -1;
    };
    int depth = 0;
    bool sawElement = false;
    qsizetype i = 0;
    while (i < n) {
        if (unit(p[i]) != '<') {
            const qsizetype k = QStringView(p + i, n - i).indexOf(QLatin1Char('<'));
            if (k < 0)
                break;
            i += k;
        }
        const int next = at(i + 1);
        if (next == '!') {
            if (startsAt(i, "<!--")) {
                i = past(i + 4, "-->");
            } else if (startsAt(i, "<![CDATA[")) {
                i = past(i + 9, "]]>");
            } else if (startsAtAnyCase(i, "<!DOCTYPE")) {
                xmlShape shape = xmlShape::ok;
                i = doctypeEnd(i + 9, &shape);
                if (i < 0)
                    return shape;
            } else {
                return startsAtAnyCase(i, "<!ENTITY") ? xmlShape::entities : xmlShape::malformed;
            }
            if (i < 0)
                return xmlShape::malformed;
            continue;
        }
        if (next == '?') {
            i = past(i + 2, "?>");
            if (i < 0)
                return xmlShape::malformed;
            continue;
        }
        const bool closing = next == '/';
        if (!closing && ++depth > xmlMaxDepth)
            return xmlShape::tooDeep;
        sawElement = true;
        // The tag's end; '>' may stand inside a quoted attribute value.
        qsizetype k = i + 1;
        int quote = 0;
        for (; k < n; ++k) {
            const int t = unit(p[k]);
            if (quote) {
                if (t == quote)
                    quote = 0;
            } else if (t == '"' || t == '\'') {
                quote = t;
            } else if (t == '>') {
                break;
            }
        }
        if (k >= n)
            return xmlShape::malformed;
        if (closing) {
            if (depth == 0)
                return xmlShape::malformed;
            --depth;
        } else if (unit(p[k - 1]) == '/') {
            --depth;
        }
        i = k + 1;
    }
    return sawElement ? xmlShape::ok : xmlShape::malformed;
}

// UTF-8 decoded to UTF-16, or false at the first byte sequence UTF-8 does
// not allow (a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF, a sequence cut short): such bytes are refused,
// never replaced.
bool fromUtf8Strict(const uchar* s, qsizetype n, QString* out)
{
    // Never more UTF-16 units than bytes.
    QString t(int(n), Qt::Uninitialized);
    ushort* d = reinterpret_cast<ushort*>(t.data());
    qsizetype i = 0, o = 0;
    auto trail = [&](qsizetype k, int lo, int hi) { return k < n && s[k] >= lo && s[k] <= hi; };
    while (i < n) {
        // ASCII, the common case, sixteen or eight bytes at a time.
#ifdef __SSE2__
        if (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(v) == 0) {
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o + 8), _mm_unpackhi_epi8(v, zero));
                i += 16;
                o += 16;
                continue;
            }
        }
#endif
        if (i + 8 <= n) {
            quint64 w;
            std::memcpy(&w, s + i, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                for (int k = 0; k < 8; ++k)
                    d[o + k] = s[i + k];
                i += 8;
                o += 8;
                continue;
            }
        }
        const uint c = s[i];
        if (c < 0x80) {
            d[o++] = ushort(c);
            ++i;
        } else if (c < 0xc2) {
            return false; // a continuation byte, or a two-byte form of ASCII
        } else if (c < 0xe0) {
            if (!trail(i + 1, 0x80, 0xbf))
                return false;
            d[o++] = ushort((c & 0x1f) << 6 | (s[i + 1] & 0x3f));
            i += 2;
        } else if (c < 0xf0) {
            // E0 needs A0.. (no overlong form), ED ..9F (no surrogate).
            if (!trail(i + 1, c == 0xe0 ? 0xa0 : 0x80, c == 0xed ? 0x9f : 0xbf) || !trail(i + 2, 0x80, 0xbf))
                return false;
            d[o++] = ushort((c & 0x0f) << 12 | (s[i + 1] & 0x3f) << 6 | (s[i + 2] & 0x3f));
            i += 3;
        } else if (c < 0xf5) {
            // F0 needs 90.. (no overlong form), F4 ..8F (nothing past U+10FFFF).
            if (!trail(i + 1, c == 0xf0 ? 0x90 : 0x80, c == 0xf4 ? 0x8f : 0xbf) || !trail(i + 2, 0x80, 0xbf)
                || !trail(i + 3, 0x80, 0xbf))
                return false;
            const uint u = (c & 0x07) << 18 | (s[i + 1] & 0x3f) << 12 | (s[i + 2] & 0x3f) << 6 | (s[i + 3] & 0x3f);
            d[o++] = ushort(0xd800 + ((u - 0x10000) >> 10));
            d[o++] = ushort(0xdc00 + ((u - 0x10000) & 0x3ff));
            i += 4;
        } else {
            return false;
        }
    }
    t.resize(int(o));
    *out = std::move(t);
    return true;
}

// True when every high surrogate is followed by a low one and every low one
// follows a high one.
bool pairedSurrogates(const ushort* p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        const ushort c = p[i];
        if (c < 0xd800 || c > 0xdfff)
            continue;
        if (c >= 0xdc00 || i + 1 >= n || p[i + 1] < 0xdc00 || p[i + 1] > 0xdfff)
            return false;
        ++i;
    }
    return true;
}

bool allAscii(const char* p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (uchar(p[i]) > 127)
            return false;
    return true;
}

} // namespace

xmlShape decodeXml(const QByteArray& bytes, QString* text)
{
    text->clear();
    const char* p = bytes.constData();
    const qsizetype n = bytes.size();
    auto startsWith = [&](const char* mark, qsizetype len) {
        return n >= len && std::memcmp(p, mark, size_t(len)) == 0;
    };
    if (startsWith("\0\0\xfe\xff", 4) || startsWith("\xff\xfe\0\0", 4))
        return xmlShape::encoding; // UTF-32
    const bool le = startsWith("\xff\xfe", 2);
    if (le || startsWith("\xfe\xff", 2)) {
        if (n % 2 != 0)
            return xmlShape::encoding;
        QString t(int((n - 2) / 2), Qt::Uninitialized);
        ushort* d = reinterpret_cast<ushort*>(t.data());
        const uchar* u = reinterpret_cast<const uchar*>(p) + 2;
        for (qsizetype i = 0; i < t.size(); ++i, u += 2)
            d[i] = le ? ushort(u[0] | u[1] << 8) : ushort(u[0] << 8 | u[1]);
        if (!pairedSurrogates(d, t.size()))
            return xmlShape::encoding;
        QByteArray name;
        const int declared = declaredEncoding(t.utf16(), t.size(), &name);
        if (declared < 0)
            return xmlShape::encoding;
        if (declared > 0) {
            const codec c = codecNamed(name);
            if (c != codec::utf16 && c != (le ? codec::utf16le : codec::utf16be))
                return xmlShape::encoding;
        }
        *text = std::move(t);
        return xmlShape::ok;
    }
    // Without a mark, NUL bytes are UTF-16 or UTF-32 text.
    if (std::memchr(p, 0, size_t(n)))
        return xmlShape::encoding;
    const qsizetype from = startsWith("\xef\xbb\xbf", 3) ? 3 : 0;
    QByteArray name;
    const int declared = declaredEncoding(p + from, n - from, &name);
    if (declared < 0)
        return xmlShape::encoding;
    const codec c = declared == 0 ? codec::utf8 : codecNamed(name);
    if (from > 0 && c != codec::utf8)
        return xmlShape::encoding;
    switch (c) {
    case codec::utf8:
        if (!fromUtf8Strict(reinterpret_cast<const uchar*>(p) + from, n - from, text))
            return xmlShape::encoding;
        return xmlShape::ok;
    case codec::ascii:
        if (!allAscii(p, n))
            return xmlShape::encoding;
        *text = QString::fromLatin1(p, int(n));
        return xmlShape::ok;
    case codec::latin1:
        *text = QString::fromLatin1(p, int(n));
        return xmlShape::ok;
    default:
        return xmlShape::encoding;
    }
}

xmlShape checkXmlShape(const QByteArray& bytes, qint64 maxBytes, QString* text)
{
    if (bytes.size() > maxBytes)
        return xmlShape::tooLarge;
    QString local;
    QString* t = text ? text : &local;
    xmlShape shape = decodeXml(bytes, t);
    // No XML text holds U+0000; only UTF-16 can bring one through decoding.
    const bool wide = bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff");
    if (shape == xmlShape::ok && wide && t->indexOf(QChar(0)) >= 0)
        shape = xmlShape::malformed;
    if (shape == xmlShape::ok)
        shape = scanShape(t->utf16(), t->size());
    if (shape != xmlShape::ok)
        t->clear();
    return shape;
}

xmlShape checkXmlShape(const QString& text, qint64 sizeBytes, qint64 maxBytes)
{
    if (sizeBytes > maxBytes)
        return xmlShape::tooLarge;
    QByteArray name;
    const int declared = declaredEncoding(text.utf16(), text.size(), &name);
    if (declared < 0 || (declared > 0 && codecNamed(name) == codec::other))
        return xmlShape::encoding;
    // No XML text holds U+0000.
    if (text.indexOf(QChar(0)) >= 0)
        return xmlShape::malformed;
    return scanShape(text.utf16(), text.size());
}

QString xmlShapeText(xmlShape shape, qint64 maxBytes)
{
    switch (shape) {
    case xmlShape::tooLarge:
        if (maxBytes >= 1024 * 1024 && maxBytes % (1024 * 1024) == 0)
            return QStringLiteral("larger than %1 MiB").arg(maxBytes / (1024 * 1024));
        return QStringLiteral("larger than %1 bytes").arg(maxBytes);
    case xmlShape::tooDeep:
        return QStringLiteral("nested deeper than %1 levels").arg(xmlMaxDepth);
    case xmlShape::malformed:
        return QStringLiteral("not well-formed XML");
    case xmlShape::entities:
        return QStringLiteral("declares entities");
    case xmlShape::internalSubset:
        return QStringLiteral("has an internal DTD subset");
    case xmlShape::encoding:
        return QStringLiteral("not in UTF-8, US-ASCII, ISO-8859-1 or UTF-16 with a byte-order mark");
    case xmlShape::ok:
        break;
    }
    return QString();
}

bool readCappedFile(QFile* file, qint64 maxBytes, QByteArray* out)
{
    out->clear();
    // A regular file's size answers at once; devices and pipes are read in
    // blocks up to one byte past the cap.
    if (!file->isSequential()) {
        if (file->size() > maxBytes)
            return false;
        *out = file->readAll();
    } else {
        char block[65536];
        while (out->size() <= maxBytes) {
            const qint64 got = file->read(block, qint64(sizeof(block)));
            if (got <= 0)
                break;
            out->append(block, int(got));
        }
    }
    if (out->size() > maxBytes) {
        out->clear();
        return false;
    }
    return true;
}
