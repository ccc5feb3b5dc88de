// What the RAW and FITS load-options dialogs have in common.
#include "loading/loaddialogparts.h"

#include "app/globals.h"
#include "app/icons.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/tonemap/tmtables.h"
#include "widgets/screens.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

// Returns the global options when they exist. Otherwise it returns one static fallback record,
// created on first use and reused afterwards, so callers never get null.
programOptionsSettings* loadDialogSettings()
{
    if (globalOptions)
        return globalOptions;
    static std::unique_ptr<programOptionsSettings> fallback;
    if (!fallback)
        fallback = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
    return fallback.get();
}

QRect loadDialogScreenArea(QWidget* widget)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // An index outside the screen list, a negative one included, falls back to the primary screen.
    // With no screen at all, the area is 800 x 600.
    const int index = screenIndexOfWidget(widget);
    QScreen* screen = index >= 0 && index < screens.size() ? screens.at(index) : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

int loadPreviewLevelCount(int width, int height, double ratio)
{
    int longer = std::max(width, height);
    const double limit = 300.0 * ratio;
    int k = 0;
    do {
        longer /= 2;
        ++k;
    } while (longer > limit);
    return std::min(k, 16);
}

QPushButton* makeFlipButton(QWidget* dialog, double scale, int labelHeight, const char* icon, const QString& tip)
{
    auto* b = new QPushButton(dialog);
    b->setIcon(makeIcon(QLatin1String(icon)));
    b->setToolTip(tip);
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    // No padding, or the icon would not fit.
    b->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));
    // The width scales with the UI, and the height matches the label beside the button. At scale
    // 1.5 the button is 25 pixels wide and the icon 15.
    b->setFixedSize(int(17 * scale), labelHeight);
    b->setIconSize(QSize(int(10.2 * scale), int(0.6 * labelHeight)));
    return b;
}

QWidget* makeWhiteBalanceSampleRow(QWidget* group, double scale, const QString& label, const QString& tip,
                                   QPushButton** eyedropper, colorSample** swatch, QPushButton** reset)
{
    auto* row = new QWidget(group);
    // Only the row itself is transparent: its buttons keep their look.
    row->setObjectName("sampleRow");
    row->setStyleSheet(QStringLiteral("QWidget#sampleRow { background: transparent; }"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    // The row height comes from a default spin box's size hint, so the picker, the swatch and the
    // reset button line up with the sliders' spin boxes.
    const int rowHeight = QDoubleSpinBox().sizeHint().height();
    auto* picker = new QPushButton(row);
    picker->setCheckable(true);
    picker->setIcon(makeIcon(QStringLiteral(":/resources/eyedropper.png")));
    picker->setToolTip(tip);
    // Adding 0.5 before truncating rounds the width; at scale 1.3 it gives 26, and the swatch is
    // int(26 x 1.6) = 41 wide.
    const int pickerWidth = int(20 * scale + 0.5);
    picker->setFixedSize(pickerWidth, rowHeight);
    auto* sample = new colorSample();
    sample->setParent(row);
    sample->setProperty("myFrame", true);
    sample->setFixedSize(int(pickerWidth * 1.6), rowHeight);
    sample->setColors(Qt::white, Qt::black, false);
    auto* resetButton = new QPushButton(row);
    resetButton->setIcon(makeIcon(QStringLiteral(":/resources/default_m.png")));
    resetButton->setFixedSize(int(17 * scale + 0.5), rowHeight);
    layout->addWidget(new QLabel(label, row));
    layout->addStretch(1);
    layout->addWidget(picker);
    layout->addWidget(sample);
    layout->addWidget(resetButton);
    *eyedropper = picker;
    *swatch = sample;
    *reset = resetButton;
    return row;
}

QVBoxLayout* makePreviewColumn(rawLoadWorkspace* workspace, zoomWidget* zoom)
{
    auto* column = new QVBoxLayout();
    column->addWidget(workspace, 1);
    auto* zoomRow = new QHBoxLayout();
    zoomRow->addStretch(1);
    zoomRow->addWidget(zoom);
    column->addLayout(zoomRow);
    return column;
}

void setLoadDialogLayout(QWidget* dialog, double scale, QLayout* columns, QLayout* bottom)
{
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(int(8 * scale), int(8 * scale), int(8 * scale), int(8 * scale));
    layout->addLayout(columns, 1);
    layout->addLayout(bottom);
}

void showPhotoExposure(QLabel* exposure, QLabel* iso, QLabel* aperture, const exifInfo_t& info)
{
    exposure->setText(exposureTimeText(info.exposureTimeNum, int32_t(info.exposureTimeDen), info.exposureTime));
    iso->setText(QStringLiteral("ISO %1").arg(info.iso));
    aperture->setText(QStringLiteral("F %1").arg(QString::number(info.fNumber, 'f', 1)));
}

void showPreviewHistograms(histogramTool* tool, double* const histograms[4])
{
    histogramToolArea* a = tool->area;
    for (int k = 0; k < 4; ++k)
        a->histograms[k] = histograms[k];
    // The four arrays are read as 2048 bins each, matching the size that allocPreviewHistograms
    // and clearPreviewHistograms use.
    a->binCount = 2048;
    a->doubleBins = true;
    // The histograms are rebuilt and redrawn only once the area has a width, that is, after it has
    // been laid out.
    if (a->width() > 0) {
        a->updateHistograms();
        a->renderHistogram();
        a->update();
    }
}

void clearPreviewHistograms(double* const histograms[4])
{
    // Null arrays are skipped, so a failed allocation leaves no bins to clear.
    for (int k = 0; k < 4; ++k)
        if (histograms[k])
            std::memset(histograms[k], 0, 2048 * sizeof(double));
}

void sizePreviewArea(rawLoadWorkspace* workspace, const QRect& available, double s)
{
    // A screen smaller than 1024 x 800 scaled units gets the compact 500 x 380 minimum. At scale
    // 1, a 1366 x 768 screen is compact because 800 is greater than 768.
    if (1024 * s > available.width() || 800 * s > available.height())
        workspace->setMinimumSize(int(500 * s), int(380 * s));
    else
        workspace->setMinimumSize(int(700 * s), int(450 * s));
}

void beginPreviewWait(QWidget* dialog, rawLoadWorkspace* workspace)
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
    workspace->busySpinner->show();
    workspace->centreSpinner();
    dialog->setEnabled(false);
}

void endPreviewThread(QThread*& thread)
{
    // The pointer is cleared before quit and wait, so a repeated call sees null and does nothing.
    // The wait blocks until the thread's event loop has ended.
    if (QThread* t = thread) {
        thread = nullptr;
        t->quit();
        t->wait();
    }
}

void showFinishedPreview(QWidget* dialog, rawLoadWorkspace* workspace, zoomWidget* zoom, pyramid_t* buffer,
                         QPushButton* okButton, bool onShow)
{
    // Level 0 was written by the worker, and buildPyramid derives the smaller levels before the
    // image is shown.
    buildPyramid(buffer, 0);
    workspace->setImage(buffer);
    rawLoadArea* area = workspace->area;
    // Zoom-to-fit happens only for the first preview; imageShown is set afterwards, so later
    // previews keep the user's zoom.
    if (!area->imageShown) {
        zoom->setFitScale(workspace->fitScale());
        zoom->setFit();
    }
    area->imageShown = true;
    area->render(true);
    area->repaint();
    workspace->storeScrollPosition();

    // These steps undo beginPreviewWait: the spinner is hidden, the override cursor is restored
    // and the dialog is enabled again.
    workspace->busySpinner->hide();
    QApplication::restoreOverrideCursor();
    dialog->setEnabled(true);
    if (onShow)
        okButton->setFocus(Qt::OtherFocusReason);
}

void showPreviewMessage(QWidget* parent, const QString& id, const QString& message)
{
    styledMessageBox box(parent, styledMessageBox::Warning, id, message, styledMessageBox::Ok);
    box.exec();
}

void sampleWhiteBalance(rawLoadArea* area, colorSample* swatch, double* temperature, double* tint)
{
    // The sample is taken at the area's current sample point. Its channels are on a 0–255 scale,
    // so they are divided by 255 for the swatch colour.
    const rgblDouble_t sample = area->sampleColor(area->samplePointX, area->samplePointY);
    swatch->setColors(QColor::fromRgbF(sample.r / 255.0, sample.g / 255.0, sample.b / 255.0), Qt::black, false);
    const double rgb[3] = { sample.r, sample.g, sample.b };
    estimateTemperature(rgb, temperature, tint);
}

void allocPreviewHistograms(double* histograms[4])
{
    // calloc zeroes the bins, and an allocation that fails leaves that entry null.
    for (int k = 0; k < 4; ++k)
        histograms[k] = static_cast<double*>(std::calloc(2048, sizeof(double)));
}

void freePreviewHistograms(double* histograms[4])
{
    for (int k = 0; k < 4; ++k) {
        // free accepts null, and each pointer is reset so a second call does no harm.
        std::free(histograms[k]);
        histograms[k] = nullptr;
    }
}
