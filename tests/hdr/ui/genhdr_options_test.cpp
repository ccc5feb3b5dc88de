// The option groups and the progress slots of the generate-HDR dialog.
#include <QComboBox>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include "common/options_fixture.h"
#include "hdr/ui/deghostdialog.h"
#include "hdr/ui/genhdr_denoise.h"
#include "hdr/ui/genhdr_options.h"
#include "hdr/ui/genhdr_fixture.h"
#include "widgets/slider.h"

namespace {

using GenHdrOptionsTest = globalOptionsTest;

} // namespace

// Which parts of the selectivity group show for method, selectivity and "More options".
TEST_F(GenHdrOptionsTest, VisibilityTable)
{
    // Each row gives the method index, the selectivity index and the "More options" state, then
    // the expected visibility of five widgets: the selectivity group, its combo holder, its
    // reject-count holder, the Smart Merge group and the save-HDR box.
    struct row_t {
        int method;
        int selectivity;
        bool more;
        bool group, combo, rejects, smart, save;
    };
    // The fifth row differs from the third, and the sixth from the first, only in "More options".
    // When it is unchecked, the selectivity group and the Smart Merge group stay hidden, while the
    // inner holders keep the states they have with it checked.
    const row_t rows[] = {
        {0, 0, true, true, true, true, false, true},    // True HDR + None: reject counts shown
        {0, 2, true, true, true, false, false, true},   // Balanced hides them
        {1, 2, true, true, false, true, true, false},   // Smart Merge: counts, no combo, its group
        {2, 3, true, true, false, true, false, false},  // Stack
        {1, 2, false, false, false, true, false, false}, // Smart Merge group needs "More options"
        {0, 0, false, false, true, true, false, true},
    };
    for (const row_t& r : rows) {
        // A new group for each row, so no visibility set by an earlier row carries over.
        genHDR_options g(0);
        g.selectivity->selectivityCombo->setCurrentIndex(r.selectivity);
        g.moreOptions->setChecked(r.more);
        g.methodCombo->setCurrentIndex(r.method);
        // methodChanged is called directly so the layout is worked out for this row even when
        // setCurrentIndex leaves the index as it was and so emits no change signal.
        g.methodChanged(r.method);
        const QString where = QString("method %1 sel %2 more %3").arg(r.method).arg(r.selectivity).arg(r.more);
        // isHidden reports each widget's own hidden flag. The group is never shown on screen, so
        // isVisible would be false for every widget in every row.
        EXPECT_EQ(!g.selectivity->isHidden(), r.group) << where.toStdString();
        EXPECT_EQ(!g.selectivity->comboHolder->isHidden(), r.combo) << where.toStdString();
        EXPECT_EQ(!g.selectivity->rejectHolder->isHidden(), r.rejects) << where.toStdString();
        EXPECT_EQ(!g.smartMerge->isHidden(), r.smart) << where.toStdString();
        EXPECT_EQ(!g.saveHdrBox->isHidden(), r.save) << where.toStdString();
        // Across all rows the ghost-removal box shows only for method 0, and the auto-tune control
        // never shows.
        EXPECT_EQ(!g.deghostBox->isHidden(), r.method == 0) << where.toStdString();
        EXPECT_TRUE(g.autoTune->isHidden());
    }
}

TEST_F(GenHdrOptionsTest, GhostRemovalDefaultAndStoredMoreOptions)
{
    {
        // The inner scope destroys this group before the stored reject count is changed below.
        genHDR_options g(0);
        g.selectivity->selectivityCombo->setCurrentIndex(0);
        // Turning on ghost removal while the selectivity index is 0 is expected to move the index
        // to 2.
        g.deghostBox->click();
        EXPECT_EQ(g.selectivity->selectivityCombo->currentIndex(), 2);

        g.selectivity->rejectBrightest->setValue(3);
        g.selectivity->rejectDarkest->setValue(1);
        g.selectivity->selectivityCombo->setCurrentIndex(1);
        int changes = 0;
        // Connected only after the three controls were set, so only the default button's changes
        // are counted. The three expected signals match the three controls it changes: brightest 3
        // to 0, darkest 1 to 0 and the index 1 to 2.
        QObject::connect(&g, &genHDR_options::changed, [&changes]() { ++changes; });
        g.selectivity->defaultButton->click();
        EXPECT_EQ(g.selectivity->rejectBrightest->value(), 0);
        EXPECT_EQ(g.selectivity->rejectDarkest->value(), 0);
        EXPECT_EQ(g.selectivity->selectivityCombo->currentIndex(), 2);
        EXPECT_EQ(changes, 3);
    }
    // A stored nonzero reject count makes a new group start with "More options" checked and its
    // selectivity group not hidden.
    options->generateHDRRejectBrightest = 1;
    genHDR_options g(0);
    EXPECT_TRUE(g.moreOptions->isChecked());
    EXPECT_FALSE(g.selectivity->isHidden());
    EXPECT_EQ(g.selectivity->rejectBrightest->value(), 1);
}

// The LDR group of the dialog writes only the "EnhanceLDR/" settings.
TEST_F(GenHdrOptionsTest, LdrNoiseGroupTouchesOnlyItsKeys)
{
    // Built with 2, the group starts at strength 2.0. After storeSettings only the enhance-LDR
    // values follow the group, while the generate-HDR and load-HDR values keep what the test
    // expects from the options fixture.
    genHDR_denoise g(2);
    EXPECT_EQ(g.strength->value(), 2.0);
    g.setChecked(false);
    g.strength->setValue(7);
    g.storeSettings();
    EXPECT_FALSE(options->enhanceLDRNoiseFilter);
    EXPECT_EQ(options->enhanceLDRNoiseFilterStrength, 7);
    EXPECT_TRUE(options->generateHDRNoiseFilter);
    EXPECT_EQ(options->generateHDRNoiseFilterStrength, 2);
    EXPECT_TRUE(options->loadHDRNoiseFilter);
}

class GenHdrProgressTest : public GenHdrFixture {};

TEST_F(GenHdrProgressTest, StartUpdateFinish)
{
    addPhotos(2, 64, 48, false);
    generateHDR* d = makeDialog();
    // A maximum of 0 is stored as 1, and a current count of 5, above that maximum, shows as 100.
    d->startProgress(0, true);
    EXPECT_EQ(progressMax.load(), 1u);
    EXPECT_FALSE(d->breakButton->isHidden());
    progressCurrent.exchange(5);
    d->updateProgress();
    EXPECT_EQ(d->progressBar->value(), 100);

    // 100 of 300 gives 33, the percentage 33.3 truncated.
    d->startProgress(300, true);
    progressCurrent.exchange(100);
    d->updateProgress();
    EXPECT_EQ(d->progressBar->value(), 33);
    // Counts beyond 32 bits still give the right share: 2^39 of 2^40 gives 50.
    d->startProgress(uint64_t(1) << 40, false);
    progressCurrent.exchange(uint64_t(1) << 39);
    d->updateProgress();
    EXPECT_EQ(d->progressBar->value(), 50);
    // finishProgress hides the bar and the break button and resets the shared current count to 0.
    d->finishProgress();
    EXPECT_TRUE(d->progressBar->isHidden());
    EXPECT_TRUE(d->breakButton->isHidden());
    EXPECT_EQ(progressCurrent.load(), 0u);

    // In an automatic run, or while a batch is active, the break button stays hidden even when the
    // second argument asks for it. Each flag is cleared again afterwards so the later steps start
    // from the defaults.
    commandLineParams.autoProcess = true;
    d->startProgress(10, true);
    EXPECT_TRUE(d->breakButton->isHidden());
    commandLineParams.autoProcess = false;
    d->finishProgress();
    project->batchActive = true;
    d->startProgress(10, true);
    EXPECT_TRUE(d->breakButton->isHidden());
    project->batchActive = false;
    d->finishProgress();
}
