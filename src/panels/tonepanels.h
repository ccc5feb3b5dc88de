// The panels of the "Tone mapping" tab, in the order the window stacks them
// (the 3D LUT panel lives with the LUT browser).
#pragma once

#include "panels/tonecurvegroup.h"
#include "panels/histogramgroup.h"
#include "panels/tonemappinggroup.h"
#include "panels/saturationgroup.h"
#include "panels/coloradjustgroup.h"
#include "panels/vignettegroup.h"
