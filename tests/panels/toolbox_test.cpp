// The panel base: header variants and sizes, opening with the fading blur,
// the eye and padlock signals, the two tabs' opening rules in the window and
// the fold arrow.
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "mainwindow/docks.h"
#include "mainwindow/window_fixture.h"
#include "panels/postprocesspanels.h"
#include "panels/toolbox.h"
#include "panels/tonepanels.h"
#include "common/options_fixture.h"

namespace {

class ToolBoxTest : public globalOptionsTest {
protected:
    void SetUp() override
    {
        globalOptionsTest::SetUp();
        options->scaleDPI = 1.0;
        options->screenPixelRatio = 1.0;
    }
};

} // namespace

TEST_F(ToolBoxTest, HeaderVariantsAndSizes)
{
    struct variant_t {
        bool eye, lock, more;
        const char* titleProperty;
    };
    // The more-options button takes the padlock's place in the header style, so eye plus more maps
    // to the same title property as eye plus padlock, and more alone maps like padlock alone.
    const variant_t variants[] = {
        {false, false, false, "toolHeader"},
        {true, false, false, "toolHeaderWithVisibility"},
        {true, true, false, "toolHeaderWithVisibilityAndLock"},
        {true, false, true, "toolHeaderWithVisibilityAndLock"},
        {false, true, false, "toolHeaderWithLock"},
        {false, false, true, "toolHeaderWithLock"},
    };
    // Every variant is checked at two scales. At 1.2 the int() truncation shows: 20 * 1.2 = 24 for
    // the header, and 24 * 1.2 = 28.8, which becomes a 28-pixel button.
    for (double s : {1.0, 1.2}) {
        options->scaleDPI = s;
        for (const variant_t& v : variants) {
            // The trace labels each failure with its variant and scale, since all the checks run
            // inside the loops.
            SCOPED_TRACE(std::string(v.titleProperty) + " at " + std::to_string(s));
            toolBox box("Title", v.eye, v.lock, v.more);
            box.resize(300, 200);
            box.show();
            // Exactly one of the four style properties may be set on the title button, and every
            // other one must read false.
            const char* all[4] = {"toolHeader", "toolHeaderWithVisibility", "toolHeaderWithVisibilityAndLock",
                                  "toolHeaderWithLock"};
            for (const char* p : all)
                EXPECT_EQ(box.titleButton->property(p).toBool(), QByteArray(p) == v.titleProperty) << p;
            // The spacer is half the header height: 10 at scale 1.0 and 12 at scale 1.2.
            const int h = int(20 * s);
            EXPECT_EQ(box.titleButton->height(), h);
            EXPECT_EQ(box.bottomSpacer->height(), h / 2);
            EXPECT_EQ(box.visibilityButton != nullptr, v.eye);
            EXPECT_EQ(box.lockButton != nullptr, v.lock);
            EXPECT_EQ(box.moreOptionsButton != nullptr, v.more);
            // Buttons that were not requested are null and are skipped. The ones that exist share
            // the same width, height, checkability and focus rules.
            for (QPushButton* b : {box.visibilityButton, box.lockButton, box.moreOptionsButton}) {
                if (!b)
                    continue;
                EXPECT_EQ(b->width(), int(24 * s));
                EXPECT_EQ(b->height(), h);
                EXPECT_TRUE(b->isCheckable());
                EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
            }
            if (v.eye) {
                EXPECT_TRUE(box.visibilityButton->isChecked());
                // The tooltip is compared verbatim, including its html wrapper.
                EXPECT_EQ(box.visibilityButton->toolTip(), "<html>Allows disabling the effect temporarily.</html>");
                EXPECT_TRUE(box.visibilityButton->property("toolHeaderVisibility").toBool());
            }
            if (v.lock) {
                EXPECT_FALSE(box.lockButton->isChecked());
                EXPECT_TRUE(box.lockButton->property("toolHeaderLock").toBool());
            }
            if (v.more) {
                EXPECT_EQ(box.moreOptionsButton->toolTip(), "<html>More options.</html>");
                // The more-options button carries the padlock's style property, matching the
                // variant table above.
                EXPECT_TRUE(box.moreOptionsButton->property("toolHeaderLock").toBool());
            }
        }
    }
    // s = 1.2: header 24 high, buttons 28 wide.
    toolBox box("T", true, true, false);
    // options->scaleDPI still holds 1.2 from the loop's last pass, so this box is built at that
    // scale.
    EXPECT_EQ(box.titleButton->height(), 24);
    EXPECT_EQ(box.lockButton->width(), 28);
}

TEST_F(ToolBoxTest, OpensWithAFadingBlurThatASecondOpeningDoesNotRestart)
{
    // Registering the pointer type lets QSignalSpy store the toolBox* argument of toggled and
    // convert it back with value<toolBox*>().
    qRegisterMetaType<toolBox*>("toolBox*");
    toolBox box("Title", false, false, false);
    box.show();
    // A new box starts out opened with its body blur at rest, radius 0.
    EXPECT_TRUE(box.isOpened());
    EXPECT_TRUE(box.titleButton->isChecked());
    EXPECT_EQ(box.bodyBlur->blurRadius(), 0.0);

    // The title only reports; the window opens and closes.
    QSignalSpy toggled(&box, &toolBox::toggled);
    // After the click the box still reports itself opened: the click only emits toggled(box, true)
    // and leaves the call to setOpened to whoever listens.
    box.titleButton->click();
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_EQ(toggled.at(0).at(0).value<toolBox*>(), &box);
    EXPECT_TRUE(toggled.at(0).at(1).toBool());
    EXPECT_TRUE(box.isOpened());

    // Closing hides the body and spacer at once and starts no animation.
    box.setOpened(false);
    EXPECT_TRUE(box.body->isHidden());
    EXPECT_TRUE(box.bottomSpacer->isHidden());
    EXPECT_FALSE(box.titleButton->isChecked());
    EXPECT_EQ(box.openAnimation->state(), QAbstractAnimation::Stopped);

    // Opening starts the blur animation, which runs from radius 50 down to 0 over 250 ms.
    box.setOpened(true);
    EXPECT_FALSE(box.body->isHidden());
    EXPECT_FALSE(box.bottomSpacer->isHidden());
    EXPECT_TRUE(box.titleButton->isChecked());
    EXPECT_EQ(box.openAnimation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(box.openAnimation->startValue().toDouble(), 50.0);
    EXPECT_EQ(box.openAnimation->endValue().toDouble(), 0.0);
    EXPECT_EQ(box.openAnimation->duration(), 250);
    // Partway through, set rather than waited for: on a loaded machine a wait
    // can outlast the whole animation.
    box.openAnimation->setCurrentTime(100);
    const int before = box.openAnimation->currentTime();
    ASSERT_EQ(before, 100);
    // A second opening while the animation runs keeps it running and does not send it back to time
    // 0. The check is GE because the clock may already have moved on.
    box.setOpened(true);
    EXPECT_EQ(box.openAnimation->state(), QAbstractAnimation::Running);
    EXPECT_GE(box.openAnimation->currentTime(), before);
    // QTRY polls the event loop for up to 2000 ms, so the 250 ms animation has to finish and leave
    // the blur at 0.
    QTRY_COMPARE_WITH_TIMEOUT(box.openAnimation->state(), QAbstractAnimation::Stopped, 2000);
    EXPECT_EQ(box.bodyBlur->blurRadius(), 0.0);
}

TEST_F(ToolBoxTest, EyeAndPadlockSignals)
{
    // All three header buttons are requested so that every signal can be spied on.
    toolBox box("Title", true, true, true);
    QSignalSpy visibility(&box, &toolBox::visibilityToggled);
    QSignalSpy locked(&box, &toolBox::lockEnabled);
    QSignalSpy unlocked(&box, &toolBox::lockDisabled);
    QSignalSpy advanced(&box, &toolBox::advancedToggled);

    // conditionalLockEnabled emits lockEnabled only while the padlock is checked: nothing before
    // the first click, and one more emission once it is checked.
    box.conditionalLockEnabled();
    EXPECT_EQ(locked.count(), 0);
    box.lockButton->click();
    EXPECT_EQ(locked.count(), 1);
    box.conditionalLockEnabled();
    EXPECT_EQ(locked.count(), 2);
    // Unchecking the padlock emits lockDisabled once and no further lockEnabled.
    box.lockButton->click();
    EXPECT_EQ(unlocked.count(), 1);
    EXPECT_EQ(locked.count(), 2);

    box.visibilityButton->click();
    EXPECT_FALSE(box.visibilityButton->isChecked());
    EXPECT_EQ(visibility.count(), 1);
    // The signal's first argument is the box itself, read back as a QObject*.
    EXPECT_EQ(visibility.at(0).at(0).value<QObject*>(), &box);
    // A change of a hidden effect shows it again, silently.
    box.restoreVisibility();
    EXPECT_TRUE(box.visibilityButton->isChecked());
    EXPECT_EQ(visibility.count(), 1);

    box.moreOptionsButton->click();
    EXPECT_EQ(advanced.count(), 1);
}

TEST_F(ToolBoxTest, FoldArrow)
{
    for (double s : {1.0, 1.2}) {
        options->scaleDPI = s;
        foldButton inverted(true);
        // The height is 7 scaled and truncated: 7 at scale 1.0, and 8.4 becomes 8 at scale 1.2.
        EXPECT_EQ(inverted.height(), int(7 * s));
        EXPECT_TRUE(inverted.property("fold").toBool());
        EXPECT_FALSE(inverted.fold1Pixmap.isNull());
        EXPECT_FALSE(inverted.fold2Pixmap.isNull());
        EXPECT_EQ(inverted.shownPixmap(), 2);
        // Comparing cacheKey shows that the label displays the very pixmap data held in
        // fold2Pixmap, not just an equal-looking image. An inverted button starts on pixmap 2, and
        // toggling switches it to pixmap 1.
        EXPECT_EQ(inverted.pixmap(Qt::ReturnByValue).cacheKey(), inverted.fold2Pixmap.cacheKey());
        inverted.toggle();
        EXPECT_EQ(inverted.shownPixmap(), 1);
        EXPECT_EQ(inverted.pixmap(Qt::ReturnByValue).cacheKey(), inverted.fold1Pixmap.cacheKey());
        foldButton plain(false);
        EXPECT_EQ(plain.shownPixmap(), 1);
        QSignalSpy clicked(&plain, &foldButton::clicked);
        // A real mouse press and release sent through QTest must produce exactly one clicked.
        QTest::mouseClick(&plain, Qt::LeftButton);
        EXPECT_EQ(clicked.count(), 1);
    }
    // High-density screens take the @2x arrows at their ratio.
    options->screenPixelRatio = 2.0;
    // The ratio is set before construction, so fold1Pixmap gets device ratio 2 and twice the pixel
    // width of the plain resource.
    foldButton dense(false);
    EXPECT_EQ(dense.fold1Pixmap.devicePixelRatio(), 2.0);
    EXPECT_EQ(dense.fold1Pixmap.width(), 2 * QPixmap(":/resources/fold1.png").width());
}

// ------------------------------------------------------------ in the window

TEST_F(MainWindowTest, ToneMappingPanelsOpenIndependently)
{
    mainWindow* w = makeWindow();
    // An empty project greys the step; the panels' own behaviour counts here.
    w->rightTabs->setTabEnabled(1, true);
    // These two panels sit on tab index 1, which the line above enables.
    toolBox* curve = w->toneCurvePanel;
    toolBox* histogram = w->histogramPanel;
    // Inside the window, a title click closes the panel itself. The window's handler calls
    // setOpened, unlike the bare toolBox above, where the click only reports.
    curve->titleButton->click();
    EXPECT_TRUE(curve->body->isHidden());
    EXPECT_TRUE(curve->bottomSpacer->isHidden());
    EXPECT_FALSE(curve->titleButton->isChecked());
    // Closing one tone panel leaves the other one open.
    EXPECT_TRUE(histogram->isOpened());
    curve->titleButton->click();
    EXPECT_TRUE(curve->isOpened());
    EXPECT_TRUE(curve->titleButton->isChecked());
    // Reopening goes through setOpened(true), so the blur animation starts again.
    EXPECT_EQ(curve->openAnimation->state(), QAbstractAnimation::Running);
    // Nothing to open is no failure.
    w->rightTab_2_groupToggle(nullptr, true);
    w->rightTab_3_groupToggle(nullptr, true);
}

TEST_F(MainWindowTest, PostprocessingPanelsFormAnAccordion)
{
    mainWindow* w = makeWindow();
    // An empty project greys the step; the panels' own behaviour counts here.
    w->rightTabs->setTabEnabled(2, true);
    // The five post-processing panels of tab index 2, whose opening is handled by
    // rightTab_3_groupToggle.
    toolBox* panels[5] = {w->gaussianBlurPanel, w->sharpenPanel, w->medianFilterPanel, w->bilateralFilterPanel,
                          w->sampleTargetBalancePanel};
    // Counts the opened panels. The accordion keeps this at 0 or 1.
    auto openCount = [&]() {
        int n = 0;
        for (toolBox* p : panels)
            n += p->isOpened() ? 1 : 0;
        return n;
    };
    // Even with false as its argument, a direct call to the handler leaves this panel opened and
    // every other one closed.
    w->rightTab_3_groupToggle(panels[1], false);
    EXPECT_TRUE(panels[1]->isOpened());
    EXPECT_EQ(openCount(), 1);
    // Opening a second panel closes the first one completely: its title check goes off and its
    // spacer is hidden.
    panels[3]->titleButton->click();
    EXPECT_TRUE(panels[3]->isOpened());
    EXPECT_FALSE(panels[1]->isOpened());
    EXPECT_FALSE(panels[1]->titleButton->isChecked());
    EXPECT_TRUE(panels[1]->bottomSpacer->isHidden());
    EXPECT_EQ(openCount(), 1);
    // Clicking the title of the panel that is already open closes it and leaves none open.
    panels[3]->titleButton->click();
    EXPECT_EQ(openCount(), 0);
    // Tab-2 panels are not part of it.
    EXPECT_TRUE(w->toneCurvePanel->isOpened());
    EXPECT_TRUE(w->vignettePanel->isOpened());
}
