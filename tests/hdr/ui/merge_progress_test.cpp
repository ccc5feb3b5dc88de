// The merge's progress reaches a dialog on its own thread and lets it paint again.
#include "common/merge_bracket.h"

#include <QCoreApplication>
#include <QWidget>

#include <memory>

namespace {

using bracket::mergeOptions_t;
using MergeProgressTest = BracketFixture;

} // namespace

TEST_F(MergeProgressTest, ProgressTurnsTheDialogsUpdatesBackOn)
{
    buildBracket(64, 48, { -2, 0, 2 }, true);
    QWidget dialog;
    dialog.setUpdatesEnabled(false);
    mergeOptions_t o;
    auto w = std::make_unique<generateHDRworker>(
        &dialog, project.get(), false, false, 0, o.evShift, 2.2, false, false, 0, 0, 0, o.method, o.selectivity,
        o.smartMergeStrength, o.ghostRemoval, 0, o.ghostRepair, o.ghostSmoothness, o.saveHdr, o.hdrPath, o.previewMode,
        nullptr, nullptr, o.rejectBrightest, o.rejectDarkest);
    ASSERT_TRUE(w->generateHDR_core());
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.updatesEnabled());
}
