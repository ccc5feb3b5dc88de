// Ghost-mask maths shared by the ghost-removal dialog, its view and the
// unattended runs: brush discs and strokes, overlay colouring, recoding, the
// preview histograms and their matching gains, and the preview conversion.
// The mask holds one byte per preview pixel: 0 nothing chosen, 1..200 a
// photo's code (its id mod 200, plus 1), 255 painted with the automatic target.
#pragma once

#include <cstddef>
#include <cstdint>

class processingProject;

constexpr uint8_t ghostAutomaticCode = 255;
constexpr int ghostHistogramBins = 4096;

// Brush radius in preview pixels for a brush size 1..16 (clamped) on a
// preview of w x h: the table's radius per 1400 pixels of the longer side.
int ghostBrushRadius(int size, int w, int h);

// Sets every cell within radius of (cx, cy) that lies on the w x h mask.
void stampGhostDisc(uint8_t* mask, int w, int h, int cx, int cy, int radius, uint8_t value);
// Discs along the segment from (lastX, lastY) to (x, y): one per column of a
// flat segment, one per row of a steep or diagonal one. Nothing is painted
// when lastX or lastY is -1 (no previous point).
void drawGhostSegment(uint8_t* mask, int w, int h, int lastX, int lastY, int x, int y, int radius, uint8_t value);

bool ghostMaskEmpty(const uint8_t* mask, size_t count);

// Makes the project's ghost mask exactly its preview size, after a step that
// may have changed the photos' geometry (a crop, a lens correction, an undo).
// oldWidth x oldHeight is the preview size before the step (-1: unknown).
// When the preview kept that size the mask keeps its bytes; otherwise, and
// for a mask of unknown size, it no longer fits the photos: it is emptied
// and its undo steps are dropped. False when a larger mask cannot be
// allocated.
bool fitGhostMaskToPreview(processingProject* project, int oldWidth = -1, int oldHeight = -1);

// Every non-zero byte becomes code.
void recodeGhostMask(uint8_t* mask, size_t count, uint8_t code);
// RGBA overlay: four bytes of colors[code] per mask byte.
void colorGhostOverlay(const uint8_t* mask, size_t count, const uint8_t (*colors)[4], uint8_t* rgba);
// The dialog's colour table: 0 and unused codes transparent, a used photo's
// code its colour (a later photo with the same code wins), 255 white.
void fillGhostMaskColors(const processingProject* project, uint8_t (*colors)[4]);

// Merged preview floats to bytes: min(trunc(255 sqrt(h)), 255), 0 for h <= 0
// or NaN, 255 from 1 up. Single-precision reciprocal root, refined once.
void hdrPreviewToBytes(const float* hdr, uint8_t* out, size_t count);

// The bin of a normalised radiance: trunc(sqrt(x) * 4095) within 0..4095.
int ghostHistogramBin(double x);
// Every photo's normalised, smoothed cumulative histograms of its preview
// (red, green, blue, channel mean) into histograms[0..3]. False (tables
// unchanged, a log line) when the scratch memory cannot be had.
bool makeGhostInputHistograms(processingProject* project);
// From the merged preview (previewWidth x previewHeight RGB floats): every
// photo's gains onto the preview HDR's histogram into histograms[4..7].
bool prepareGhostHistogramMatch(processingProject* project, const float* hdr);

// The base photo of a batch task's automatic mask: 1 the reference photo,
// 2 the nearest at or above it, 3 the nearest at or below it (ties to the
// earliest photo); -1 otherwise and when no photo qualifies.
int ghostBatchBasePhoto(const processingProject* project, int deghostBase);
