// The manual lens-correction dialog as the generate-HDR dialog opens it: the
// applied correction kind with its crop and defringe choices.
#pragma once

#include <functional>

#include "widgets/styleddialog.h"

class processingProject;

class lensCorrection : public styledDialog {
    Q_OBJECT
public:
    lensCorrection(QWidget* parent, processingProject* project);

    // Called right before exec; nothing to prepare here.
    void beforeExec();
    // The applied kind (0 none, 1..7 as the automatic kinds) and the states of
    // "Crop automatically" and "Defringe".
    int getCorrectionMode(bool* crop, bool* defringe);

    processingProject* project = nullptr;
    int appliedMode = 0;
    bool cropChecked = true;
    bool defringeChecked = false;

    // Tests: what exec does instead of the modal loop (default: rejected).
    static void setExecHookForTests(std::function<int(lensCorrection&)> hook);

public slots:
    int exec() override;
};
