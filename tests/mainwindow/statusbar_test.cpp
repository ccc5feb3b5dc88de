// The status bar's places and sizes and the progress display.
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTimer>

#include "core/project.h"
#include "mainwindow/progressbar.h"
#include "mainwindow/statusmessages.h"
#include "mainwindow/window_fixture.h"
#include "widgets/zoomwidget.h"

namespace {

// The widgets of a layout and its nested layouts in their order (the size
// grip of the status bar left out).
void collect(QLayout* layout, QList<QWidget*>* out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() && !qobject_cast<QSizeGrip*>(item->widget()))
            out->append(item->widget());
        else if (item->layout())
            collect(item->layout(), out);
    }
}

} // namespace

TEST_F(MainWindowTest, StatusBarPlacesInOrder)
{
    mainWindow* w = makeWindow();
    QStatusBar* bar = w->statusBar();
    // The bar is pinned to 27 pixels: height, minimum and maximum all match, so its contents
    // cannot make it taller.
    EXPECT_EQ(bar->height(), 27);
    EXPECT_EQ(bar->minimumHeight(), 27);
    EXPECT_EQ(bar->maximumHeight(), 27);
    QList<QWidget*> placed;
    collect(bar->layout(), &placed);
    // The layout holds eighteen slots: ten widgets and eight two-space spacer labels between the
    // groups. This assert stops the test early, so the placed.at(i) calls below never index past
    // the list.
    ASSERT_EQ(placed.size(), 18);
    // Both colour-profile buttons sit in one shared container, so the container, not either
    // button, fills a single slot in the status bar layout.
    QWidget* colours = w->photoSpaceButton->parentWidget();
    const struct {
        QWidget* widget;
        const char* text;
    } order[18] = {
        {w->zoom, nullptr},           {nullptr, "  "},          {colours, nullptr},
        {nullptr, "  "},              {w->sampleLabel, "[R:000%, G:000%, B:000%]"},
        {nullptr, "  "},              {w->photoCountCaption, "Photos:"},
        {w->photoCountLabel, "0"},    {nullptr, "  "},          {w->imageSizeCaption, "Dimensions:"},
        {w->imageSizeLabel, "0x0"},   {nullptr, "  "},          {w->panoramaIndicator, nullptr},
        {nullptr, "  "},              {w->statusMessageItem, nullptr},
        {nullptr, "  "},              {w->progressBar, nullptr}, {w->breakButton, nullptr},
    };
    // Rows with a null widget are spacer labels and are matched by text only. Rows with both a
    // widget and a text check the widget's identity and its label text. The streamed index names
    // the slot that failed.
    for (int i = 0; i < 18; ++i) {
        if (order[i].widget) {
            EXPECT_EQ(placed.at(i), order[i].widget) << i;
        }
        if (order[i].text) {
            EXPECT_EQ(qobject_cast<QLabel*>(placed.at(i))->text(), order[i].text) << i;
        }
    }
    // Inside the container the two buttons sit one pixel apart, with the photo-space button first.
    EXPECT_EQ(colours->layout()->spacing(), 1);
    EXPECT_EQ(colours->layout()->itemAt(0)->widget(), w->photoSpaceButton);
    EXPECT_EQ(colours->layout()->itemAt(1)->widget(), w->monitorProfileButton);

    // Sizes at scale 1.0.
    EXPECT_EQ(w->photoSpaceButton->minimumWidth(), 24);
    EXPECT_EQ(w->photoSpaceButton->maximumWidth(), 24);
    EXPECT_EQ(w->monitorProfileButton->maximumWidth(), 24);
    EXPECT_EQ(w->photoSpaceButton->focusPolicy(), Qt::NoFocus);
    EXPECT_GE(w->progressBar->minimumWidth(), 50);
    EXPECT_EQ(w->progressBar->maximum(), 100);
    EXPECT_EQ(w->statusMessageItem->minimumWidth(), 120);
    EXPECT_EQ(w->panoramaIndicator->size(), QSize(15, 15));
    EXPECT_EQ(w->panoramaIndicator->maximumSize(), QSize(15, 15));
    EXPECT_TRUE(w->panoramaIndicator->isHidden());
    EXPECT_FALSE(w->panoramaIndicator->isEnabled());
    EXPECT_EQ(w->panoramaIndicator->toolTip(), "Panorama mode");
    EXPECT_TRUE(w->progressBar->isHidden());
    EXPECT_TRUE(w->breakButton->isHidden());
    EXPECT_EQ(w->breakButton->text(), "Break");
    EXPECT_EQ(w->breakButton->focusPolicy(), Qt::NoFocus);
    // The width hint of 5000 is far wider than the bar is ever drawn, while the height hint must
    // equal that of a default-constructed QProgressBar.
    EXPECT_EQ(w->progressBar->sizeHint().width(), 5000);
    EXPECT_EQ(w->progressBar->sizeHint().height(), QProgressBar().sizeHint().height());
    // Progress is polled every 250 ms, and only while an operation runs. No operation has started
    // yet, so the timer is idle.
    EXPECT_EQ(w->progressTimer->interval(), 250);
    EXPECT_FALSE(w->progressTimer->isActive());

    // The status message item lists warnings and errors of any box.
    styledMessageBox box(w, styledMessageBox::Warning, "Careful.", styledMessageBox::Ok);
    // Running a Warning box is enough to set the compact item's text and add one entry to the
    // list.
    box.exec();
    EXPECT_EQ(w->statusMessageItem->text(), "Careful.");
    EXPECT_EQ(w->messageList->messageCount(), 1);
    // The list starts hidden; one toggle reveals it.
    w->toggleShowMessages();
    EXPECT_FALSE(w->messageList->isHidden());
}

TEST_F(MainWindowTest, SampleReadout)
{
    mainWindow* w = makeWindow();
    // The l field is set, but only r, g and b appear in the label.
    rgblDouble_t v;
    v.r = 0.5;
    v.g = 0.0612;
    v.b = 1.0;
    v.l = 0.4;
    // Each channel is shown as a percentage with one decimal, padded to three integer digits. For
    // example, 0.5 becomes 050.0% and 0.0612 (6.12%) becomes 006.1%.
    w->showSampleValues(true, v, v);
    EXPECT_EQ(w->sampleLabel->text(), "[R:050.0%, G:006.1%, B:100.0%]");
    v.b = 1.5;
    // A single channel above 1.0 (here b = 1.5) turns the whole readout to zeros, not only that
    // channel.
    w->showSampleValues(true, v, v);
    EXPECT_EQ(w->sampleLabel->text(), "[R:000.0%, G:000.0%, B:000.0%]");
    v.b = 0.2;
    // A false first argument shows zeros whatever the values are.
    w->showSampleValues(false, v, v);
    EXPECT_EQ(w->sampleLabel->text(), "[R:000.0%, G:000.0%, B:000.0%]");
    // Truncated to tenths of a percent, not rounded; the no-sample value reads zero.
    v.r = 0.12399;
    // 0.12399 is 12.399%, shown as 012.3%, so the value is cut, not rounded up to 012.4%.
    w->showSampleValues(true, v, v);
    EXPECT_EQ(w->sampleLabel->text(), "[R:012.3%, G:006.1%, B:020.0%]");
    // A default-constructed rgblDouble_t must read as all zeros.
    w->showSampleValues(true, rgblDouble_t(), rgblDouble_t());
    EXPECT_EQ(w->sampleLabel->text(), "[R:000.0%, G:000.0%, B:000.0%]");
}

TEST_F(MainWindowTest, ProgressDisplay)
{
    mainWindow* w = makeWindow();

    // A total of 0 counts as 1; the bar shows min(100, current x 100 / max).
    const struct {
        uint64_t max;
        uint64_t current;
        int shown;
    } ticks[] = {{0, 0, 0}, {0, 1, 100}, {1000, 999, 99}, {1000, 5000, 100}, {3, 1, 33},
                 {uint64_t(1) << 40, uint64_t(1) << 39, 50}};
    // Each row starts a fresh operation. startProgress resets the current count to 0, stores a
    // total of 0 as 1, shows the bar with its text and starts the timer.
    for (const auto& t : ticks) {
        w->startProgress(t.max, false);
        EXPECT_EQ(progressMax.load(), t.max == 0 ? 1u : t.max);
        EXPECT_EQ(progressCurrent.load(), 0u);
        EXPECT_FALSE(w->progressBar->isHidden());
        EXPECT_EQ(w->progressBar->value(), 0);
        EXPECT_TRUE(w->progressBar->isTextVisible());
        EXPECT_TRUE(w->progressTimer->isActive());
        progressCurrent.fetch_add(t.current);
        w->updateProgress();
        // Worked cases: max 0 becomes 1, so current 1 gives 1×100/1 = 100. For 3 and 1, integer
        // division gives 33. For 1000 and 5000, 500 is capped at 100. For 2^40 and 2^39, the
        // product 2^39×100 only fits in 64 bits and gives 50.
        EXPECT_EQ(w->progressBar->value(), t.shown) << t.max << " " << t.current;
    }

    // Break shows only when asked for, outside automatic and batch runs.
    const struct {
        bool useBreak;
        bool autoRun;
        bool batchRun;
        bool shown;
    } breaks[] = {{true, false, false, true},
                  {false, false, false, false},
                  {true, true, false, false},
                  {true, false, true, false}};
    // Break appears only when useBreak is set and neither commandLineParams.autoProcess nor
    // project->batchActive is on.
    for (const auto& b : breaks) {
        commandLineParams.autoProcess = b.autoRun;
        w->project->batchActive = b.batchRun;
        w->startProgress(10, b.useBreak);
        EXPECT_EQ(!w->breakButton->isHidden(), b.shown) << b.useBreak << b.autoRun << b.batchRun;
        w->finishProgress();
    }
    // Both globals go back to interactive mode so the steps below and later tests are not
    // affected.
    commandLineParams.autoProcess = false;
    w->project->batchActive = false;

    // Break: logged once, the flag set, the button disabled until the end.
    w->startProgress(10, true);
    // The log is emptied so that only entries from the click are compared.
    log.clear();
    w->breakButton->click();
    EXPECT_EQ(log, QStringList({"requestBreak"}));
    EXPECT_EQ(breakRequested.load(), 1);
    EXPECT_FALSE(w->breakButton->isEnabled());
    // The current count is set to 7 to show that finishProgress zeroes it, while the total stays
    // at the last value, 10.
    progressCurrent.store(7);
    w->finishProgress();
    EXPECT_FALSE(w->progressTimer->isActive());
    EXPECT_TRUE(w->progressBar->isHidden());
    EXPECT_TRUE(w->breakButton->isHidden());
    EXPECT_TRUE(w->breakButton->isEnabled());
    // finishProgress clears the break request as well as the bar's value and text.
    EXPECT_EQ(breakRequested.load(), 0);
    EXPECT_EQ(w->progressBar->value(), 0);
    EXPECT_FALSE(w->progressBar->isTextVisible());
    EXPECT_EQ(progressCurrent.load(), 0u);
    EXPECT_EQ(progressMax.load(), 10u);
    // The next operation shows Break enabled again.
    w->startProgress(5, true);
    EXPECT_FALSE(w->breakButton->isHidden());
    EXPECT_TRUE(w->breakButton->isEnabled());
    w->finishProgress();
}

// Events (other than user input) are processed on one tick in four: a
// queued call posted before each tick runs on every fourth tick only.
TEST_F(MainWindowTest, ProgressTicksProcessEventsEveryFourth)
{
    mainWindow* w = makeWindow();
    w->startProgress(100, false);
    // The timer is stopped so that only the explicit updateProgress calls below count as ticks.
    w->progressTimer->stop();
    QList<bool> ran;
    for (int i = 0; i < 12; ++i) {
        bool done = false;
        // A zero-delay call is queued before each tick. If that tick processes events, done is
        // already true when it is read back.
        QTimer::singleShot(0, w, [&done]() { done = true; });
        w->updateProgress();
        ran.append(done);
        // Any call still pending runs here, while this iteration's done is still alive, so it
        // cannot count toward a later tick.
        QCoreApplication::processEvents();
    }
    // The counter is process-wide; whatever it stood at, the ticks that ran
    // the queued call are exactly four apart.
    QList<int> at;
    for (int i = 0; i < ran.size(); ++i) {
        if (ran.at(i))
            at.append(i);
    }
    // Twelve ticks with a period of four always give exactly three hits, whatever the phase, for
    // example 0, 4, 8 or 3, 7, 11.
    ASSERT_EQ(at.size(), 3);
    EXPECT_EQ(at.at(1) - at.at(0), 4);
    EXPECT_EQ(at.at(2) - at.at(1), 4);
    w->finishProgress();
}
