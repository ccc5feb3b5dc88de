// Return as a user presses it in every dialog of the window that has an
// accepting button: a number or text typed into a field, Return, Return
// accepts the dialog with it, never pressing Cancel or another command; in
// the batch window no Return starts a run; Generate HDR, after a ghost
// removal cancelled with Escape, generates on Return.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "align/ui/manualalignment.h"
#include "batch/batch.h"
#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "batch/taskcreator.h"
#include "batch/taskrenamer.h"
#include "common/dialog_keys.h"
#include "common/gui_wait.h"
#include "hdr/ui/deghostdialog.h"
#include "hdr/ui/genhdr_denoise.h"
#include "hdr/ui/genhdr_fixture.h"
#include "hdr/ui/genhdr_options.h"
#include "lens/ui/lenscorrectiondialog.h"
#include "lens/ui/lensfilteroptions.h"
#include "lens/ui/newuserentry.h"
#include "loading/calib_test_util.h"
#include "loading/calibframemaker.h"
#include "loading/fitsloadoptions.h"
#include "loading/hdrloadoptions.h"
#include "loading/importoptions.h"
#include "loading/loading_test_util.h"
#include "loading/rawloadoptions.h"
#include "loading/rawloadworkspace.h"
#include "mainwindow/options/programoptions.h"
#include "widgets/colorpicker.h"
#include "widgets/pathedit.h"
#include "widgets/saveoptions.h"
#include "widgets/saveresult.h"
#include "widgets/slider.h"
#include "workflow/projectglue.h"
#include "workflow/savepreprocesseddialog.h"

namespace {

// The limit of a row unless it names its own: a key that opens a modal
// dialog nobody closes, or a run that never ends, fails its row within it and
// the next row goes on. Every wait of a row shares it.
constexpr int rowLimitMs = 90000;

// One dialog as a row drives it.
struct opened_t {
    opened_t(QDialog* dialog, QWidget* field, QString text, QPushButton* accepting,
             std::function<bool()> applied = {}, std::function<void()> afterShow = {},
             std::function<bool()> idle = {})
        : dialog(dialog), field(field), text(std::move(text)), accepting(accepting), applied(std::move(applied)),
          afterShow(std::move(afterShow)), idle(std::move(idle))
    {
    }

    QDialog* dialog = nullptr;
    // A slider (its value field), a line edit, a spin box, an editable combo
    // box, or a check box clicked twice (a dialog without text fields).
    QWidget* field = nullptr;
    QString text;
    // The dialog's accepting button; none: a window that accepts nothing.
    QPushButton* accepting = nullptr;
    // What the dialog took, checked once it accepted.
    std::function<bool()> applied;
    // Once the dialog shows: what its showing sets (options the show loads).
    std::function<void()> afterShow;
    // The dialog takes keys (no preview running that disables it).
    std::function<bool()> idle;
};

class DialogReturn : public GenHdrFixture {
protected:
    void SetUp() override
    {
        GenHdrFixture::SetUp();
        options->generateHDRAutoAlign = false;
        options->generateHDRAutoLensCorrection = false;
        options->batch.generateThumbnails = false;
        addPhotos(3, 64, 48);
        lensCorrection::setExecHookForTests([this](lensCorrection&) {
            ++otherDialogs;
            return int(QDialog::Rejected);
        });
        newUserEntry::setExecHookForTests([this](newUserEntry&) {
            ++otherDialogs;
            return int(QDialog::Rejected);
        });
        taskRenamer::setRunHookForTests([this](taskRenamer&) {
            ++otherDialogs;
            return int(QDialog::Rejected);
        });
        batch::setFileChooserForTests([this](bool, const QString&) {
            ++otherDialogs;
            return QStringList();
        });
    }
    void TearDown() override
    {
        owned.clear();
        batch::setFileChooserForTests({});
        taskRenamer::setRunHookForTests({});
        newUserEntry::setExecHookForTests({});
        lensCorrection::setExecHookForTests({});
        calibFrameMaker::setFileChooserForTests({});
        setPreviewReaderForTests({});
        GenHdrFixture::TearDown();
    }

    template <typename T>
    T* keep(T* dialog)
    {
        owned.emplace_back(dialog);
        return dialog;
    }

    // The first n of the three photos in use.
    void photos(int n)
    {
        stages.clear();
        for (int i = 0; i < project->photos.size(); ++i)
            project->photos[i].inUse = i < n;
    }

    generateHDR* openGenerateHDR()
    {
        delete window->generateHDRdialog;
        generateHDR* d = makeDialog();
        EXPECT_TRUE(openAndSettle(d));
        return d;
    }

    // The batch window with two selected tasks; a run would find its Custom
    // output folder missing and say so in a box.
    batch* openBatch()
    {
        auto* b = keep(new batch(window.get(), project));
        batchTaskItemSettings_t s;
        s.denoise = true;
        s.hdrMethod = 2;
        b->addTasksFinishedSingleLoaded({project->photos[0].path, project->photos[1].path}, "Evening", s, QString(),
                                        QString());
        b->taskList->selectAll();
        return b;
    }
    // What the batch window's show loads: the Custom folder, the task's
    // settings in the controls.
    void batchShown(batch* b)
    {
        b->saveToCustom->click();
        b->saveToEdit->lineEdit->setText(scratch.path() + "/not-made-yet");
        b->taskList->selectAll();
    }

    // What is left of the running row's limit.
    int rowLeftMs() const { return int(std::max<qint64>(rowDeadline.remainingTime(), 1)); }

    QDeadlineTimer rowDeadline;
    std::vector<std::unique_ptr<QWidget>> owned;
    int otherDialogs = 0;
    loadtest::fakePreviewReader_t rawPreview;
    QTemporaryDir files;
};

// Ends what a key left open once the row's time is up: every modal dialog
// over the row's own, then the row's dialog.
class rowWatchdog {
public:
    rowWatchdog(QDialog* dialog, int limitMs)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this, d = QPointer<QDialog>(dialog)]() {
            expired = true;
            ADD_FAILURE() << "the row's keys did not come to an end";
            while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                if (modal == d)
                    break;
                modal->done(QDialog::Rejected);
            }
            if (d != nullptr && d->isVisible())
                d->done(QDialog::Rejected);
        });
        timer.start(limitMs);
    }
    bool expired = false;

private:
    QTimer timer;
};

QStringList statesOf(const std::vector<recordedStage_t>& s)
{
    QStringList out;
    for (const auto& r : s)
        out << QString::number(r.state) + (r.ldr ? "L" : "");
    return out;
}

// Runs fn once w shows (a dialog a key is about to exec), in the event loop
// that shows it.
void whenShown(QWidget* w, int limitMs, std::function<void(QWidget*)> fn)
{
    auto deadline = std::make_shared<QDeadlineTimer>(limitMs);
    auto poll = std::make_shared<std::function<void()>>();
    QPointer<QWidget> watched(w);
    *poll = [fn, deadline, poll, watched]() {
        if (watched != nullptr && watched->isVisible()) {
            // Locals only once the poll is dropped.
            const auto run = fn;
            QWidget* shown = watched;
            *poll = nullptr;
            run(shown);
            return;
        }
        if (watched == nullptr || deadline->hasExpired()) {
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(10, [poll]() {
            if (*poll)
                (*poll)();
        });
    };
    QTimer::singleShot(0, [poll]() { (*poll)(); });
}

bool activate(QWidget* w)
{
    QApplication::setActiveWindow(w);
    return testutil::waitFor([w]() { return w->isActiveWindow(); }, testutil::windowWaitMs);
}

// The text of a field as it shows now.
QString fieldText(QWidget* field)
{
    if (auto* s = qobject_cast<slider*>(field))
        return s->spinBox->text();
    if (auto* e = qobject_cast<QLineEdit*>(field))
        return e->text();
    if (auto* b = qobject_cast<QDoubleSpinBox*>(field))
        return b->cleanText();
    if (auto* b = qobject_cast<QSpinBox*>(field))
        return b->cleanText();
    if (auto* c = qobject_cast<QComboBox*>(field))
        return c->currentText();
    return QString();
}

// The pages of tab and stacked widgets that hold w come to the front.
void reveal(QWidget* w)
{
    for (QWidget* page = w; page != nullptr && !page->isWindow(); page = page->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget()))
            stack->setCurrentWidget(page);
}

// A click into the field and text typed over what it held; a check box is
// clicked twice, its state as before and the focus on it.
bool typeInto(QWidget* field, const QString& text)
{
    reveal(field);
    if (!field->isVisible() || !field->isEnabled()) {
        ADD_FAILURE() << "the field is " << (field->isVisible() ? "" : "hidden ") << (field->isEnabled() ? "" : "disabled");
        return false;
    }
    if (auto* s = qobject_cast<slider*>(field))
        return testutil::typeIntoSlider(s, text);
    if (auto* box = qobject_cast<QCheckBox*>(field)) {
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(box, Qt::LeftButton);
        return box->hasFocus();
    }
    field->setFocus(Qt::MouseFocusReason);
    if (!field->hasFocus()) {
        ADD_FAILURE() << "the field takes no focus";
        return false;
    }
    if (auto* e = qobject_cast<QLineEdit*>(field))
        e->selectAll();
    else if (auto* b = qobject_cast<QAbstractSpinBox*>(field))
        b->selectAll();
    else if (auto* c = qobject_cast<QComboBox*>(field); c != nullptr && c->lineEdit() != nullptr)
        c->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), text);
    return true;
}

} // namespace

TEST_F(DialogReturn, TypedValueReturnReturn)
{
    // Return in Generate HDR, active again after a run that stopped with it
    // open, generates: the dialog ends accepted and no other command ran.
    auto returnGenerates = [this](generateHDR* d) {
        const int others = otherDialogs;
        const size_t stagesBefore = stages.size();
        ASSERT_TRUE(testutil::pressKey(Qt::Key_Return));
        ASSERT_TRUE(testutil::waitFor([&]() { return d->isHidden() || otherDialogs != others; }, rowLeftMs()));
        EXPECT_EQ(otherDialogs, others);
        EXPECT_EQ(d->result(), QDialog::Accepted);
        EXPECT_GT(stages.size(), stagesBefore);
    };
    // A field clicked, Return: the run starts and stops with the dialog open
    // (duringRun may stop it). A box of the run, or the user's visit to
    // another window, takes the activation and gives it back; then Return.
    auto afterStoppedRun = [&](const opened_t& o, const std::function<void(generateHDR*)>& duringRun) {
        auto* d = static_cast<generateHDR*>(o.dialog);
        ASSERT_TRUE(typeInto(o.field, o.text));
        ASSERT_TRUE(testutil::pressKey(Qt::Key_Return));
        if (duringRun)
            duringRun(d);
        ASSERT_TRUE(testutil::waitFor(
            [&]() { return !stages.empty() && d->progressBar->isHidden() && d->workerThread.isNull(); },
            rowLeftMs()));
        ASSERT_TRUE(d->isVisible());
        EXPECT_FALSE(project->hdrPresent);
        QWidget elsewhere;
        elsewhere.resize(120, 80);
        elsewhere.show();
        ASSERT_TRUE(activate(&elsewhere));
        ASSERT_TRUE(activate(d));
        stageResult.clear();
        stageMessage.clear();
        answers.clear();
        beforeFinish = {};
        returnGenerates(d);
    };

    struct row_t {
        const char* name;
        std::function<opened_t()> open;
        // A row of its own keys and checks; none: the field, Return, Return.
        std::function<void(const opened_t&)> keys;
        // The accepting slot asks something (pins not set, a scratch folder).
        bool boxesExpected = false;
        int limitMs = rowLimitMs;
    };
    const std::vector<row_t> rows = {
        {"RAW load options, brightness",
         [this]() {
             rawPreview.install();
             auto* d = keep(new rawLoadOptions(nullptr, nullptr));
             const QString path = files.filePath("a.dng");
             d->initialize({path}, path, 64, 48, 32, 24, true, true, false);
             // A preview (on showing, after a change) disables the dialog while it runs.
             return opened_t{d, d->brightness, "1.5", d->okButton, [d]() { return d->brightness->value() == 1.5; },
                             [d]() { d->otherOptionsGroup->setChecked(true); },
                             [d]() {
                                 return !d->isPreviewBusy() && !d->worker && d->isEnabled()
                                        && d->workspace->area->imageShown;
                             }};
         },
         {}},
        {"FITS load options, gamma",
         [this]() {
             auto* d = keep(new fitsLoadOptions(nullptr, nullptr));
             const QString light = calibtest::writeFits(files, "light.fits");
             d->initialize({light}, light, 16, 12, true);
             return opened_t{d, d->gamma, "2.5", d->okButton, [d]() { return d->gamma->value() == 2.5; }, {},
                             [d]() {
                                 return !d->isPreviewBusy() && !d->worker && d->isEnabled()
                                        && d->workspace->area->imageShown;
                             }};
         },
         {}},
        {"HDR load options, noise filter strength",
         [this]() {
             auto* d = keep(new hdrLoadOptions(nullptr));
             d->noiseFilter->setChecked(true);
             return opened_t{d, d->noiseFilter->strength, "4", d->okButton,
                             [d]() { return d->choices().denoiseStrength == 4; }};
         },
         {}},
        {"import options",
         [this]() {
             auto* d = keep(new loadOptions(nullptr, true, false));
             return opened_t{d, d->rotateCheck, QString(), d->okButton, {}};
         },
         {}},
        {"master calibration frame, file name",
         [this]() {
             auto* d = keep(new calibFrameMaker(nullptr, project, 2, 1));
             const QStringList frames = {calibtest::writeFits(files, "dark1.fits"),
                                         calibtest::writeFits(files, "dark2.fits")};
             calibFrameMaker::setFileChooserForTests(
                 [frames](const QString&, const QString&) { return frames; });
             d->addToList();
             const QString master = files.filePath("master.tif");
             return opened_t{d, d->outputPath->lineEdit, master, d->okButton,
                             [master]() { return QFile::exists(master); }};
         },
         {}},
        {"save project",
         [this]() {
             auto* d = keep(new saveProjectOpts(nullptr, 3));
             return opened_t{d, d->inputImages, QString(), d->saveButton, {}};
         },
         {}},
        {"save aligned photos, quality",
         [this]() {
             auto* d = keep(new savePreprocessedDialog(nullptr, nullptr, files.path()));
             slider* quality = d->findChild<slider*>();
             return opened_t{d, quality, "77", d->saveButton, [this]() {
                                 return options->savingResultJpegQuality == 77
                                        || options->savingResultJpeg2000Quality == 77;
                             }};
         },
         {}},
        {"save result, quality",
         [this]() {
             auto* d = keep(new saveResult(nullptr, project, files.filePath("out.jpg"), QString(), false));
             return opened_t{d, d->jpegOptions->quality, "83", d->saveButton,
                             [d]() { return d->jpegOptions->quality->value() == 83; }};
         },
         {}},
        {"colour picker, green",
         [this]() {
             auto* d = keep(new colorPicker(nullptr, QColor(128, 128, 128)));
             return opened_t{d, d->greenSlider, "40", d->findChild<QPushButton*>("okButton"),
                             [d]() { return d->greenSlider->value() == 40; }};
         },
         {}},
        {"automatic task creation, photos per task",
         [this]() {
             auto* d = keep(new taskCreator(nullptr));
             d->fixedOption->setChecked(true);
             return opened_t{d, d->fixedCount, "4", d->okButton, [d]() { return d->fixedCount->value() == 4; }};
         },
         {}},
        {"task renaming, pattern",
         [this]() {
             auto* d = keep(new taskRenamer(nullptr));
             QPushButton* ok = nullptr;
             for (QPushButton* b : d->findChildren<QPushButton*>())
                 if (b->text() == "Ok")
                     ok = b;
             return opened_t{d, d->patternEdit, "Night %n", ok,
                             [d]() { return d->patternEdit->text() == "Night %n"; }};
         },
         {}},
        {"lens filter, text",
         [this]() {
             auto* d = keep(new filterOptions(nullptr));
             return opened_t{d, d->filterText, "Acme", d->okButton,
                             [d]() { return d->filterText->currentText() == "Acme"; }};
         },
         {}},
        {"new lens entry, focal length",
         [this]() {
             auto* d = keep(new newUserEntry(nullptr, "Acme Zeta One", "Acme 50mm", false, 0, 1.5, 1.0, 1.0, 50.0,
                                             2.8));
             return opened_t{d, d->focalLengthBox, "35", d->okButton,
                             [d]() { return d->focalLengthBox->value() == 35.0; }};
         },
         {}},
        {"Generate HDR, Smart Merge strength",
         [this]() {
             photos(3);
             generateHDR* d = openGenerateHDR();
             d->optionsGroup->methodCombo->setCurrentIndex(1);
             if (!d->optionsGroup->moreOptions->isChecked())
                 d->optionsGroup->moreOptions->click();
             return opened_t{d, d->optionsGroup->smartMerge->strength, "3", d->generateButton,
                             [this]() { return statesOf(stages) == QStringList({"2", "3"}); }};
         },
         {}},
        {"LDR enhancement, noise filter strength",
         [this]() {
             photos(1);
             generateHDR* d = openGenerateHDR();
             d->denoiseGroup->setChecked(true);
             return opened_t{d, d->denoiseGroup->strength, "3", d->ldrButton,
                             [this]() { return statesOf(stages) == QStringList({"3L"}); }};
         },
         {}},
        {"manual alignment, gamma (its Apply asks about the pins)",
         [this]() {
             photos(3);
             auto* d = keep(new manualAlignment(nullptr, project));
             return opened_t{d, d->gammaBase, "1.5", d->applyButton, [d]() { return d->gammaBase->value() == 1.5; }};
         },
         {}, true},
        {"lens correction, gamma (its Apply corrects the photos)",
         [this]() {
             photos(3);
             auto* d = keep(new lensCorrection(nullptr, project));
             d->beforeExec();
             return opened_t{d, d->gammaSlider, "1.5", d->applyButton,
                             [d]() { return d->gammaSlider->value() == 1.5; }, {},
                             [d]() { return !d->running() && d->workerThread.isNull(); }};
         },
         {}, true},
        {"batch window, Custom output folder",
         [this]() {
             batch* b = openBatch();
             return opened_t{b, b->saveToEdit->lineEdit, scratch.path() + "/typed-not-made", nullptr, {},
                             [this, b]() { batchShown(b); }};
         },
         {}},
        {"batch window, noise filter softness",
         [this]() {
             batch* b = openBatch();
             return opened_t{b, b->hdrOptions->denoise->softness, "3", nullptr,
                             [b]() { return b->taskItems.first()->settings.denoiseSoftness == 3; },
                             [this, b]() { batchShown(b); }};
         },
         {}},
        {"batch window, reject brightest",
         [this]() {
             batch* b = openBatch();
             return opened_t{b, b->hdrOptions->selectivity->rejectBrightest, "2", nullptr,
                             [b]() { return b->taskItems.first()->settings.selectivityHighReject == 2; },
                             [this, b]() { batchShown(b); }};
         },
         {}},
        {"batch window, task name",
         [this]() {
             batch* b = openBatch();
             // A click on the task's name opens its field.
             return opened_t{b, b->taskItems.first()->nameEdit, "Dusk", nullptr,
                             [b]() { return b->taskItems.first()->name() == "Dusk"; }, [this, b]() {
                                 batchShown(b);
                                 QTest::mouseClick(b->taskItems.first()->nameLabel, Qt::LeftButton);
                             }};
         },
         {}},
        {"batch window, a refused number stops Run all",
         [this]() {
             batch* b = openBatch();
             return opened_t{b, b->hdrOptions->denoise->softness, "1 5", nullptr, {}, [this, b]() { batchShown(b); }};
         },
         [this](const opened_t& o) {
             auto* b = static_cast<batch*>(o.dialog);
             ASSERT_TRUE(typeInto(o.field, o.text));
             QTest::mouseClick(b->runAllButton, Qt::LeftButton);
             QTest::mouseClick(b->runSelectedButton, Qt::LeftButton);
             slider* softness = b->hdrOptions->denoise->softness;
             EXPECT_TRUE(softness->spinBox->hasFocus());
             EXPECT_EQ(softness->spinBox->text(), "1 5");
             EXPECT_TRUE(boxes.empty());
             EXPECT_FALSE(b->batchRunning);
         }},
        {"Generate HDR after a failed merge and its box",
         [this]() {
             photos(3);
             generateHDR* d = openGenerateHDR();
             stageResult[3] = false;
             stageMessage[3] = "Not enough memory";
             return opened_t{d, d->panoramaBox, QString(), d->generateButton, {}};
         },
         [&](const opened_t& o) { afterStoppedRun(o, {}); }},
        {"Generate HDR after a lens correction cancelled in its box",
         [this]() {
             photos(3);
             generateHDR* d = openGenerateHDR();
             d->lensAutoBox->blockSignals(true);
             d->lensAutoBox->setChecked(true);
             d->lensAutoBox->blockSignals(false);
             stageResult[0] = false;
             stageMessage[0] = "No lens data";
             answers["{904A2263-4CBC-44D6-8027-791EB17E3086}"] = int(styledMessageBox::Cancel);
             return opened_t{d, d->panoramaBox, QString(), d->generateButton, {}};
         },
         [&](const opened_t& o) { afterStoppedRun(o, {}); }},
        {"Generate HDR after a Break in the alignment",
         [this]() {
             photos(3);
             generateHDR* d = openGenerateHDR();
             d->alignAutoBox->setChecked(true);
             return opened_t{d, d->panoramaBox, QString(), d->generateButton, {}};
         },
         [&](const opened_t& o) {
             auto release = std::make_shared<QSemaphore>(0);
             beforeFinish = [release](int state) {
                 if (state == 1)
                     release->tryAcquire(1, rowLimitMs);
             };
             afterStoppedRun(o, [&, release](generateHDR* d) {
                 const bool aligning =
                     testutil::waitFor([&]() { return !stages.empty() && stages.back().state == 1; }, rowLeftMs());
                 if (aligning)
                     QTest::mouseClick(d->breakButton, Qt::LeftButton);
                 release->release();
                 EXPECT_TRUE(aligning);
             });
         }},
        {"Generate HDR after a ghost removal cancelled with Escape",
         [this]() {
             stages.clear();
             for (imageInfo_t& p : project->photos)
                 project->freePhotoBuffers(&p);
             project->photos.clear();
             useRealStages = true;
             options->generateHDRGhostRemoval = false;
             const std::vector<double> scene = bracket::movingSquareScene(96, 64, 20, 20);
             const std::vector<double> moved = bracket::movingSquareScene(96, 64, 50, 30);
             addBracket(96, 64, "g", {-1.0, 0.0, 1.0}, [&](int i, double ev) {
                 return bracket::render(i == 0 ? scene : moved, ev, true);
             });
             generateHDR* d = openGenerateHDR();
             // True HDR: the merge that opens the ghost removal.
             d->optionsGroup->methodCombo->setCurrentIndex(0);
             return opened_t{d, d->optionsGroup->deghostBox, QString(), d->generateButton, {}};
         },
         [&](const opened_t& o) {
             auto* d = static_cast<generateHDR*>(o.dialog);
             manualDeghost* ghosts = d->optionsGroup->deghostBox->dialog;
             // Ghost removal ticked by a click, Return: the run stops at the
             // ghost removal, which Escape cancels.
             QTest::mouseClick(d->optionsGroup->deghostBox, Qt::LeftButton);
             ASSERT_TRUE(d->optionsGroup->deghostBox->isChecked());
             int openings = 0;
             whenShown(ghosts, rowLeftMs(), [&openings](QWidget* g) {
                 ++openings;
                 ASSERT_TRUE(activate(g));
                 testutil::pressKey(Qt::Key_Escape);
             });
             ASSERT_TRUE(testutil::pressKey(Qt::Key_Return));
             ASSERT_TRUE(testutil::waitFor(
                 [&]() { return openings == 1 && ghosts->isHidden() && d->progressBar->isHidden(); }, rowLeftMs()))
                 << "ghost removal openings " << openings << ", stages " << statesOf(stages).join(",").toStdString();
             EXPECT_TRUE(d->isVisible());
             // Back in Generate HDR, Return generates: the ghost removal
             // again, where a smoothness typed, Return, Return applies, and
             // the merge ends the dialog.
             whenShown(ghosts, rowLeftMs(), [&openings, ghosts](QWidget* g) {
                 ++openings;
                 ASSERT_TRUE(activate(g));
                 ASSERT_TRUE(testutil::typeIntoSlider(ghosts->smoothnessSlider, "8"));
                 testutil::pressKey(Qt::Key_Return);
                 EXPECT_TRUE(g->isVisible());
                 testutil::pressKey(Qt::Key_Return);
             });
             ASSERT_TRUE(activate(d));
             returnGenerates(d);
             EXPECT_EQ(openings, 2);
             EXPECT_EQ(ghosts->smoothnessSlider->value(), 8);
             EXPECT_TRUE(project->hdrPresent);
             for (const recordedBox_t& b : boxes)
                 ADD_FAILURE() << b.text.toStdString();
             useRealStages = false;
         },
         false, 3 * rowLimitMs},
        // Last: its Ok applies the scratch folder to the project.
        {"program options, size difference",
         [this]() {
             auto* d = keep(new programOptions(nullptr, project));
             return opened_t{d, d->sizeDifferenceSpin, "3", d->okButton,
                             [d]() { return d->sizeDifferenceSpin->value() == 3; }};
         },
         {}, true},
    };

    // A failed assertion ends its row only.
    auto drive = [&](const row_t& row) {
        rowDeadline.setRemainingTime(row.limitMs);
        // A Generate HDR row's accept stores its choices as the next opening's.
        options->generateHDRAutoAlign = false;
        options->generateHDRAutoLensCorrection = false;
        const int otherBefore = otherDialogs;
        boxes.clear();
        answers.clear();
        stageResult.clear();
        stageMessage.clear();
        beforeFinish = {};
        useRealStages = false;
        const opened_t o = row.open();
        ASSERT_NE(o.dialog, nullptr);
        std::map<QPushButton*, int> clicks;
        for (QPushButton* b : o.dialog->findChildren<QPushButton*>())
            if (b->window() == o.dialog)
                QObject::connect(b, &QPushButton::clicked, o.dialog, [&clicks, b]() { ++clicks[b]; });
        auto othersClicked = [&]() {
            QStringList names;
            for (const auto& c : clicks)
                if (c.first != o.accepting && c.second > 0)
                    names << (c.first->text().isEmpty() ? c.first->objectName() : c.first->text());
            return names;
        };
        auto accepted = [&]() {
            return (o.accepting != nullptr && clicks[o.accepting] > 0)
                   || (o.dialog->isHidden() && o.dialog->result() != QDialog::Rejected);
        };

        rowWatchdog watchdog(o.dialog, rowLeftMs());
        o.dialog->show();
        ASSERT_TRUE(activate(o.dialog));
        if (o.afterShow)
            o.afterShow();
        auto waitIdle = [&]() {
            if (o.idle && o.dialog->isVisible()) {
                EXPECT_TRUE(testutil::waitFor(o.idle, rowLeftMs())) << "the dialog never took keys";
            }
        };
        waitIdle();
        if (row.keys) {
            row.keys(o);
        } else {
            const bool sliderField = qobject_cast<slider*>(o.field) != nullptr;
            ASSERT_TRUE(typeInto(o.field, o.text));
            if (!o.text.isEmpty()) {
                EXPECT_EQ(fieldText(o.field), o.text);
            }
            waitIdle();
            ASSERT_TRUE(testutil::pressKey(Qt::Key_Return));
            if (sliderField) {
                // That Return confirmed the number and goes no further.
                EXPECT_TRUE(o.dialog->isVisible());
                EXPECT_EQ(clicks[o.accepting], 0);
                EXPECT_EQ(qobject_cast<slider*>(o.field)->value(), o.text.toDouble());
            } else if (o.accepting != nullptr) {
                EXPECT_TRUE(accepted());
            }
            waitIdle();
            if (o.dialog->isVisible() && !watchdog.expired)
                testutil::pressKey(Qt::Key_Return);
            if (o.accepting != nullptr) {
                EXPECT_TRUE(testutil::waitFor(accepted, rowLeftMs())) << "never accepted";
                EXPECT_EQ(othersClicked(), QStringList());
            } else {
                // A window that accepts nothing: the keys pressed no button
                // and started no run.
                for (int i = 0; i < 20; ++i)
                    QCoreApplication::processEvents();
                EXPECT_EQ(othersClicked(), QStringList());
                EXPECT_TRUE(o.dialog->isVisible());
                if (auto* b = qobject_cast<batch*>(o.dialog)) {
                    EXPECT_FALSE(b->batchRunning);
                    EXPECT_NE(b->tabWidget->currentWidget(), b->logPage);
                }
            }
            if (!row.boxesExpected) {
                QStringList texts;
                for (const recordedBox_t& b : boxes)
                    texts << b.text;
                EXPECT_EQ(texts, QStringList());
            }
            // A run the key started ends before the next row.
            if (auto* g = qobject_cast<generateHDR*>(o.dialog)) {
                EXPECT_TRUE(settled(g));
            }
            // What the accept started (a correction, a preview) ends first.
            if (o.idle) {
                EXPECT_TRUE(testutil::waitFor(o.idle, rowLeftMs()));
            }
            if (o.applied) {
                EXPECT_TRUE(o.applied());
            }
        }
        EXPECT_EQ(otherDialogs, otherBefore);
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        drive(row);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible())
                d->done(QDialog::Rejected);
        owned.clear();
    }
}

// A key or a slider's typing with no window to take it (the dialog closed
// too early) fails the test that pressed it; the next test still runs.
TEST(DialogKeys, NoWindowForTheKeyFailsTheTest)
{
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_NONFATAL_FAILURE(testutil::pressKey(Qt::Key_Return), "no window has the focus");
    QWidget hidden;
    auto* s = new slider(&hidden, "Gamma", 4, 0, 2, 0.0, 1.0, 0.5, 0.05, QString(), 1);
    EXPECT_NONFATAL_FAILURE(testutil::typeIntoSlider(s, "0.7"), "the slider's field has no focus");
}
