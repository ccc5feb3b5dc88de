// Averaging calibration exposures (darks, biases, flats) into one master
// frame of one 16-bit sample a pixel.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>

// sum[k] += max(frame[k] - dark[k], 0) over count samples (dark may be null).
void accumulateCalibFrame(float* sum, const uint16_t* frame, const uint16_t* dark, size_t count);
// out[k] = sum[k] * (1 / n), truncated; 1 / n in single precision.
void finishCalibFrame(const float* sum, uint16_t* out, size_t count, int n);

// Reads one frame of width x height into out as one sample a pixel: a FITS
// file with no stretch, a RAW file as its undemosaiced sensor data ("-D").
bool readMasterFrameInput(const QString& path, int width, int height, uint16_t* out);

// Reads each path into frame and adds it to sum (both width x height, sum
// zeroed by the caller) less dark (null: none), then leaves the average in
// frame. progress(i) after file i. False at the first file that cannot be
// read, which goes to *failedPath.
bool averageCalibFrames(const QStringList& paths, int width, int height, const uint16_t* dark, uint16_t* frame,
                        float* sum, const std::function<void(int)>& progress, QString* failedPath);
