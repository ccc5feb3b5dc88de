// Geometry of the crop tool: rotation, distortion, scale, perspective and the
// rotation centre (ten doubles), and the crop rectangle (six ints). Plain
// records passed by value; field order is fixed.
#pragma once

#include <QMetaType>

struct transformParams_t {
    double angle = 0.0;             // degrees
    double distortionX = 0.0;
    double distortionY = 0.0;
    double distortionFactorX = 0.0;
    double distortionFactorY = 0.0;
    double scale = 1.0;
    double perspectiveX = 0.0;
    double perspectiveY = 0.0;
    double centerX = 0.5;           // fraction of the image width
    double centerY = 0.5;           // fraction of the image height
};
Q_DECLARE_METATYPE(transformParams_t)

// A crop rectangle in image pixels; right and bottom are one past the last
// pixel, width and height are kept beside the corners.
struct cropRect {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    int width = 0;
    int height = 0;
};
Q_DECLARE_METATYPE(cropRect)
