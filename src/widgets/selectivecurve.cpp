#include "widgets/selectivecurve.h"

// Until the curve evaluation exists every selective curve is flat (no change).
void calcSelectiveCurve(int mode, double* values, int n, const QList<selKneePoints_t>& points, bool flip)
{
    (void)mode;
    (void)points;
    (void)flip;
    if (!values)
        return;
    for (int j = 0; j < n; ++j)
        values[j] = 0.0;
}
