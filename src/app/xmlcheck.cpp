#include "app/xmlcheck.h"

#include <QFile>
#include <QXmlStreamReader>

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
    QXmlStreamReader r(bytes);
    return walk(r);
}

xmlShape checkXmlShape(const QString& text, qint64 sizeBytes, qint64 maxBytes)
{
    if (sizeBytes > maxBytes)
        return xmlShape::tooLarge;
    QXmlStreamReader r(text);
    return walk(r);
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
    // pieces up to one byte past the cap.
    if (!file->isSequential()) {
        if (file->size() > maxBytes)
            return false;
        *out = file->readAll();
    } else {
        char piece[65536];
        while (out->size() <= maxBytes) {
            const qint64 got = file->read(piece, qint64(sizeof(piece)));
            if (got <= 0)
                break;
            out->append(piece, int(got));
        }
    }
    if (out->size() > maxBytes) {
        out->clear();
        return false;
    }
    return true;
}
