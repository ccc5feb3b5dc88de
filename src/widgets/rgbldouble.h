// A sampled colour: red, green, blue and luminance. All four -1 means
// "no sample".
#pragma once

#include <QMetaType>

struct rgblDouble_t {
    double r = -1.0;
    double g = -1.0;
    double b = -1.0;
    double l = -1.0;

    bool isNoSample() const { return r == -1.0 && g == -1.0 && b == -1.0 && l == -1.0; }
};

Q_DECLARE_METATYPE(rgblDouble_t)
