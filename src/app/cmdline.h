// Start-up options parsed from the command line.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

struct commandLineParams_t {
    bool optionsApplied = false;
    bool photosFromOpenEvents = false;
    bool startupFinished = false;
    QStringList inputPhotos;
    bool autoProcess = false;
    bool plugin = false;
    bool hide = false;
    QString pluginSrcDir;
    QString outputFn;
    QString settings;
    bool smartMerge = false;
    bool stack = false;
    bool autoLensCorrection = false;
    bool autoLensCorrectionAutoCrop = false;
    int32_t autoLensCorrectionMode = 0;
    bool defringe = false;
    bool autoAlign = false;
    bool autoAlignAutoCrop = false;
    bool autoDeghost = false;
    bool noiseFilter = false;
    int32_t noiseFilterStrength = 0;
    int32_t noiseFilterSoftness = 0;
    int32_t noiseFilterColors = 0;
    bool panoramaMode = false;
    int32_t outputFormat = 0;
    int32_t outputBitDepth = 0;
    int32_t outputColorSpace = 0;
    QString outputDir;
};

// The one record of the process.
extern commandLineParams_t commandLineParams;

// Fills commandLineParams from the process arguments.
void parseCommandLine(int argc, char** argv);
// Same, on an explicit record (tests use it with their own records).
void parseCommandLine(commandLineParams_t& params, int argc, char** argv);
