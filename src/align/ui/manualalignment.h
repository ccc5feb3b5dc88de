// The manual alignment dialog as the generate-HDR dialog opens it: its crop
// choice and whether the automatic pins were placed.
#pragma once

#include <QCheckBox>

#include <functional>

#include "widgets/styleddialog.h"

class processingProject;

class manualAlignment : public styledDialog {
    Q_OBJECT
public:
    manualAlignment(QWidget* parent, processingProject* project);

    processingProject* project = nullptr;
    QCheckBox* cropBox = nullptr;
    // The automatic pin placement finished during the current opening.
    bool autoPinsFinished = false;
    // Reload the photos and pins the next time the dialog is shown.
    bool reloadRequested = false;

    // Tests: what exec does instead of the modal loop (default: rejected).
    static void setExecHookForTests(std::function<int(manualAlignment&)> hook);

public slots:
    int exec() override;
};
