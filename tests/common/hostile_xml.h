// Hostile XML documents for the readers' refusal tests, made in memory.
#pragma once

#include <QByteArray>

#include <vector>

namespace hostilexml {

// head, then `levels` nested elements, then tail: "<a><a>...</a></a>".
inline QByteArray nested(const QByteArray& head, int levels, const QByteArray& tail)
{
    QByteArray b;
    b.reserve(head.size() + levels * 7 + tail.size());
    b += head;
    for (int i = 0; i < levels; ++i)
        b += "<a>";
    for (int i = 0; i < levels; ++i)
        b += "</a>";
    b += tail;
    return b;
}

// A well-formed document of exactly size bytes: head, a comment padding it
// out, tail.
inline QByteArray padded(const QByteArray& head, qint64 size, const QByteArray& tail)
{
    const qint64 fill = size - head.size() - tail.size() - 7;
    return head + "<!--" + QByteArray(int(fill), 'x') + "-->" + tail;
}

struct refused_t {
    const char* name;   // a file name's stem
    const char* what;
    QByteArray bytes;
    const char* reason; // the refusal's words in the log
};

// The documents every reader refuses before it parses: 50,000 and 200,000
// levels deep (a recursive parser's stack) and one byte over its cap.
inline std::vector<refused_t> refusedDocuments(const QByteArray& head, qint64 cap, const QByteArray& tail)
{
    return {
        {"deep", "50,000 levels", nested(head, 50000, tail), "nested deeper than 256 levels"},
        {"deeper", "200,000 levels", nested(head, 200000, tail), "nested deeper than 256 levels"},
        {"large", "cap + 1 bytes", padded(head, cap + 1, tail), "larger than 16 MiB"},
    };
}

} // namespace hostilexml
