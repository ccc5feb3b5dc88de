// The merge's progress callback: called after every wave; the dialog's form
// of it reaches the dialog on the dialog's own thread and lets it paint
// again, and a Break let through ends the merge after that wave.
#include "common/gui_wait.h"
#include "common/merge_bracket.h"

#include "hdr/ui/generatehdr.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>

namespace {

using bracket::mergeOptions_t;
using MergeProgressTest = BracketFixture;

} // namespace

TEST_F(MergeProgressTest, DialogCallbackShowsEveryWaveOnTheDialogsThread)
{
    buildBracket(64, 48, { -2, 0, 2 }, true);
    setMergeWaveLimitForTests(600);
    QWidget dialog;
    dialog.setUpdatesEnabled(false);
    std::atomic<int> waves{ 0 };
    int shown = 0;
    bool onDialogThread = true;
    const std::function<void()> forDialog = dialogMergeProgress(&dialog, [&]() {
        ++shown;
        onDialogThread = onDialogThread && QThread::currentThread() == dialog.thread();
    });
    auto w = makeWorker(mergeOptions_t());
    w->mergeProgress = [&]() {
        ++waves;
        forDialog();
    };
    // The merge runs on a thread of its own, as the dialog runs it.
    bool merged = false;
    std::unique_ptr<QThread> thread(QThread::create([&]() { merged = w->generateHDR_core(); }));
    thread->start();
    ASSERT_TRUE(testutil::waitFor([&]() { return thread->isFinished(); }, 120000));
    ASSERT_TRUE(merged);
    EXPECT_GT(waves.load(), 1);
    ASSERT_TRUE(testutil::waitFor([&]() { return shown == waves.load(); }));
    EXPECT_TRUE(onDialogThread);
    EXPECT_TRUE(dialog.updatesEnabled());
}

TEST_F(MergeProgressTest, BreakDuringTheCallbackEndsTheMergeAfterThatWave)
{
    buildBracket(64, 48, { -2, 0, 2 }, true);
    setMergeWaveLimitForTests(600);
    int waves = 0;
    auto w = makeWorker(mergeOptions_t());
    w->mergeProgress = [&waves]() {
        if (++waves == 2)
            hdrGenerationAbort.store(1);
    };
    // Aborted between waves counts as done.
    EXPECT_TRUE(w->generateHDR_core());
    EXPECT_EQ(waves, 2);
}
