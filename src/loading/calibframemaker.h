// The "Make master calibration frame" dialog: averages a series of RAW or
// FITS frames into one master frame. So far it shows its title and a Cancel
// button.
#pragma once

#include "widgets/styleddialog.h"

class processingProject;

class calibFrameMaker : public styledDialog {
    Q_OBJECT
public:
    // frameKind: 0 dark, 1 flat, 2 any master frame; sourceFormat: 0 RAW, 1 FITS.
    calibFrameMaker(QWidget* parent, processingProject* project, int frameKind, int sourceFormat);

    processingProject* project = nullptr;
    int frameKind = 2;
    int sourceFormat = 0;
};
