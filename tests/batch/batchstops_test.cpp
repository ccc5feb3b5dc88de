// What stops or refuses a run: a missing "Custom" folder, a full
// destination, the user's Break, and the shut-down at the end of a run.
#include "batch/batch_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "batch/listcontainer.h"
#include "hdr/ui/generatehdr.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"

namespace {

class BatchStopsTest : public BatchTest {
protected:
    int shutdowns = 0;
    void setShutDown(bool result)
    {
        setShutDownHookForTests([this, result] {
            ++shutdowns;
            return result;
        });
    }
};

TEST(BatchFreeSpace, MegabytesUpToOneGigabyte)
{
    EXPECT_EQ(batch::freeSpaceText(1024.0), "1024.0 MB");
    EXPECT_EQ(batch::freeSpaceText(1025.0), "1.0 GB");
    EXPECT_EQ(batch::freeSpaceText(31.0), "31.0 MB");
    EXPECT_EQ(batch::freeSpaceText(123289.6), "120.4 GB");
}

TEST(BatchSeries, SuffixOfAnEntry)
{
    EXPECT_EQ(batch::seriesSuffix("Soft *"), "-Soft");
    EXPECT_EQ(batch::seriesSuffix("G/B"), "-G_B");
    EXPECT_EQ(batch::seriesSuffix("a\\b *x"), "-a_b *x");
}

TEST_F(BatchStopsTest, AMissingCustomFolderRefusesTheRun)
{
    dlg->show();
    dlg->addToLog(1, "earlier run");
    const QStringList a = bracketOf(files.filePath("in"), "a");
    batchTaskItemSettings_t s;
    dlg->addTasksFinishedSingleLoaded(a, "t", s, QString(), QString());
    dlg->setControlsEnabled(true);
    dlg->saveToCustom->setChecked(true);
    dlg->saveToOptToggled();
    dlg->saveToEdit->lineEdit->setText(files.filePath("missing"));
    QApplication::setActiveWindow(dlg);
    dlg->runAll();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Error);
    EXPECT_EQ(boxes[0].text, "The user-defined output folder does not exist!");
    EXPECT_EQ(dlg->tabWidget->currentWidget(), dlg->optionsPage);
    EXPECT_EQ(dlg->focusWidget(), dlg->saveToEdit->lineEdit);
    EXPECT_EQ(dlg->logView->toPlainText(), "earlier run");
    EXPECT_TRUE(dlg->runAllButton->isEnabled());
    EXPECT_FALSE(window->project->batchActive);
}

// A number the options page refused on the way to a start button's click
// starts nothing: the field has the focus again with its text marked. A
// click after a number the field read starts the run, which its first
// check (the missing "Custom" folder) then refuses.
TEST_F(BatchStopsTest, AStartClickAfterARefusedNumberStartsNothing)
{
    dlg->show();
    const QStringList a = bracketOf(files.filePath("in"), "a");
    batchTaskItemSettings_t s;
    dlg->addTasksFinishedSingleLoaded(a, "t", s, QString(), QString());
    dlg->setControlsEnabled(true);
    dlg->taskList->selectItem(dlg->taskItems[0]->id);
    dlg->saveToCustom->setChecked(true);
    dlg->saveToOptToggled();
    dlg->saveToEdit->lineEdit->setText(files.filePath("missing"));
    QApplication::setActiveWindow(dlg);
    ASSERT_TRUE(waitFor([this]() { return dlg->isActiveWindow(); }));
    dlg->rawOtherGroup->setChecked(true);
    QDoubleSpinBox* field = dlg->rawBrightnessSlider->spinBox;
    for (QPushButton* start : {dlg->runAllButton, dlg->runSelectedButton}) {
        SCOPED_TRACE(start->text().toStdString());
        dlg->tabWidget->setCurrentWidget(dlg->optionsPage);
        boxes.clear();
        // A click on the shown value opens the field.
        dlg->rawBrightnessSlider->enterEditMode();
        QTest::keyClicks(field, "1.2.3");
        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(field->isVisible());
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(field->text(), "1.2.3");
        EXPECT_EQ(field->findChild<QLineEdit*>()->selectedText(), "1.2.3");
        EXPECT_FALSE(window->project->batchActive);

        field->selectAll();
        QTest::keyClicks(field, "3");
        EXPECT_TRUE(field->isVisible());
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "The user-defined output folder does not exist!");
        EXPECT_DOUBLE_EQ(field->value(), 3.0);
    }
}

TEST_F(BatchStopsTest, AFullDestinationStopsBeforeTheTask)
{
    const QStringList a = bracketOf(files.filePath("in"), "a");
    double destination = 31.0;
    setDiskSpaceForTests([&](const QString& path, bool free) {
        if (!free)
            return 1e6;
        return QDir(path) == QDir(out) ? destination : 1024.0;
    });
    runList(writeList({{"t", a}}, out));
    EXPECT_EQ(levelOf("Not enough disk space, stopping"), 4);
    EXPECT_GE(logAt("Available disk space - scratchpad: 1024.0 MB, destination: 31.0 MB"), 0)
        << logTexts().join("\n").toStdString();
    EXPECT_LT(logAt("<h1>Done!</h1>"), 0);
    EXPECT_LT(logAt("Batch job stopped by the user."), 0);
    EXPECT_LT(logAt("HDR generation"), 0);
    EXPECT_FALSE(dlg->batchRunning);

    destination = 32.0;
    runList(writeList({{"t", a}}, out));
    EXPECT_LT(logAt("Not enough disk space"), 0);
    EXPECT_GE(logAt("<h1>Done!</h1>"), 0);
    EXPECT_TRUE(QFileInfo::exists(out + "/t.jpg"));
}

TEST_F(BatchStopsTest, BreakAfterTheRunningTask)
{
    const QStringList a = bracketOf(files.filePath("in"), "a");
    // Break is pressed while task 1 works; the question is answered as given.
    const auto pressBreakDuringTaskOne = [this] {
        auto* timer = new QTimer(dlg);
        QObject::connect(timer, &QTimer::timeout, [this, timer] {
            if (logAt("HDR generation") >= 0 && logAt("New task #2/2") < 0) {
                timer->stop();
                dlg->breakButton->click();
            }
        });
        timer->start(5);
    };
    answers[QString()] = styledMessageBox::No;
    pressBreakDuringTaskOne();
    runList(writeList({{"one", a}, {"two", a}}, out));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_LT(logAt("***Batch break requested***"), 0);
    EXPECT_GE(logAt("New task #2/2: two"), 0);
    EXPECT_GE(logAt("<h1>Done!</h1>"), 0);

    boxes.clear();
    answers[QString()] = styledMessageBox::Yes;
    pressBreakDuringTaskOne();
    runList(writeList({{"one", a}, {"two", a}}, out));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Confirmation);
    EXPECT_TRUE(boxes[0].text.startsWith("Batch job is running."));
    const int requested = logAt("***Batch break requested***");
    ASSERT_GE(requested, 0);
    EXPECT_EQ(dlg->logLines[requested].first, 3);
    const int done = logAt("Task completed successfully", requested);
    ASSERT_GE(done, 0) << logTexts().join("\n").toStdString();
    EXPECT_GE(logAt("Batch job stopped by the user.", done), 0);
    EXPECT_LT(logAt("New task #2/2"), 0);
    EXPECT_LT(logAt("<h1>Done!</h1>"), 0);
    EXPECT_GE(logAt("Tasks: 2, completed: 1, failed: 0, skipped: 0, not run: 1"), 0);
    EXPECT_FALSE(styledMessageBox::isUnattended());
}

// The Break button is clicked as a user does (through the window system,
// where a window blocked by a modal one loses the click) while the task's
// generate-HDR dialog is on screen: the question comes before the merge has
// handed on to tone mapping, Yes ends the run after the task, and the main
// window stays blocked all the while.
TEST_F(BatchStopsTest, BreakWhileTheGenerateHdrDialogIsShownIsHeard)
{
    const QStringList a = bracketOf(files.filePath("in"), "a");
    answers[QString()] = styledMessageBox::Yes;
    bool clicked = false;
    QWidget* modalWhileShown = nullptr;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        generateHDR* shown = window->generateHDRdialog;
        if (clicked || !shown || !shown->isVisible())
            return;
        clicked = true;
        modalWhileShown = QApplication::activeModalWidget();
        const QPoint at = dlg->breakButton->mapTo(dlg, dlg->breakButton->rect().center());
        QTest::mouseClick(dlg->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    });
    poll.start(5);
    runList(writeList({{"one", a}, {"two", a}}, out));
    poll.stop();
    ASSERT_TRUE(clicked);
    EXPECT_EQ(modalWhileShown, dlg);
    ASSERT_EQ(boxes.size(), 1u) << logTexts().join("\n").toStdString();
    EXPECT_TRUE(boxes[0].text.startsWith("Batch job is running."));
    const int requested = logAt("***Batch break requested***");
    ASSERT_GE(requested, 0);
    const int toneMapping = logAt("Tone mapping...");
    ASSERT_GE(toneMapping, 0);
    EXPECT_LT(requested, toneMapping);
    EXPECT_GE(logAt("Task completed successfully", requested), 0);
    EXPECT_GE(logAt("Batch job stopped by the user."), 0);
    EXPECT_LT(logAt("New task #2/2"), 0);
    EXPECT_GE(logAt("Tasks: 2, completed: 1, failed: 0, skipped: 0, not run: 1"), 0);
    EXPECT_TRUE(QFileInfo::exists(out + "/one.jpg"));
}

// Escape is pressed in the batch window (through the window system, to the
// control with the focus) while the first task merges: the window stays on
// screen with its Break button, the main window stays blocked and the run
// goes on to its end.
TEST_F(BatchStopsTest, EscapeDuringARunKeepsTheWindowAndItsBreak)
{
    const QStringList a = bracketOf(files.filePath("in"), "a");
    bool pressed = false;
    bool visibleAfter = false;
    bool breakReachable = false;
    QWidget* modalAfter = nullptr;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (pressed || logAt("HDR generation") < 0)
            return;
        pressed = true;
        QTest::keyClick(dlg->windowHandle(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        visibleAfter = dlg->isVisible();
        breakReachable = dlg->breakButton->isVisible() && dlg->breakButton->isEnabled()
                         && dlg->tabWidget->currentWidget() == dlg->logPage;
        modalAfter = QApplication::activeModalWidget();
    });
    poll.start(5);
    runList(writeList({{"one", a}, {"two", a}}, out));
    poll.stop();
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(visibleAfter);
    EXPECT_TRUE(breakReachable);
    EXPECT_EQ(modalAfter, dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_GE(logAt("<h1>Done!</h1>"), 0) << logTexts().join("\n").toStdString();
    EXPECT_GE(logAt("Tasks: 2, completed: 2, failed: 0, skipped: 0, not run: 0"), 0);
    // The run over, Escape closes the window as before.
    QTest::keyClick(dlg->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(BatchStopsTest, ShutDownAfterTheRunClosesDialogAndWindow)
{
    // Not confirmed: no run at all.
    setShutDown(true);
    dlg->show();
    dlg->addToLog(1, "kept");
    dlg->shutdownBox->setChecked(true);
    answers[QString()] = styledMessageBox::No;
    dlg->runAll();
    EXPECT_EQ(shutdowns, 0);
    EXPECT_EQ(dlg->logView->toPlainText(), "kept");
    dlg->shutdownBox->setChecked(false);
    dlg->close();

    // Confirmed, through the window's own command: an empty run still ends
    // with "Done!", the shut-down, the dialog's close and the window's.
    answers[QString()] = styledMessageBox::Yes;
    boxes.clear();
    window->startupCompleted = true;
    window->show();
    whenModal([this](QWidget*) {
        dlg->shutdownBox->setChecked(true);
        dlg->runAll();
    });
    window->showBatch();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_GE(logAt("<h1>Done!</h1>"), 0);
    EXPECT_GE(logAt("T = "), 0);
    EXPECT_TRUE(waitFor([this] { return !window->isVisible(); }, 10000));
    EXPECT_EQ(boxes.size(), 1u); // the shut-down question only
}

TEST_F(BatchStopsTest, AFailingShutDownIsLoggedAndTheWindowClosesAllTheSame)
{
    setShutDown(false);
    answers[QString()] = styledMessageBox::Yes;
    window->startupCompleted = true;
    window->show();
    whenModal([this](QWidget*) {
        dlg->shutdownBox->setChecked(true);
        dlg->runAll();
    });
    window->showBatch();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(levelOf("Failed to shutdown the system"), 4);
    EXPECT_TRUE(waitFor([this] { return !window->isVisible(); }, 10000));
}

} // namespace
