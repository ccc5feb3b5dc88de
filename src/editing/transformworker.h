// One geometry change of the whole project on a thread of its own: the five
// fixed rotations and flips (modes 0-4), a crop (5) and a crop with rotation,
// scale, distortion and perspective (6).
#pragma once

#include <QObject>

#include <functional>

#include "core/kernels/transformparams.h"

class mainWindow;
class processingProject;

class transformWorker : public QObject {
    Q_OBJECT
public:
    transformWorker(processingProject* project, mainWindow* window, int mode, cropRect rect,
                    transformParams_t params);

    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    int mode = 0;
    cropRect rect;
    transformParams_t params;
    // The project's transform reported success.
    bool succeeded = false;

    using transformFn_t = std::function<bool(processingProject*, int mode, int x1, int y1, int x2, int y2,
                                             transformParams_t)>;
    // Tests: replaces the project's transform (empty: the real one).
    static void setTransformForTests(transformFn_t fn);

signals:
    void finished();

public slots:
    void transformImage();
};
