// The manual alignment dialog: the user picks a base photo, steps through the
// other photos one pair at a time and places up to four pins on both photos
// of a pair, compares the pair in a preview, lets the automatic search place
// the pins, and applies the alignment, which warps and crops every photo of
// the project. The generate-HDR dialog creates it once and opens it with
// exec(), which is accepted only after an apply has finished.
#pragma once

#include <QIcon>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRect>

#include "align/manualpins.h"
#include "core/pyramid.h"
#include "widgets/styleddialog.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QThread;
class alignmentWorker;
class manualAlignmentWorkspace;
class processingProject;
class slider;
class zoomWidget;

class manualAlignment : public styledDialog {
    Q_OBJECT
public:
    manualAlignment(QWidget* parent, processingProject* project);
    ~manualAlignment() override;

    // Pin geometry of the current photos (the dialog's own sizes and lists).
    void setDefaultPins(pinPair_t* pair);
    void computeTransforms();
    static bool pinsIntersection(const double pins[8], double point[2]);
    int pinScore(int type, int row, bool base);
    void updateHistogramMatch();
    void updateGammaTables(bool base);
    void setControlsEnabled(bool enable);
    // The transform type of the method list's current row (0, 1 or 3).
    int transformType() const;

    // Tests: the available screen area the dialog sizes itself and the score
    // by (a null rectangle: the real screen's).
    static void setScreenAreaForTests(const QRect& area);

    processingProject* project = nullptr;
    QWidget* mainParent = nullptr;
    manualAlignmentWorkspace* baseView = nullptr;
    manualAlignmentWorkspace* photoView = nullptr;
    manualAlignmentWorkspace* previewView = nullptr;
    pyramid_t basePyramid;
    pyramid_t photoPyramid;

    QList<pinPair_t*> pinPairs;
    int* baseLuts[3] = {};
    int* photoLuts[3] = {};
    double* baseGains[4] = {};
    double* photoGains[4] = {};
    bool histMatchOnBase = false;

    QSplitter* splitter = nullptr;
    QWidget* topPanel = nullptr;
    QWidget* bottomPanel = nullptr;
    QComboBox* baseList = nullptr;
    QComboBox* photoList = nullptr;
    QPushButton* averageButton = nullptr;
    QPushButton* differenceButton = nullptr;
    QPushButton* resultButton = nullptr;
    QPushButton* basePhotoButton = nullptr;
    QButtonGroup* previewGroup = nullptr;
    // The cross, then pins 1 to 4.
    QPushButton* centerButtons[5] = {};
    QComboBox* methodList = nullptr;
    QCheckBox* cropBox = nullptr;
    zoomWidget* zoomPhotos = nullptr;
    zoomWidget* zoomPreview = nullptr;
    slider* gammaBase = nullptr;
    slider* gammaPhoto = nullptr;
    QCheckBox* autoContrastBox = nullptr;
    QLabel* scoreLabel = nullptr;
    QLabel* explanationLabel = nullptr;
    QPushButton* autoButton = nullptr;
    QPushButton* autoAllButton = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* resetAllButton = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QProgressBar* progressBar = nullptr;

    // The next show starts afresh: set by construction and by the owners when
    // the photos change or an alignment is undone.
    bool firstShow = true;
    // Set when an automatic pin search failed; cleared at each show.
    bool autoPinsFailed = false;
    // Set when an automatic pin search finished (either way) during the
    // current opening; cleared at each show.
    bool autoPinsFinished = false;
    int prevBaseIndex = 0;
    int prevToAlignIndex = -1;
    QIcon pinsSetIcon;
    QIcon pinsNotSetIcon;
    QColor pinColors[4];
    alignmentWorker* worker = nullptr;
    QPointer<QThread> workerThread;

public slots:
    void methodChanged(int i, bool repaint = true);
    void autoCropChanged();
    void baseSelectionChanged(bool onShow = false);
    void toAlignSelectionChanged();
    void reset();
    void resetAll();
    void autoPins();
    void doAlignment();
    void doAlignmentFinished();
    void autoPinsFinishedSlot();
    void centerToggled();
    void pinMoved(int n, QPointF pos);
    void redrawView();
    void incProgressSlot(int inc);
    void calculateScore();
    void previewModeChange(bool redraw = true);
    // Refused while a worker runs, so Escape cannot leave a run behind.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRect availableArea() const;
    int centreMode() const;
    int currentBaseIndex() const;
    void setViewPins();
    void setRowIcon(int row, bool set);
    bool confirm(const QString& text);
    bool readPhoto(int index, pyramid_t* pyramid);
    void startWorker(alignmentWorker* w, bool apply);
    void finishWorker();
    void leaveKeyboardModes();
    void processPendingEvents();

    bool showing = false;
};
