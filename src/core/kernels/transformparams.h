// Geometry of the crop tool: rotation, distortion, scale, perspective and the
// rotation centre. Plain record of ten doubles, passed by value; field order is fixed.
#pragma once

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
