// Stand-in for the processing core's white-balance conversion until it is
// built: the same signature, weak so the real definition takes precedence.
#include <algorithm>
#include <cmath>

namespace {

// Relative sRGB of a black body (curve fit), each channel in 0..1.
void blackBody(double kelvin, double* r, double* g, double* b)
{
    const double t = kelvin / 100.0;
    double R, G, B;
    if (t <= 66) {
        R = 255;
        G = 99.4708025861 * std::log(t) - 161.1195681661;
        B = t <= 19 ? 0 : 138.5177312231 * std::log(t - 10) - 305.0447927307;
    } else {
        R = 329.698727446 * std::pow(t - 60, -0.1332047592);
        G = 288.1221695283 * std::pow(t - 60, -0.0755148492);
        B = 255;
    }
    *r = std::clamp(R, 1.0, 255.0) / 255.0;
    *g = std::clamp(G, 1.0, 255.0) / 255.0;
    *b = std::clamp(B, 1.0, 255.0) / 255.0;
}

} // namespace

__attribute__((weak)) void temperatureToMultipliers(double* out, int* kelvin, double temperature, double tint)
{
    const double k = temperature >= 1 ? 6500 + (temperature - 1) * 9000 : 6500 + (temperature - 1) * 3500;
    if (kelvin)
        *kelvin = int(k);
    if (!out)
        return;
    const double T = std::clamp(std::trunc(k), 3500.0, 15499.999);
    double R, G, B, R0, G0, B0;
    blackBody(T, &R, &G, &B);
    blackBody(6500, &R0, &G0, &B0);
    const double tau = tint * 0.7142857142857143 + 0.28571428571428575;
    out[0] = (B / B0) / (R / R0);
    out[1] = (B / B0) / ((G / G0) * tau);
    out[2] = 1.0;
}
