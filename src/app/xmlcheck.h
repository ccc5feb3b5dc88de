// The shape check every XML reader runs before it builds anything: one
// streaming pass without recursion that refuses documents nested too deeply,
// larger than the cap of their kind, with an internal DTD subset (entity
// declarations or any other) or with bytes not valid in an encoding we read.
// The DOM builders recurse once per level and the parsers expand every entity
// reference and copy every attribute default into every element, so a hostile
// file must never reach them; and the parser must take the very text the
// check read.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;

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
    entities,       // an internal DTD subset declares entities
    internalSubset, // an internal DTD subset without entity declarations
    encoding,       // not UTF-8, US-ASCII, ISO-8859-1 or UTF-16 with a byte-order
                    // mark, or bytes not valid in the encoding read
};

// The text of the bytes, decoded once: by the byte-order mark, else by the
// XML declaration's encoding (UTF-8 when none). UTF-8, US-ASCII and
// ISO-8859-1 are read, UTF-16 only with its mark; any other encoding, NUL
// bytes without a mark, a declaration that disagrees with the mark, or bytes
// not valid in the encoding read (malformed UTF-8, a byte above 127 in
// US-ASCII, a lone UTF-16 surrogate) answer encoding: no byte is ever
// replaced. Qt's parsers ignore the declaration of text handed to them as a
// QString, so the check and the parser then see the same text.
xmlShape decodeXml(const QByteArray& bytes, QString* text);

// The document's shape, in one pass over its text. A DOCTYPE that only names
// an external DTD is passed over (no parser of ours fetches it); one whose
// internal subset holds "<!ENTITY" answers entities, one with any other
// internal subset (even an empty one) answers internalSubset. ok says nothing of
// well-formedness: the caller's parser decides; malformed means the pass
// found the text cannot be well-formed. With text, the decoded text is
// stored there for the parser.
xmlShape checkXmlShape(const QByteArray& bytes, qint64 maxBytes, QString* text = nullptr);
// The same for text already decoded; sizeBytes is the size it came from. A
// declaration naming an encoding not read answers encoding.
xmlShape checkXmlShape(const QString& text, qint64 sizeBytes, qint64 maxBytes);
// "larger than 16 MiB", "nested deeper than 256 levels", "not well-formed
// XML", "declares entities", "has an internal DTD subset", "not in UTF-8,
// US-ASCII, ISO-8859-1 or UTF-16 with a byte-order mark".
QString xmlShapeText(xmlShape shape, qint64 maxBytes);

// Reads an open file whole unless it holds more than maxBytes; reads at most
// maxBytes + 1 bytes, so a device or pipe cannot grow the process. False
// (tooLarge) when over the cap.
bool readCappedFile(QFile* file, qint64 maxBytes, QByteArray* out);
