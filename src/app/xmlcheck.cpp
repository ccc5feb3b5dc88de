#include "app/xmlcheck.h"

#include <QFile>
#include <QXmlStreamReader>

#include <cstring>

namespace {

xmlShape walk(QXmlStreamReader& r)
{
    r.setNamespaceProcessing(false);
    int depth = 0;
    while (!r.atEnd()) {
        r.readNext();
        if (!xmlDepthAllowed(r, &depth))
            return xmlShape::tooDeep;
    }
    return r.hasError() ? xmlShape::malformed : xmlShape::ok;
}

enum class scanResult { ok, tooDeep, unsure };

inline int unit(char c) { return uchar(c); }
inline int unit(QChar c) { return c.unicode(); }

// The element nesting as written, counted over the text without parsing it.
// Without a DTD no entity can add elements, so this is the depth every
// parser sees. A DTD, a construct left open or text not in an 8-bit or
// UTF-16 form we scan makes it unsure; the stream reader then decides.
template <typename C>
scanResult scanDepth(const C* p, qsizetype n)
{
    auto at = [&](qsizetype i) { return i < n ? unit(p[i]) : -1; };
    auto startsAt = [&](qsizetype i, const char* word) {
        for (qsizetype k = 0; word[k]; ++k)
            if (at(i + k) != uchar(word[k]))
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
    int depth = 0;
    bool sawElement = false;
    qsizetype i = 0;
    while (i < n) {
        if (unit(p[i]) == 0)
            return scanResult::unsure; // a wide encoding read as bytes
        if (unit(p[i]) != '<') {
            ++i;
            continue;
        }
        const int next = at(i + 1);
        if (next == '!') {
            if (startsAt(i, "<!--"))
                i = past(i + 4, "-->");
            else if (startsAt(i, "<![CDATA["))
                i = past(i + 9, "]]>");
            else
                return scanResult::unsure; // DOCTYPE: entities may hold markup
            if (i < 0)
                return scanResult::unsure;
            continue;
        }
        if (next == '?') {
            i = past(i + 2, "?>");
            if (i < 0)
                return scanResult::unsure;
            continue;
        }
        const bool closing = next == '/';
        if (!closing && ++depth > xmlMaxDepth)
            return scanResult::tooDeep;
        sawElement = true;
        // The tag's end; '>' may stand inside a quoted attribute value.
        qsizetype k = i + 1;
        int quote = 0;
        for (; k < n; ++k) {
            const int c = unit(p[k]);
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (k >= n)
            return scanResult::unsure;
        if (closing) {
            if (depth == 0)
                return scanResult::unsure;
            --depth;
        } else if (unit(p[k - 1]) == '/') {
            --depth;
        }
        i = k + 1;
    }
    // No element at all: perhaps an encoding we do not scan.
    return sawElement ? scanResult::ok : scanResult::unsure;
}

// The quick count first; the stream reader only when it cannot tell.
template <typename C, typename D>
xmlShape shapeOf(const C* p, qsizetype n, const D& data)
{
    switch (scanDepth(p, n)) {
    case scanResult::ok:
        return xmlShape::ok;
    case scanResult::tooDeep:
        return xmlShape::tooDeep;
    case scanResult::unsure:
        break;
    }
    QXmlStreamReader r(data);
    return walk(r);
}

} // namespace

bool xmlDepthAllowed(const QXmlStreamReader& r, int* depth)
{
    if (r.tokenType() == QXmlStreamReader::StartElement)
        return ++*depth <= xmlMaxDepth;
    if (r.tokenType() == QXmlStreamReader::EndElement && *depth > 0)
        --*depth;
    return true;
}

xmlShape checkXmlShape(const QByteArray& bytes, qint64 maxBytes)
{
    if (bytes.size() > maxBytes)
        return xmlShape::tooLarge;
    // A byte-order mark: UTF-16 or UTF-32 text, left to the stream reader.
    const bool wide = bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff");
    if (wide) {
        QXmlStreamReader r(bytes);
        return walk(r);
    }
    return shapeOf(bytes.constData(), bytes.size(), bytes);
}

xmlShape checkXmlShape(const QString& text, qint64 sizeBytes, qint64 maxBytes)
{
    if (sizeBytes > maxBytes)
        return xmlShape::tooLarge;
    return shapeOf(text.constData(), text.size(), text);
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
