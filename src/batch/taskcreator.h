// "Auto create tasks": the dialog that asks for the source folder, how photos
// are grouped into tasks and which file type to take, and the worker that
// walks the files on the GUI thread and hands every finished group on.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "batch/taskgrouping.h"
#include "widgets/styleddialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class pathEdit;
class processingProject;

class taskCreator : public styledDialog {
    Q_OBJECT
public:
    explicit taskCreator(QWidget* parent);

    // Shows or hides the source row and the file filter; hiding selects
    // "All files".
    void setSourceVisible(bool visible);
    void setSourceEnabled(bool enabled);

    // The grouping the controls describe; metadata is read in the
    // single-photo and fixed-count modes only when readMetadata is set.
    taskGroupingOptions_t groupingOptions(bool readMetadata) const;
    // The type code of the current filter entry.
    int filterType() const;
    // The options, counts, bracketing box and filter into the settings (the
    // batch dialog does this when it closes).
    void storeSettings() const;

    // The dialog part of a creation: prepares the source row for a dropped
    // file list, a dropped folder or neither, runs the dialog and lists the
    // files to group. False when it was cancelled or nothing usable was found
    // (after the box saying so); folder receives the source folder.
    bool ask(QWidget* owner, const QString& dir, const QStringList& fileList, QString* folder,
             QStringList* files);

    QWidget* sourceRow = nullptr;
    pathEdit* sourceEdit = nullptr;
    QGroupBox* optionsGroup = nullptr;
    QRadioButton* singleOption = nullptr;
    QRadioButton* fixedOption = nullptr;
    QSpinBox* fixedCount = nullptr;
    QRadioButton* automaticOption = nullptr;
    QLabel* minLabel = nullptr;
    QSpinBox* minCount = nullptr;
    QLabel* maxLabel = nullptr;
    QSpinBox* maxCount = nullptr;
    QLabel* secondsLabel = nullptr;
    QSpinBox* maxSeconds = nullptr;
    QCheckBox* bracketedOnly = nullptr;
    QGroupBox* filterGroup = nullptr;
    QComboBox* filter = nullptr;
    QCheckBox* ordinalPrefix = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

public slots:
    void taskCreateOptionToggled(bool checked);
};

// Walks the listed files on the GUI thread and emits every group that becomes
// a task; events are processed between files so a break request gets through.
class addTasksWorker : public QObject {
    Q_OBJECT
public:
    processingProject* project = nullptr;
    taskGroupingOptions_t options;
    QStringList fileList;
    bool stopRequested = false;
    // Tests: where the files' metadata and image counts come from (default:
    // the project's metadata tool and the RAW reader).
    taskPhotoSource_t* sourceOverride = nullptr;

signals:
    void finished();
    void finishedSingle(QList<batchTaskItemCore_t>& core);

public slots:
    void createTasks();
};
