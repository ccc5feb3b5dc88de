// The shape check every XML reader runs before it builds anything: one
// streaming pass without recursion that refuses documents nested too deeply
// or larger than the cap of their kind. The DOM builders recurse once per
// level, so a hostile file must never reach them.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;
class QXmlStreamReader;

// Deepest element nesting any of our formats accepts (theirs is below 10).
constexpr int xmlMaxDepth = 256;

// Caps per kind of file.
constexpr qint64 xmlSettingsMaxBytes = 16ll * 1024 * 1024; // settings, presets, a project's settings
constexpr qint64 xmlTaskListMaxBytes = 16ll * 1024 * 1024; // batch task lists
constexpr qint64 xmlLensMaxBytes = 16ll * 1024 * 1024;     // lens database and user lens files

enum class xmlShape {
    ok,
    tooLarge,  // more bytes than the cap
    tooDeep,   // nested deeper than xmlMaxDepth
    malformed, // not well-formed XML
};

// The document's shape. The nesting is first counted over the text as
// written (a few microseconds for a preset); only a document that count
// cannot judge (a DTD, whose entities may hold markup, an open construct, a
// wide encoding) takes the full stream-reader pass, which may also answer
// malformed. ok says nothing of well-formedness: the caller's parser decides.
xmlShape checkXmlShape(const QByteArray& bytes, qint64 maxBytes);
// The same for text already decoded; sizeBytes is the size it came from.
xmlShape checkXmlShape(const QString& text, qint64 sizeBytes, qint64 maxBytes);
// Counts the depth while the caller reads: a reader that is already
// streaming calls this for each token; false once too deep.
bool xmlDepthAllowed(const QXmlStreamReader& reader, int* depth);

// "larger than 16 MiB", "nested deeper than 256 levels", "not well-formed XML".
QString xmlShapeText(xmlShape shape, qint64 maxBytes);

// Reads an open file whole unless it holds more than maxBytes; reads at most
// maxBytes + 1 bytes, so a device or pipe cannot grow the process. False
// (tooLarge) when over the cap.
bool readCappedFile(QFile* file, qint64 maxBytes, QByteArray* out);
