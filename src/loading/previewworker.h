// The worker of one RAW load preview: decodes the photo at half size with
// the dialog's option list into the dialog's 8-bit preview buffer and its
// four histogram buffers, on its own thread. Every value it needs is copied
// in at creation; it touches no widget.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// What the worker calls to decode: the RAW reader's arguments (options
// ending with the path, sizes, factor, histograms, message, 8-bit output,
// flat and dark frames, flips). Tests replace it.
using previewReader_t = std::function<bool(const QStringList& options, int width, int height, int fullWidth,
                                           int fullHeight, double factor, double** histograms, QString* message,
                                           uint8_t* output, const uint16_t* flat, const uint16_t* dark,
                                           bool flipHorizontal, bool flipVertical)>;
// An empty function restores the RAW reader.
void setPreviewReaderForTests(previewReader_t reader);

class previewWorker : public QObject {
    Q_OBJECT
public:
    previewWorker(const QStringList& options, int previewWidth, int previewHeight, int fullWidth, int fullHeight,
                  double factor, double* histogram0, double* histogram1, double* histogram2, double* histogram3,
                  uint8_t* output, bool onShow, const uint16_t* flat, const uint16_t* dark, bool flipHorizontal,
                  bool flipVertical);

    QString message;
    double* histograms[4] = {};
    QStringList options;
    double factor = 1.0;
    int previewWidth = 0;
    int fullWidth = 0;
    int previewHeight = 0;
    int fullHeight = 0;
    uint8_t* output = nullptr;
    const uint16_t* flat = nullptr;
    const uint16_t* dark = nullptr;
    bool onShow = false;
    bool flipHorizontal = false;
    bool flipVertical = false;

signals:
    void finished();

public slots:
    void doIt();
};

// What the FITS worker calls to decode: the FITS reader's arguments (path,
// size, 16-bit RGB output, black, white, exponent, dark and flat frames,
// histograms, multipliers, the one-plane answer, flips) and a message for
// the user. Tests replace it.
using fitsPreviewReader_t =
    std::function<bool(const QString& path, int width, int height, uint16_t* output, double black, double white,
                       double exponent, const uint16_t* dark, const uint16_t* flat, double** histograms,
                       const double* multipliers, bool* singlePlane, bool flipHorizontal, bool flipVertical,
                       QString* message)>;
// An empty function restores the FITS reader.
void setFitsPreviewReaderForTests(fitsPreviewReader_t reader);

// The worker of one FITS load preview: decodes the photo at full size into
// the dialog's 16-bit RGB preview buffer and its histogram buffers. The
// dialog fills the fields after construction.
class fitsPreviewWorker : public QObject {
    Q_OBJECT
public:
    QString message;
    double* histograms[4] = {};
    QString path;
    bool flipHorizontal = false;
    bool flipVertical = false;
    double black = 0.0;
    double white = 0.0;
    double exponent = 1.0;
    double multipliers[3] = { 1.0, 1.0, 1.0 };
    int width = 0;
    int height = 0;
    bool singlePlane = false;
    uint16_t* output = nullptr;
    const uint16_t* dark = nullptr;
    const uint16_t* flat = nullptr;
    bool onShow = false;

signals:
    void finished();

public slots:
    void doIt();
};
