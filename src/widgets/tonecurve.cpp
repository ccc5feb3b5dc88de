#include "widgets/tonecurve.h"

// Until the curve evaluation exists every curve is the straight line.
void toneCurveToTable(uint16_t* table, int count, int maxValue, const QList<QPointF>& points, int mode)
{
    (void)points;
    (void)mode;
    if (!table || count <= 0)
        return;
    const double r = count > 1 ? 1.0 / double(count - 1) : 0.0;
    for (int j = 0; j < count; ++j) {
        const double v = double(j) * r;
        table[j] = uint16_t(int(v * double(maxValue - 1) + 0.5));
    }
}
