// The healing panel shown above the view in healing mode: brush type,
// source mode, size, smoothness and opacity, and the healing undo list
// (whole-image snapshots of the seven working buffers, then one rectangle
// per stroke, each in session temporary files).
#pragma once

#include <QList>
#include <QRect>
#include <QWidget>

class QComboBox;
class QPushButton;
class QTemporaryFile;
class mainWindow;
class mainWorkspace;
class processingProject;
class slider;
struct pyramid_t;

struct healingUndoStep {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    // hdrImage, lumMask, contrastDetail, contrastWork 0..2, luminance16.
    QTemporaryFile* files[7] = {};
    ~healingUndoStep();
};

class healingTool : public QWidget {
    Q_OBJECT
public:
    healingTool(processingProject* project, mainWindow* window);
    ~healingTool() override;

    // Appends a step for the stroke rectangle (inclusive corners, clipped to
    // the image). False when a snapshot could not be stored: the step's files
    // are gone and the list can no longer restore anything.
    bool addUndoStep(QRect rect);
    // One snapshot of level 0 inside the rectangle (right/bottom exclusive).
    QTemporaryFile* storeForUndo(pyramid_t* buffer, int left, int top, int right, int bottom);
    void undoStep(bool all);
    // Deletes every step, last first.
    void clearUndoList();
    // Undo, Reset and Apply together; the window's Undo reads "undoEnabled".
    void setUndoButtonsEnabled(bool enabled);
    // The first step still holds the image as it was on entering.
    bool canRestore() const { return restorable; }
    // A stroke changed the image since the mode was entered and no undo took
    // it back (strokes stay when their undo data was lost).
    bool holdsStrokes() const { return stroked; }
    void strokeFinished() { stroked = true; }

    // Tests: snapshot number n (counted from 0 from now on) fails; -1 none.
    static void setSnapshotFaultForTests(int n);

    QComboBox* brushTypeBox = nullptr;
    QComboBox* sourceModeBox = nullptr;
    slider* sizeSlider = nullptr;
    slider* smoothnessSlider = nullptr;
    slider* opacitySlider = nullptr;
    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    // The view whose brush takes the panel's values (given by the window).
    mainWorkspace* workspace = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* undoButton = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QList<healingUndoStep*> undoSteps;

signals:
    void applyHealing();
    void cancelHealing();
    // Snapshots were replayed into the buffers (levels rebuilt).
    void imageRestored();
    // The undo buttons changed state.
    void undoStateChanged();

public slots:
    void undo();
    void undoAll();
    void setBrush();

private:
    void replay(healingUndoStep* step);
    void rebuildLevels();
    bool restorable = false;
    bool baseLost = false;
    bool stroked = false;
};
