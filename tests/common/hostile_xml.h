// Hostile XML documents for the readers' refusal tests, made in memory.
#pragma once

#include <QByteArray>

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

} // namespace hostilexml
