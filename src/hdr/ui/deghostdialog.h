// The ghost-removal check box of the HDR options and the ghost-removal
// dialog it owns. The dialog confirms the strength, smoothness and repair
// settings; the merge then uses its automatic ghost masks.
#pragma once

#include <QCheckBox>
#include <QString>

#include <functional>

#include "widgets/styleddialog.h"

class processingProject;
class slider;

class manualDeghost : public styledDialog {
    Q_OBJECT
public:
    manualDeghost(QWidget* parent, processingProject* project);

    // Prepares the ghost masks for the current photos without showing anything.
    void initialize();
    // Stores the three ghost-removal settings; frees the working data unless keepBuffers.
    void cleanup(bool keepBuffers);

    processingProject* project = nullptr;
    QCheckBox* repairBox = nullptr;
    slider* smoothness = nullptr; // 1..10
    slider* strength = nullptr;   // 0..9
    int selectivity = 2;

    // Tests: what exec does instead of the modal loop.
    static void setExecHookForTests(std::function<int(manualDeghost&)> hook);
    // Tests: told every call the generate-HDR dialog makes ("initialize",
    // "cleanup(true)", "cleanup(false)", "exec"), in order.
    static void setCallHookForTests(std::function<void(const QString& call)> hook);

public slots:
    int exec() override;
};

class genHDR_deghost : public QCheckBox {
    Q_OBJECT
public:
    explicit genHDR_deghost(QWidget* parent = nullptr);
    ~genHDR_deghost() override;

    void setProject(processingProject* project);

    manualDeghost* deghostDialog = nullptr;
};
