// 3D LUT files (".cube", LUT_3D_SIZE 9..100) below the user folder's
// "3dLUT-imports" folder.
#pragma once

#include <QString>

#include <cstdint>

struct tmSettings_t;

// The loaded 3D LUT. data holds size^3 RGB triples, allocated for
// (size + 1)^3; the grid point (r, g, b) is at (r * size + g) * size + b.
struct lut3DData_t {
    uint8_t loaded = 0;
    uint8_t active = 0;
    float* data = nullptr;
    int32_t size = 0;
};

// Loads the LUT into settings->lut3D (lutData, when given, takes its place)
// from settings->lutFilePath, or without settings into lutData from path.
// Paths are relative to "<userFolder>/3dLUT-imports"; absolute paths, ".."
// components and names whose canonical path leaves that folder are refused.
// A record without a LUT record of its own gets one (freed by freeTmLut3D).
// Returns 1 on success, 0 on failure (target emptied).
int load3DLUT(tmSettings_t* settings, lut3DData_t* lutData, const QString& path);

// Frees the LUT data and the record's LUT record; only owners of the record
// slot call this.
void freeTmLut3D(tmSettings_t* settings);
// Frees the data of a free-standing LUT record and empties it.
void clearLut3D(lut3DData_t* lut);
