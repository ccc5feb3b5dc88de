// The preparation of post-processing: the result tone-mapped at full
// resolution into the project's 16-bit result buffer, which the filters then
// work on. Runs on a thread of its own; `finished` reaches the window.
#pragma once

#include <QObject>

class processingProject;
class mainWindow;

class postProcessWorker : public QObject {
    Q_OBJECT
public:
    postProcessWorker(processingProject* project, mainWindow* window);

    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    // The full-size render succeeded.
    bool success = false;

public slots:
    void prepareForPostProcessing();

signals:
    void finished();
};
