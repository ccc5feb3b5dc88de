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
