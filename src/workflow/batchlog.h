// The batch processor as the main window reaches it: the log that the
// window's steps, HDR generation and the notices write to during a run,
// whether a run is going on, and showing the batch dialog. The dialog lives
// in a later layer; src/main sets the factory that makes it, and without one
// the window gets a plain recorder (tests, unattended runs).
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QWidget;
class processingProject;

class batchHost {
public:
    virtual ~batchHost() = default;

    // Levels: 0 task header, 1 information, 2 success, 3 warning, 4 error.
    // Every line is kept with its level and also goes to the program log.
    virtual void addToLog(int level, const QString& text);
    // A run is in progress.
    virtual bool isBatchRunning() const { return false; }
    // Shows the dialog modally and returns once it was closed.
    virtual void execDialog() {}
    // The run asked for the main window to close once the dialog is gone
    // (the system is shutting down).
    virtual bool windowCloseRequested() const { return false; }

    QList<QPair<int, QString>> logLines;
};

// The host without a dialog: lines are recorded and logged only.
class batchLogRecorder : public QObject, public batchHost {
    Q_OBJECT
public:
    explicit batchLogRecorder(QObject* parent = nullptr) : QObject(parent) {}
};

// Makes the window's batch dialog; the result is a Qt child of `window`.
using batchHostFactory = std::function<batchHost*(QWidget* window, processingProject* project)>;
void setBatchHostFactory(batchHostFactory factory);
// The factory's dialog, else a batchLogRecorder child of `window`.
batchHost* createBatchHost(QWidget* window, processingProject* project);
