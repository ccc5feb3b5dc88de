// The status bar (zoom, colour-management buttons, sampled value, photo
// count, image size, panorama mark, latest message, progress) and the
// progress display every long operation of the window uses.
#include "mainwindow/mainwindow.h"

#include <cmath>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "core/project.h"
#include "mainwindow/progressbar.h"
#include "mainwindow/statusmessages.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

namespace {

// Ticks of the progress timer over the program's life: events are
// processed on the first and then on every fourth.
int progressTicks = 0;

} // namespace

// Every widget the progress and sample methods use is made here; startProgress, updateProgress,
// finishProgress, requestBreak and showSampleValues dereference them without null checks, so this
// must run first.
void mainWindow::createStatusBar()
{
    const double s = uiScale();
    progressTimer = new QTimer(this);
    progressTimer->setObjectName(QStringLiteral("progressTimer"));
    // Each 250 ms tick runs updateProgress, which only reads the shared counters; nothing else
    // moves the bar.
    progressTimer->setInterval(250);
    connect(progressTimer, &QTimer::timeout, this, &mainWindow::updateProgress);

    progressBar = new myProgressBar();
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setMaximum(100);
    progressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    progressBar->setMinimumWidth(int(50 * s));
    progressBar->hide();

    breakButton = new QPushButton(tr("Break"));
    breakButton->setObjectName(QStringLiteral("breakButton"));
    breakButton->setFocusPolicy(Qt::NoFocus);
    breakButton->hide();

    zoom = new zoomWidget(QStringLiteral(" ") + tr("Zoom") + QStringLiteral(":"), true);
    zoom->setObjectName(QStringLiteral("zoom"));

    auto colourButton = [s](const char* name, const char* icon) {
        auto* b = new QPushButton(makeIcon(QLatin1String(icon)), QString());
        b->setObjectName(QLatin1String(name));
        // Adding 0.5 before truncation rounds to the nearest pixel: at scale 1.3, 24 * 1.3 + 0.5 =
        // 31.7 gives 31, where the other sizes here simply truncate.
        b->setFixedWidth(int(24 * s + 0.5));
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    photoSpaceButton = colourButton("photoSpaceButton", ":/resources/cm_photo.png");
    monitorProfileButton = colourButton("monitorProfileButton", ":/resources/cm_monitor.png");

    sampleLabel = new QLabel(QStringLiteral("[R:000%, G:000%, B:000%]"));
    sampleLabel->setObjectName(QStringLiteral("sampleLabel"));
    photoCountCaption = new QLabel(tr("Photos") + QStringLiteral(":"));
    photoCountCaption->setObjectName(QStringLiteral("photoCountCaption"));
    photoCountLabel = new QLabel(QStringLiteral("0"));
    photoCountLabel->setObjectName(QStringLiteral("photoCountLabel"));
    imageSizeCaption = new QLabel(tr("Dimensions") + QStringLiteral(":"));
    imageSizeCaption->setObjectName(QStringLiteral("imageSizeCaption"));
    imageSizeLabel = new QLabel(QStringLiteral("0x0"));
    imageSizeLabel->setObjectName(QStringLiteral("imageSizeLabel"));

    // Truncated: 15 pixels at scale 1, 31 at scale 2.
    const int mark = int(15.6 * s);
    panoramaIndicator = new QLabel();
    panoramaIndicator->setObjectName(QStringLiteral("panoramaIndicator"));
    // The icon is taken in its Disabled mode and the label is disabled too, so the mark shows
    // greyed while it is visible.
    panoramaIndicator->setPixmap(makeIcon(QStringLiteral(":/resources/panorama.png")).pixmap(mark, mark, QIcon::Disabled));
    panoramaIndicator->setEnabled(false);
    panoramaIndicator->hide();
    panoramaIndicator->setFixedSize(mark, mark);
    panoramaIndicator->setScaledContents(true);
    panoramaIndicator->setToolTip(tr("Panorama mode"));

    auto* colourButtons = new QWidget();
    colourButtons->setObjectName(QStringLiteral("colourButtons"));
    auto* colourLayout = new QHBoxLayout(colourButtons);
    colourLayout->setContentsMargins(0, 0, 0, 0);
    colourLayout->setSpacing(1);
    colourLayout->addWidget(photoSpaceButton);
    colourLayout->addWidget(monitorProfileButton);

    // Seven two-space labels serve as the gaps between the groups in the order below.
    QLabel* spacers[7];
    for (QLabel*& spacer : spacers)
        spacer = new QLabel(QStringLiteral("  "));
    statusMessageItem = new statusMessage();
    statusMessageItem->setObjectName(QStringLiteral("statusMessageItem"));
    statusMessageItem->setMinimumWidth(int(120 * s));
    connect(statusMessageItem, &statusMessage::clicked, this, &mainWindow::toggleShowMessages);

    QStatusBar* bar = statusBar();
    bar->setFixedHeight(int(27 * s));
    // Left to right as listed; all 18 are added with stretch 0, and the progress bar's Expanding
    // policy lets it take the spare width.
    QWidget* order[18] = {zoom,         spacers[0],       colourButtons,  spacers[1],     sampleLabel,
                          spacers[2],   photoCountCaption, photoCountLabel, spacers[3],   imageSizeCaption,
                          imageSizeLabel, spacers[4],     panoramaIndicator, spacers[5], statusMessageItem,
                          spacers[6],   progressBar,      breakButton};
    for (QWidget* w : order)
        bar->addWidget(w, 0);
}

void mainWindow::startProgress(uint64_t max, bool useBreak)
{
    progressBar->setValue(0);
    progressBar->show();
    const bool batchRun = project && project->batchActive;
    // The Break button is never shown in automatic or batch runs, even when the caller asks for
    // it.
    breakButton->setVisible(useBreak && !commandLineParams.autoProcess && !batchRun);
    // The progress bar asks for all the room there is: the button keeps its
    // whole text (the style sheet's smaller minimum would let it shrink).
    breakButton->ensurePolished();
    breakButton->setMinimumWidth(breakButton->sizeHint().width());
    progressCurrent.exchange(0);
    // A maximum of 0 is stored as 1, so the percent division cannot divide by zero; a zero-step
    // operation then shows 0% until it finishes.
    progressMax.exchange(max == 0 ? 1 : max);
    progressBar->setTextVisible(true);
    progressTimer->start();
}

void mainWindow::updateProgress()
{
    // Relaxed loads: only the two values are needed for a display, with no ordering against other
    // data.
    const uint64_t current = progressCurrent.load(std::memory_order_relaxed);
    uint64_t max = progressMax.load(std::memory_order_relaxed);
    // A zero stored into progressMax after startProgress is guarded here as well.
    if (max == 0)
        max = 1;
    // Example: 37 of 200 steps gives 3700 / 200 = 18%; a count past the maximum shows 100.
    const uint64_t percent = current * 100 / max;
    progressBar->setValue(int(percent > 100 ? 100 : percent));
    // True on ticks 0, 4, 8 and so on, about once a second at 250 ms; user input is excluded, so
    // this repaints the window without running clicks or key presses.
    if ((progressTicks & 3) == 0)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    ++progressTicks;
}

// Also clears a pending break and re-enables the button that requestBreak disabled, ready for the
// next operation.
void mainWindow::finishProgress()
{
    progressTimer->stop();
    progressBar->hide();
    breakButton->hide();
    breakButton->setEnabled(true);
    breakRequested.exchange(0);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressCurrent.exchange(0);
}

void mainWindow::requestBreak()
{
    logMessage("requestBreak");
    // Only the flag is set; the running operation must read breakRequested itself, and disabling
    // the button prevents a second request.
    breakRequested.exchange(1);
    breakButton->setEnabled(false);
}

void mainWindow::showSampleValues(bool inImg, rgblDouble_t rgb, rgblDouble_t)
{
    // Tenths of a percent, truncated.
    const auto tenths = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e6 ? int(v * 1000.0) : -1; };
    // Example: 0.4567 gives 456, shown as 045.6%; NaN, infinity or magnitudes of 1e6 and above
    // give -1.
    const int R = tenths(rgb.r), G = tenths(rgb.g), B = tenths(rgb.b);
    // Only 0..1000 (0% to 100.0%) is printed; negative or over-range channels show the zero
    // placeholder.
    const auto unit = [](int v) { return v >= 0 && v <= 1000; };
    if (inImg && unit(R) && unit(G) && unit(B))
        sampleLabel->setText(
            QString::asprintf("[R:%05.1lf%%, G:%05.1lf%%, B:%05.1lf%%]", R * 0.1, G * 0.1, B * 0.1));
    else
        sampleLabel->setText(QStringLiteral("[R:000.0%, G:000.0%, B:000.0%]"));
}

void mainWindow::updateImageInfo()
{
    callForTests(QStringLiteral("updateImageInfo"));
    if (!project)
        return;
    photoCountLabel->setText(QStringLiteral("%1").arg(project->photos.size()));
    // Computed in double so large sizes do not overflow int; 6000 x 4000 shows "6000x4000 [24.0
    // MPix]".
    const double megapixels = double(project->width) * double(project->height) / 1e6;
    imageSizeLabel->setText(QStringLiteral("%1x%2 [%3 MPix]")
                                .arg(project->width)
                                .arg(project->height)
                                .arg(megapixels, 0, 'f', 1));
}
