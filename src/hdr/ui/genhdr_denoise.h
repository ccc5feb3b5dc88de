// The "Noise filtering" option group of HDR generation and HDR loading.
#pragma once

#include <QGroupBox>

class slider;

// Checkable group: checked switches the noise filter on. The mode picks the
// settings it reads and writes: 0 HDR generation, 1 loading HDR image files,
// 2 single-photo enhancement.
class genHDR_denoise : public QGroupBox {
    Q_OBJECT
public:
    explicit genHDR_denoise(int mode, QWidget* parent = nullptr);

    // Writes the checked state and the three values (as ints) into the
    // program settings of this group's mode.
    void storeSettings();

    slider* strength = nullptr;
    slider* softness = nullptr;
    slider* colors = nullptr;
    int mode = 0;

signals:
    void changed();
};
