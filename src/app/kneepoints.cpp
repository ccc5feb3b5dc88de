/*
 * Creates, frees and converts the heap-allocated knee point lists of the selective curves. The
 * list owns its items, so every list built here, whether by the defaults or by parsing text, must
 * end in freeKneePoints or an equivalent delete of each item.
 */
#include "app/kneepoints.h"

#include <QStringList>

void defaultHueKneePoints(QList<selKneePoints_t*>& list)
{
    static const double hues[4] = {160.0, 180.0, 300.0, 330.0};
    for (double h : hues) {
        selKneePoints_t* p = new selKneePoints_t;
        // Degrees become a fraction of the circle, so 180 gives 0.5.
        p->x = h / 360.0;
        p->y = 0.0;
        p->sigma = 1.0;
        list.append(p);
    }
}

void freeKneePoints(QList<selKneePoints_t*>& list)
{
    qDeleteAll(list);
    list.clear();
}

QString kneePointsToString(const QList<selKneePoints_t*>& list)
{
    QStringList parts;
    for (const selKneePoints_t* p : list) {
        if (!p)
            continue;
        parts << QStringLiteral("%1 %2 %3")
                     .arg(QString::number(p->x, 'g', 6), QString::number(p->y, 'g', 6),
                          QString::number(p->sigma, 'g', 6));
    }
    return parts.join(QLatin1Char(';'));
}

QList<selKneePoints_t*> kneePointsFromString(const QString& text)
{
    QList<selKneePoints_t*> result;
    const QStringList pieces = text.split(QLatin1Char(';'));
    for (const QString& piece : pieces) {
        const QStringList parts = piece.split(QLatin1Char(' '));
        // A piece without exactly three space-separated fields stops the parse and appends the
        // defaults after any points already read. This includes the single empty piece that an
        // empty text splits into.
        if (parts.size() != 3) {
            defaultHueKneePoints(result);
            break;
        }
        selKneePoints_t* p = new selKneePoints_t;
        p->x = parts[0].toDouble();
        p->y = parts[1].toDouble();
        p->sigma = parts[2].toDouble();
        result.append(p);
    }
    if (result.isEmpty())
        defaultHueKneePoints(result);
    // Curves hold at most 32 points; a longer text would overrun them.
    while (result.size() > maxKneePoints)
        delete result.takeLast();
    return result;
}
