// The processing settings of one batch task, as HDR generation and the tone
// mapping's preparation read them while a batch runs.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// The processing settings of one batch task, copied by value.
struct batchTaskItemSettings_t {
    bool autoCrop = true;
    bool autoAlign = false;
    bool autoLensCorrection = false;
    bool defringe = false;
    int32_t autoLensCorrectionMode = 5;
    bool panoramaMode = false;
    int32_t hdrMethod = 0;
    int32_t trueHDRselectivity = 0;
    int32_t selectivityHighReject = 0;
    int32_t selectivityLowReject = 0;
    int32_t manualEVoption = 0;
    bool evAEB = false;
    bool evAuto = false;
    int32_t smartMergeStrength = 0;
    bool deghost = false;
    int32_t deghostStrength = 4;
    int32_t deghostSmoothness = 5;
    bool deghostRepairOverUnder = false;
    int32_t deghostBase = 0;
    uint8_t usePreset = 0;
    bool forceDisableAutoClip = false;
    QString settingsFn;
    QString presetName;
    QStringList presetSeries;
    bool saveHDR = false;
    bool denoise = false;
    int32_t denoiseStrength = 0;
    int32_t denoiseSoftness = 0;
    int32_t denoiseColors = 0;
    int32_t haloReduction = 0;
};
