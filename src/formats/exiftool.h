// Client of the external metadata tool and its tag summary of one photo.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QSocketNotifier;
class QTimer;
class QTemporaryDir;
class childProcess;
struct exifInfo_t;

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

// Owner of the long-lived metadata tool process (stay-open mode). One command
// at a time; the tool is restarted before each command. Usable from any
// thread; the version poll runs on the thread that created the daemon.
// The restart takes a tool started ahead in the background (at most one,
// which has read no command yet), so it costs no waiting when that tool is
// ready; one is started ahead beside the version query's tool, as soon as
// one is taken and whenever a command ends without one. It ends with the
// daemon.
class exiftoolDaemon : public QObject {
    Q_OBJECT
public:
    exiftoolDaemon();
    ~exiftoolDaemon() override;

    // Runs one tool command; true when the tool answered "{ready}".
    bool execCommand(QStringList arguments, QStringList* output);
    bool exec(QStringList& arguments, QStringList* output, bool lockHeld, int pollLimit, bool reportError);
    bool start();
    bool terminate();
    void restart();

    // Commands.
    bool writeInfoTags(const QString& target, const exifInfo_t* info);
    bool copyTags(const QString& target, const QString& source, const QString& comment, bool multiExposure,
                  bool preprocessed, int resolutionDpi, bool keepGps, bool keepMakerNotes, bool copyOnly);
    bool extractIccProfile(QString imagePath, QString profilePath);
    bool embedIccProfile(const QString& imagePath, const QString& profilePath);
    bool detectCameraAndLens(const QString& imagePath, QString* camera, QString* lens, double* focal,
                             double* aperture);

    QStringList outputLines;
    int versionTries = 0;
    QTimer* checkTimer = nullptr;
    QStringList startArguments;
    QString toolPath;
    bool running = false;
    bool errorShown = false;
    QMutex commandMutex;
    QString toolVersion = QStringLiteral("?");

    // Tests only: the tool to run instead of the one found beside the
    // executable or on PATH ("" = normal lookup).
    static QString toolPathOverride;
    // Version poll timing: interval and the number of re-arms (21 polls).
    static int versionPollIntervalMs;
    static int versionPollMaxTries;
    // Tests only: attempts of 250 ms a command waits for the channel before
    // it gives up ("tryLock failed!"); 65, about 16 s, in the program.
    static int channelWaitAttempts;

    // The line sent for one argument; false when it cannot pass the tool's
    // argument channel unchanged.
    static bool encodeArgument(const QString& argument, QByteArray* line);

    // The tool writes a file through "<target>_exiftool_tmp" and refuses
    // the write while that name exists (left by a write cut short). Makes
    // the name free: a file or link of that name is removed itself (a link
    // is never followed); false (logged) when the name is a folder or cannot
    // be removed.
    static bool freeToolTemporaryName(const QString& target);
    // True when the answer says the tool left a file unwritten ("files
    // weren't updated due to errors"), though it answered "{ready}".
    static bool answerRefusedWrite(const QStringList& answer);

signals:
    void showError();

public slots:
    void checkExiftoolSlot();

private slots:
    // The version poll also runs as soon as the tool's answer arrives: a
    // ready tool is not left waiting for the next tick of the timer. Such a
    // poll ends the query only on "{ready}" and does not count as a tick.
    void versionOutputArrived();

private:
    void raiseError();
    void versionPoll(bool timed);
    void endVersionWatch();
    // A path ExifTool will not expand (%d %f %e): the path itself, or a
    // %-free link/copy in a private temporary folder. "" on failure.
    QString percentFreeInput(const QString& path);
    QString percentFreeOutputName(const QString& path);
    QString freeScratchName(const QString& prefix, const QString& path);

    // A tool started with the same program and arguments that has not been
    // given a command yet; null when there is none.
    void startAhead();
    void endSpare();
    // Environment of every tool: it ends itself soon after this program has
    // gone (however it ended); with preload (tools started ahead) it also
    // loads before its first command what ExifTool would otherwise load for
    // that command. Empty (a plain tool) when the helper module cannot be
    // written or its folder cannot be named in PERL5OPT.
    QStringList toolEnvironment(bool preload);

    std::unique_ptr<childProcess> process;
    std::unique_ptr<childProcess> spare;
    QString spareTool;
    QSocketNotifier* versionWatch = nullptr;
    std::unique_ptr<QTemporaryDir> scratch;
    QMutex scratchMutex;
    bool constructing = false;
};

// Fills info from the tool's answer for the photo at path. false for file
// types the tool is not asked about and for a failed command.
bool getExifFromExiftool(exiftoolDaemon* daemon, const QString& path, exiftoolInfo_t* info, bool withWhiteBalance);
// The parsing half of getExifFromExiftool (answer lines into info).
void parseExiftoolSummary(const QStringList& lines, exiftoolInfo_t* info);
// Seconds of "YYYY:MM:DD hh:mm:ss" (32-bit, wrapping; only differences mean
// something); 0 for an empty or impossible date.
int32_t captureSecondsFromDate(const char* text);
