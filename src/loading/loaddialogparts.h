// What the RAW and FITS load-options dialogs have in common: parts of their
// construction, of their live preview and of their upkeep. The templates
// fill the dialog's own members (the same names in both dialogs) and
// translate in the dialog's own context, as its tr() would.
#pragma once

#include "app/paths.h"
#include "core/pyramid.h"
#include "formats/exif.h"
#include "loading/calibframe.h"
#include "loading/rawloadworkspace.h"
#include "widgets/colorpicker.h"
#include "widgets/histogramtool.h"
#include "widgets/numberspinbox.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/zoomwidget.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QSignalBlocker>
#include <QThread>
#include <QVBoxLayout>

class programOptionsSettings;

// The settings record, or one with the defaults when the program has none
// (a dialog built outside the program).
programOptionsSettings* loadDialogSettings();

// The available area of the screen the widget is on (the primary screen's
// when it is on none).
QRect loadDialogScreenArea(QWidget* widget);

// Levels of a preview buffer: halvings of the longer side until it is at
// most 300 x ratio (at least one), at most 16.
int loadPreviewLevelCount(int width, int height, double ratio);

// The flip buttons, as low as the small metadata text.
QPushButton* makeFlipButton(QWidget* dialog, double scale, int labelHeight, const char* icon, const QString& tip);

// The row of the eyedropper, its colour swatch and the reset button, with its
// label; the parts are returned through the pointers.
QWidget* makeWhiteBalanceSampleRow(QWidget* group, double scale, const QString& label, const QString& tip,
                                   QPushButton** eyedropper, colorSample** swatch, QPushButton** reset);

// The preview column: the area and, under it on the right, the zoom control.
QVBoxLayout* makePreviewColumn(rawLoadWorkspace* workspace, zoomWidget* zoom);

// The dialog's layout: the columns over the bottom row.
void setLoadDialogLayout(QWidget* dialog, double scale, QLayout* columns, QLayout* bottom);

// The photo's exposure time, ISO and aperture into the three labels.
void showPhotoExposure(QLabel* exposure, QLabel* iso, QLabel* aperture, const exifInfo_t& info);

// The dialog's four 2048-bin histograms into its histogram tool.
void showPreviewHistograms(histogramTool* tool, double* const histograms[4]);

// All four histograms to zero (those allocated).
void clearPreviewHistograms(double* const histograms[4]);

// The preview area's least size: smaller on a screen below 1024 x 800 (scaled).
void sizePreviewArea(rawLoadWorkspace* workspace, const QRect& available, double scale);

// The busy cursor and spinner, the dialog disabled, while a preview is made.
void beginPreviewWait(QWidget* dialog, rawLoadWorkspace* workspace);

// A preview worker's thread has nothing left to do: it ends here, so the
// worker can be deleted on this thread.
void endPreviewThread(QThread*& thread);

// The finished preview into the area (fitted when it is the first), the
// busy state ended; the OK button takes the focus for the preview of showing.
void showFinishedPreview(QWidget* dialog, rawLoadWorkspace* workspace, zoomWidget* zoom, pyramid_t* buffer,
                         QPushButton* okButton, bool onShow);

// A worker's message as a warning the user can silence by its id.
void showPreviewMessage(QWidget* parent, const QString& id, const QString& message);

// The eyedropper's sample of the preview into the swatch and as temperature
// and tint.
void sampleWhiteBalance(rawLoadArea* area, colorSample* swatch, double* temperature, double* tint);

// The photo list, and the row of flip buttons with the photo's exposure,
// ISO and aperture; returns the row.
template <class Dialog>
QWidget* buildPhotoRow(Dialog* d, int maxColumn, int spacing)
{
    const double s = d->uiScaleFactor;
    d->otherImages = new QComboBox(d);
    d->otherImages->setProperty("strong", "true");

    d->exposureLabel = new QLabel(d);
    d->isoLabel = new QLabel(d);
    d->apertureLabel = new QLabel(d);
    for (QLabel* l : { d->exposureLabel, d->isoLabel, d->apertureLabel })
        l->setProperty("exifLabel", true);
    d->exposureLabel->ensurePolished();
    const int labelHeight = d->exposureLabel->sizeHint().height();
    d->flipHorizontal =
        makeFlipButton(d, s, labelHeight, ":/resources/flip_horizontal.png", Dialog::tr("Horizontal flip"));
    d->flipVertical = makeFlipButton(d, s, labelHeight, ":/resources/flip_vertical.png", Dialog::tr("Vertical flip"));
    auto* rowWidget = new QWidget(d);
    rowWidget->setMaximumWidth(maxColumn);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(d->flipHorizontal);
    row->addWidget(d->flipVertical);
    row->addStretch(1);
    row->addWidget(d->exposureLabel);
    row->addWidget(d->isoLabel);
    row->addWidget(d->apertureLabel);
    return rowWidget;
}

// The "White balance" group, empty.
template <class Dialog>
void buildWhiteBalanceGroup(Dialog* d, int maxColumn)
{
    d->whiteBalanceGroup = new QGroupBox(Dialog::tr("White balance"), d);
    d->whiteBalanceGroup->setMinimumWidth(int(290 * d->uiScaleFactor));
    d->whiteBalanceGroup->setMaximumWidth(maxColumn);
}

// The sample row and the Temperature and Tint sliders into the white-balance
// group, under first when there is one.
template <class Dialog>
void buildWhiteBalanceControls(Dialog* d, QWidget* first)
{
    QGroupBox* group = d->whiteBalanceGroup;
    d->sampleRow = makeWhiteBalanceSampleRow(
        group, d->uiScaleFactor, Dialog::tr("White balance (sample)") + ":",
        "<html>" +
            Dialog::tr("Use it to take a sample from the image. The point that should become neutral (gray) "
                       "should be selected. The temperature and tint settings will be automatically adjusted.") +
            "</html>",
        &d->eyedropper, &d->swatch, &d->colorReset);
    d->temperature = new slider(group, QString(), 6, 0, 3, 0.0, 2.0, 1.0, 0.001, "Temperature", 10);
    d->tint = new slider(group, QString(), 6, 0, 3, 0.0, 2.0, 1.0, 0.001, "Tint", 10);
    auto* layout = new QVBoxLayout(group);
    if (first)
        layout->addWidget(first);
    layout->addWidget(d->sampleRow);
    layout->addWidget(d->temperature);
    layout->addWidget(d->tint);
}

// The histogram, the row of Reset, Auto preview and Preview (returned), the
// preview area and its zoom control.
template <class Dialog>
QWidget* buildPreviewControls(Dialog* d, int maxColumn)
{
    d->histogram = new histogramTool(true);
    d->histogram->setParent(d);
    d->histogram->setMaximumWidth(maxColumn);

    d->resetButton = new QPushButton(Dialog::tr("Reset"), d);
    d->autoPreview = new QCheckBox(Dialog::tr("Auto preview"), d);
    d->previewButton = new QPushButton(Dialog::tr("Preview"), d);
    auto* rowWidget = new QWidget(d);
    rowWidget->setMaximumWidth(maxColumn);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(d->resetButton);
    row->addStretch(1);
    row->addWidget(d->autoPreview);
    row->addWidget(d->previewButton);

    d->workspace = new rawLoadWorkspace(d);
    d->zoom = new zoomWidget(Dialog::tr("Zoom") + ":", false, d);
    d->zoom->setMaximumWidth(int(350 * d->uiScaleFactor));
    d->workspace->zoomControl = d->zoom;
    return rowWidget;
}

// "OK" (bold) and "Cancel".
template <class Dialog>
void buildEndButtons(Dialog* d)
{
    d->okButton = new QPushButton("OK", d);
    d->okButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    makeAcceptDefault(d->okButton);
    d->cancelButton = new QPushButton(Dialog::tr("Cancel"), d);
}

// The wiring both dialogs have: photo list, white-balance sample, frames,
// preview, ending and the preview area.
template <class Dialog>
void connectSharedControls(Dialog* d)
{
    QObject::connect(d->otherImages, QOverload<int>::of(&QComboBox::currentIndexChanged), d,
                     &Dialog::otherImageSelected);
    QObject::connect(d->eyedropper, &QPushButton::clicked, d, &Dialog::sampleModeChangedSlot);
    QObject::connect(d->colorReset, &QPushButton::clicked, d, QOverload<>::of(&Dialog::colorAdjustResetSlot));
    QObject::connect(d->darkFrame.group, &QGroupBox::clicked, d, &Dialog::setDarkFrame);
    QObject::connect(d->flatFrame.group, &QGroupBox::clicked, d, &Dialog::setFlatFrame);
    for (calibFrame_t* f : { &d->darkFrame, &d->flatFrame }) {
        QObject::connect(f->path, &pathEdit::changed, d, QOverload<>::of(&Dialog::calibFramePathChanged));
        QObject::connect(f->make, &QPushButton::clicked, d, &Dialog::openCalibFarmeMaker);
    }
    QObject::connect(d->resetButton, &QPushButton::clicked, d, &Dialog::resetAll);
    QObject::connect(d->autoPreview, &QCheckBox::clicked, d, QOverload<>::of(&Dialog::previewOnceSlot));
    QObject::connect(d->previewButton, &QPushButton::clicked, d, QOverload<>::of(&Dialog::previewSlot));
    QObject::connect(d->okButton, &QPushButton::clicked, d, &Dialog::acceptLoad);
    QObject::connect(d->cancelButton, &QPushButton::clicked, d, &Dialog::rejectLoad);

    QObject::connect(d, &Dialog::eyedropperEnabled, d->workspace, &rawLoadWorkspace::enableEyedropper);
    QObject::connect(d->workspace, &rawLoadWorkspace::acquireSample, d, &Dialog::acquireSampleSlot);
    QObject::connect(d->workspace, &rawLoadWorkspace::clicked, d, QOverload<>::of(&Dialog::previewOnceSlot));
    QObject::connect(d->workspace, &rawLoadWorkspace::wheelChanged, d->zoom, &zoomWidget::incDecZoom);
    QObject::connect(d->zoom, &zoomWidget::zoomChanged, d->workspace, &rawLoadWorkspace::setScale);
}

// The photo list shows the waiting photos, the current one chosen, without
// signalling the choice.
template <class Dialog>
void fillPhotoList(Dialog* d)
{
    const QSignalBlocker block(d->otherImages);
    d->otherImages->clear();
    for (const QString& f : d->files)
        d->otherImages->addItem(getFileName(f));
    d->currentIndex = d->files.indexOf(d->currentPath);
    d->otherImages->setCurrentIndex(d->currentIndex);
}

// Frees the preview and frame buffers; the preview area must not draw the
// preview's pixels once they are gone.
template <class Dialog>
void freeDialogBuffers(Dialog* d)
{
    if (d->workspace) {
        d->workspace->redrawTimer->stop();
        initPyramid(&d->workspace->area->image, false);
        d->workspace->area->imageShown = false;
    }
    freePyramid(&d->previewBuffer);
    freePyramid(&d->darkFrameBuffer);
    freePyramid(&d->flatFrameBuffer);
}

// Runs the event loop until no preview is running.
template <class Dialog>
void waitForPreviewIdle(Dialog* d)
{
    while (d->isPreviewBusy() && d->worker) {
        QEventLoop loop;
        QObject::connect(d, &Dialog::previewIdle, &loop, &QEventLoop::quit);
        // The completion may already be queued; when this wait runs inside
        // the delivery of another queued call, a nested loop does not hand
        // over what was queued before it started, so take it here.
        QCoreApplication::sendPostedEvents(d, QEvent::MetaCall);
        if (!d->isPreviewBusy() || !d->worker)
            break;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

// The worker on a thread of its own, started; its end comes back to
// previewFinished.
template <class Dialog, class Worker>
void startPreviewThread(Dialog* d, Worker* worker)
{
    d->previewThread = new QThread();
    worker->moveToThread(d->previewThread);
    QObject::connect(d->previewThread, &QThread::started, worker, &Worker::doIt);
    QObject::connect(worker, &Worker::finished, d, &Dialog::previewFinished);
    QObject::connect(worker, &Worker::finished, d->previewThread, &QThread::quit);
    QObject::connect(d->previewThread, &QThread::finished, d->previewThread, &QObject::deleteLater);
    d->previewThread->start(QThread::InheritPriority);
}

// The eyedropper's temperature and tint into the sliders, the eyedropper
// off and a new preview with them.
template <class Dialog>
void applySampledWhiteBalance(Dialog* d, double temperature, double tint)
{
    {
        const QSignalBlocker b1(d->temperature), b2(d->tint);
        d->temperature->setValue(temperature);
        d->tint->setValue(tint);
    }
    d->eyedropper->setChecked(false);
    emit d->eyedropperEnabled(false, false);
    d->setUpdatesEnabled(true);
    d->previewSlot(false);
}

// The end of a preview's completion: a sample that could not be taken must
// not leave the dialog frozen.
template <class Dialog>
void endPreviewCompletion(Dialog* d)
{
    if (!d->isPreviewBusy() && !d->updatesEnabled())
        d->setUpdatesEnabled(true);
    emit d->previewIdle();
}

// Temperature and Tint back to neutral and a white swatch, without signals.
template <class Dialog>
void resetSampledWhiteBalance(Dialog* d)
{
    const QSignalBlocker b1(d->temperature), b2(d->tint);
    d->temperature->setValue(1.0);
    d->tint->setValue(1.0);
    d->swatch->setColors(Qt::white, Qt::black, false);
}

// Closing is refused while the preview still writes the buffers the frames
// and the preview use; otherwise the frames are dropped and the dialog
// rejected.
template <class Dialog>
void closeLoadDialog(Dialog* d, QCloseEvent* event)
{
    if (d->isPreviewBusy()) {
        event->ignore();
        return;
    }
    d->clearDarkFrame();
    d->clearFlatFrame();
    event->accept();
    d->QDialog::reject();
}

// The four 2048-bin histograms, zeroed (a failed one stays null).
void allocPreviewHistograms(double* histograms[4]);
void freePreviewHistograms(double* histograms[4]);

// The start of showing the dialog anew: empty histograms shown and the
// eyedropper's point back to the corner.
template <class Dialog>
void beginDialogShow(Dialog* d)
{
    clearPreviewHistograms(d->histograms);
    showPreviewHistograms(d->histogram, d->histograms);
    d->workspace->area->samplePointX = 0;
    d->workspace->area->samplePointY = 0;
}

// The end of showing the dialog anew: the automatic first preview, the
// preview area sized for the screen's available area and the focus on OK.
template <class Dialog>
void endDialogShow(Dialog* d, const QRect& available)
{
    if (d->autoPreview->isChecked() && !d->workspace->area->imageShown)
        d->previewSlot(true);
    sizePreviewArea(d->workspace, available, d->uiScaleFactor);
    d->adjustSize();
    d->okButton->setFocus();
}

// A preview may start: there is a photo and a buffer to decode into (none
// after a failed allocation), and no other preview runs; it is marked busy.
template <class Dialog>
bool claimPreview(Dialog* d)
{
    if (d->currentPath.isEmpty() || !d->previewBuffer.levels[0].data)
        return false;
    return d->previewBusy.exchange(1) == 0;
}

// Another photo chosen in the list ends the dialog with 100 + its index,
// the settings kept.
template <class Dialog>
void choosePhoto(Dialog* d, int index)
{
    if (index == d->currentIndex)
        return;
    d->storeSettings();
    d->done(index + 100);
}

// Cancelling: after the running preview, the frames dropped.
template <class Dialog>
void rejectLoadDialog(Dialog* d)
{
    waitForPreviewIdle(d);
    d->clearDarkFrame();
    d->clearFlatFrame();
    d->QDialog::reject();
}

// The warning for a frame (kind 0 dark, 1 flat) whose exposure does not
// match the light image, in the dialog's words.
template <class Dialog>
QString frameMismatchMessage(Dialog* d, int kind, const QString& lightImagePath, const exifInfo_t* lightInfo)
{
    const calibFrame_t* frame = kind == 0 ? &d->darkFrame : kind == 1 ? &d->flatFrame : nullptr;
    return calibFrameMismatchText(frame, Dialog::tr(CALIB_FRAME_MISMATCH_TEMPLATE), lightImagePath, lightInfo);
}

// The frames' browsing starts in the remembered folders, the photo's folder
// when none is remembered yet.
template <class Dialog>
void prepareFrameFolders(Dialog* d, QString& darkFolder, QString& flatFolder)
{
    if (darkFolder.isEmpty())
        darkFolder = getDirFromPath(d->currentPath);
    if (flatFolder.isEmpty())
        flatFolder = getDirFromPath(d->currentPath);
    d->darkFrame.path->browseStartFolder = darkFolder;
    d->flatFrame.path->browseStartFolder = flatFolder;
}

// The folders of the frames chosen, remembered.
template <class Dialog>
void rememberFrameFolders(Dialog* d, QString& darkFolder, QString& flatFolder)
{
    if (!calibFramePath(&d->darkFrame).isEmpty())
        darkFolder = getDirFromPath(calibFramePath(&d->darkFrame));
    if (!calibFramePath(&d->flatFrame).isEmpty())
        flatFolder = getDirFromPath(calibFramePath(&d->flatFrame));
}

// A preview's completion: the dialog no longer busy and, when a worker ran,
// its thread ended, its preview shown and its message shown as a warning
// (silenced by messageId) unless the dialog is closing; false without a worker.
template <class Dialog>
bool takeFinishedPreview(Dialog* d, bool closing, const QString& messageId)
{
    d->previewBusy.store(0);
    if (!d->worker)
        return false;
    endPreviewThread(d->previewThread);
    showFinishedPreview(d, d->workspace, d->zoom, &d->previewBuffer, d->okButton, d->worker->onShow);
    if (!d->worker->message.isEmpty() && !closing)
        showPreviewMessage(d->parentWindow, messageId, d->worker->message);
    return true;
}
