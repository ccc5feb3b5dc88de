// The colour-space table shared by the input profiles, the HDR input
// transform and the build-time generator of the built-in ICC files.
#pragma once

struct colorSpaceDef_t {
    double red[2];
    double green[2];
    double blue[2];
    double white[2];
    double gamma;
};

// Index 1 (and every index outside 2..7) is sRGB.
inline const colorSpaceDef_t& colorSpaceDef(int index)
{
    static const colorSpaceDef_t srgb = { { 0.64, 0.33 }, { 0.3, 0.6 }, { 0.15, 0.06 }, { 0.3127, 0.329 }, 2.2 };
    static const colorSpaceDef_t table[6] = {
        { { 0.64, 0.33 }, { 0.21, 0.71 }, { 0.15, 0.06 }, { 0.3127, 0.329 }, 2.2 },
        { { 0.7347, 0.2653 }, { 0.1152, 0.8264 }, { 0.1566, 0.0177 }, { 0.3457, 0.3585 }, 2.2 },
        { { 0.734699, 0.265301 }, { 0.159597, 0.840403 }, { 0.036598, 0.000105 }, { 0.345704, 0.35854 }, 1.8 },
        { { 0.7347, 0.2653 }, { 0.0, 1.0 }, { 0.0001, -0.077 }, { 0.32168, 0.33767 }, 1.8 },
        { { 0.713, 0.293 }, { 0.165, 0.83 }, { 0.128, 0.044 }, { 0.32168, 0.33767 }, 1.8 },
        { { 0.68, 0.32 }, { 0.265, 0.69 }, { 0.15, 0.06 }, { 0.3127, 0.329 }, 2.6 },
    };
    if (index >= 2 && index <= 7)
        return table[index - 2];
    return srgb;
}

// File names of the built-in profiles by colour-space index 1..7; null otherwise.
inline const char* builtinProfileFileName(int index)
{
    static const char* const names[8] = { nullptr,          "sRGB.icm",       "AdobeRGB1998.icc",
                                          "WideGamutRGB.icc", "ProPhotoRGB.icm", "ACES2065-1.icc",
                                          "ACEScg.icc",     "DCI-P3.icc" };
    if (index < 1 || index > 7)
        return nullptr;
    return names[index];
}

// Every file the generator writes: name, description, primaries, white, gamma.
// sRGB itself is LittleCMS's own sRGB profile (its row here is informative).
struct builtinProfileEntry_t {
    const char* fileName;
    const char* description;
    colorSpaceDef_t def;
};

inline const builtinProfileEntry_t* builtinProfileEntries(int* count)
{
    static const builtinProfileEntry_t entries[] = {
        { "sRGB.icm", "sRGB", { { 0.64, 0.33 }, { 0.3, 0.6 }, { 0.15, 0.06 }, { 0.3127, 0.329 }, 2.2 } },
        { "AdobeRGB1998.icc", "Adobe RGB (1998)",
          { { 0.64, 0.33 }, { 0.21, 0.71 }, { 0.15, 0.06 }, { 0.3127, 0.329 }, 2.19921875 } },
        { "WideGamutRGB.icc", "Wide Gamut RGB",
          { { 0.7347, 0.2653 }, { 0.1152, 0.8264 }, { 0.1566, 0.0177 }, { 0.3457, 0.3585 }, 2.2 } },
        { "ProPhotoRGB.icm", "ProPhoto RGB",
          { { 0.734699, 0.265301 }, { 0.159597, 0.840403 }, { 0.036598, 0.000105 }, { 0.345704, 0.35854 }, 1.8 } },
        { "ACES2065-1.icc", "ACES 2065-1",
          { { 0.7347, 0.2653 }, { 0.0, 1.0 }, { 0.0001, -0.077 }, { 0.32168, 0.33767 }, 1.0 } },
        { "ACEScg.icc", "ACEScg", { { 0.713, 0.293 }, { 0.165, 0.83 }, { 0.128, 0.044 }, { 0.32168, 0.33767 }, 1.0 } },
        { "DCI-P3.icc", "DCI-P3", { { 0.68, 0.32 }, { 0.265, 0.69 }, { 0.15, 0.06 }, { 0.3127, 0.329 }, 2.6 } },
        { "AppleRGB.icc", "Apple RGB", { { 0.625, 0.34 }, { 0.28, 0.595 }, { 0.155, 0.07 }, { 0.3127, 0.329 }, 1.8 } },
        { "ColorMatchRGB.icc", "ColorMatch RGB",
          { { 0.63, 0.34 }, { 0.295, 0.605 }, { 0.15, 0.075 }, { 0.3457, 0.3585 }, 1.8 } },
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
