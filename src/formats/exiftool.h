// Client of the external metadata tool and its tag summary of one photo.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

// The metadata tool's summary of one photo. Plain data, copied whole.
struct exiftoolInfo_t {
    char fileName[256] = {};
    char dateTimeOriginal[32] = {};
    char exposureTimeText[32] = {};
    int32_t captureSeconds = 0;
    double apertureValue = 0.0;
    double exposureSeconds = 0.0;
    double isoValue = 0.0;
    double bracketValue = 0.0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    uint8_t isBracketed = 0;
    int32_t bracketShotNumber = 0;
    uint8_t madeByProgram = 0;
    char aspectRatio[32] = {};
    char historySoftwareAgent[64] = {};
    // -1 not reported by the tool, 1 "True", 0 anything else.
    int8_t alreadyApplied = -1;
    int8_t distortionApplied = -1;
    int8_t lateralCaApplied = -1;
    int8_t vignetteApplied = -1;
    // Red, green, blue levels of the presets Auto, Measured, Daylight, Shade,
    // Cloudy, Tungsten, Fluorescent, Incandescent, Flash; 0 when absent.
    int32_t wbLevels[9][3] = {};
};

// Owner of the long-lived metadata tool process. This form starts no process:
// every command fails, so callers take their "no metadata" paths.
class exiftoolDaemon : public QObject {
    Q_OBJECT
public:
    exiftoolDaemon();
    ~exiftoolDaemon() override;

    // Runs one tool command; true when the tool answered.
    bool execCommand(QStringList arguments, QStringList* output);
    // Writes the image's embedded ICC profile to profilePath; false when none
    // was extracted (the caller then treats the photo as sRGB).
    bool extractIccProfile(QString imagePath, QString profilePath);

    QString toolVersion = QStringLiteral("?");
    bool running = false;
    bool errorShown = false;

signals:
    void showError();
};
