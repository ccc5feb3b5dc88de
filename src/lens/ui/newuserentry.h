// The small dialog of "New from current settings": the camera, lens and shot
// values of a new user lens entry, as read from the photo, for the user to
// check before the entry is written.
#pragma once

#include <functional>

#include "widgets/styleddialog.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;

class newUserEntry : public styledDialog {
    Q_OBJECT
public:
    // The caller fills mountBox afterwards.
    newUserEntry(QWidget* parent, QString camera, QString lens, bool compact, int compactMountIndex,
                 double aspectRatio, double cropCamera, double cropLens, double focalLength, double aperture);

    int exec() override;
    // Tests: what exec does instead of the modal loop (empty: the loop).
    static void setExecHookForTests(std::function<int(newUserEntry&)> hook);

    QPushButton* okButton = nullptr;
    QLineEdit* cameraEdit = nullptr;
    QLineEdit* lensEdit = nullptr;
    QDoubleSpinBox* cropCameraBox = nullptr;
    QDoubleSpinBox* cropLensBox = nullptr;
    QDoubleSpinBox* focalLengthBox = nullptr;
    QDoubleSpinBox* apertureBox = nullptr;
    QComboBox* mountBox = nullptr;
    QDoubleSpinBox* aspectRatioBox = nullptr;
    QCheckBox* compactBox = nullptr;
    int compactMountIndex = 0;

public slots:
    // A compact camera's lens has the camera's own mount: the list is off and
    // shows the Generic mount.
    void toggleCompact();

protected:
    void showEvent(QShowEvent* event) override;
};
