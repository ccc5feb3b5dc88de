// RAW and HDR photos given to the project's intake go through the window's
// load-option dialogs: the RAW dialog is asked per photo (or once with the
// same settings), its option list goes with each photo to the reader, and
// the loader reads the dialog's contrast, flips and frames.
#include "core/intake_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <vector>

#include "formats/raw_test_util.h"
#include "loading/hdrloadoptions.h"
#include "loading/rawloadoptions.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "workflow/projectservices.h"

namespace {

// Counts the showings of a dialog.
struct showCounter : QObject {
    int shows = 0;
    // Only Show events are counted; returning false lets every event, the Show included, reach the
    // dialog as usual.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

class RawIntakeTest : public IntakeFixture {
protected:
    void SetUp() override
    {
        IntakeFixture::SetUp();
        // Every message box is answered without being shown. Its text is recorded, and the answer
        // is Yes when the box has a Yes button and Ok otherwise, so warnings never stop an intake.
        styledMessageBox::setTestHook([this](styledMessageBox& box) {
            shownBoxes.push_back(box.text());
            return int(box.button(styledMessageBox::Yes) ? styledMessageBox::Yes : styledMessageBox::Ok);
        });
        // With auto preview off, showing the RAW dialog starts no decode on its own.
        options->loadRAWAutoPreview = false;
    }
    void TearDown() override
    {
        // The hook is cleared so message boxes behave normally again after this fixture.
        styledMessageBox::setTestHook({});
        IntakeFixture::TearDown();
    }
    // Keeps the fixture's services but takes the three option-dialog factories from the window's
    // services, so the project gets real RAW, HDR and FITS dialogs.
    projectServices_t services() override
    {
        projectServices_t s = IntakeFixture::services();
        const projectServices_t window = windowProjectServices(nullptr);
        s.makeRawOptions = window.makeRawOptions;
        s.makeHdrOptions = window.makeHdrOptions;
        s.makeFitsOptions = window.makeFitsOptions;
        return s;
    }
    // Null when the project's RAW options object is not a rawLoadOptions.
    rawLoadOptions* rawDialog() const { return dynamic_cast<rawLoadOptions*>(project->rawOptions); }
    QString dng(const QString& name)
    {
        // Each call writes a DNG with the default spec, under the given name, into the fixture's
        // files.
        return rawtest::writeDng(files, name, rawtest::DngSpec());
    }

    // Answers each showing of the RAW dialog with the next action, once the
    // dialog is idle; records what each showing offered.
    struct ask_t {
        QString path;
        QStringList queue;
        bool sameSettingsShown = false;
        bool colorSpaceEnabled = false;
    };
    // intakePhotoFiles blocks while the dialog runs modally. The 5 ms timer fires inside that
    // modal loop and plays the actions, so the whole exchange happens within this one call.
    int intake(const QStringList& paths, std::vector<std::function<void(rawLoadOptions*)>> actions)
    {
        showCounter counter;
        rawDialog()->installEventFilter(&counter);
        QTimer poll;
        int handled = 0;
        size_t next = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            rawLoadOptions* d = rawDialog();
            // Once a showing is answered, handled equals the show count, so each showing gets
            // exactly one action. That action runs only while the dialog is visible and no preview
            // is running.
            if (!d->isVisible() || handled == counter.shows || d->isPreviewBusy() || d->worker)
                return;
            handled = counter.shows;
            // The queue is read from the dialog's photo list, whose entries are file names, as the
            // expectations below show.
            QStringList queue;
            for (int i = 0; i < d->otherImages->count(); ++i)
                queue << d->otherImages->itemText(i);
            // isEnabledTo checks the colour-space list relative to its group, ignoring whether the
            // group itself is enabled.
            asks.push_back({ d->currentPath, queue, !d->sameSettingsCheck->isHidden(),
                             d->colorSpace->isEnabledTo(d->colorSpaceGroup) });
            // Actions are used in order; a showing beyond the last action is rejected.
            if (next < actions.size())
                actions[next++](d);
            else
                d->rejectLoad();
        });
        poll.start(5);
        const int result = intakePhotoFiles(project.get(), paths);
        // The filter is removed before the local counter goes out of scope.
        rawDialog()->removeEventFilter(&counter);
        return result;
    }
    static void ok(rawLoadOptions* d) { d->okButton->click(); }

    std::vector<ask_t> asks;
    std::vector<QString> shownBoxes;
};

} // namespace

TEST_F(RawIntakeTest, SameSettingsAskOnceAndTheListGoesWithEachPhoto)
{
    makeProject();
    const QString a = dng("a.dng"), b = dng("b.dng");
    // A single showing: ticking the same-settings box makes these settings serve both photos, and
    // brightness 1.5 enters their option lists.
    const int loaded = intake({ a, b }, { [](rawLoadOptions* d) {
                                   d->sameSettingsCheck->setChecked(true);
                                   d->otherOptionsGroup->setChecked(true);
                                   d->brightness->setValue(1.5);
                                   d->okButton->click();
                               } });
    ASSERT_EQ(loaded, 2);
    // Two photos, yet the dialog was asked only once.
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].path, a);
    // The queue lists both file names, the current one included.
    EXPECT_EQ(asks[0].queue, QStringList({ "a.dng", "b.dng" }));
    EXPECT_TRUE(asks[0].sameSettingsShown);
    EXPECT_TRUE(asks[0].colorSpaceEnabled);
    for (const imageInfo_t& p : project->photos) {
        // Brightness 1.5 gives "-b 1.5". Each photo's own path ends its list, so every photo
        // carries its own copy.
        const QStringList expected = QStringList{ "-w", "-b", "1.5", "-W", "-c", "-q", "4", "-6", "-s", "0" } << p.path;
        EXPECT_EQ(p.rawArgs, expected);
        // Each loaded photo's first temporary-file slot is set.
        EXPECT_NE(p.tempFiles[0], nullptr);
    }
    // Every buffer of the dialog is given back once the photos are in.
    EXPECT_EQ(rawDialog()->previewBuffer.levels[0].data, nullptr);
    EXPECT_EQ(rawDialog()->darkFrameBuffer.levels[0].data, nullptr);

    // A project that holds RAW photos keeps their colour space.
    ASSERT_EQ(intake({ dng("c.dng") }, { ok }), 1);
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_FALSE(asks[1].colorSpaceEnabled);
    EXPECT_FALSE(asks[1].sameSettingsShown);
}

TEST_F(RawIntakeTest, EachPhotoAskedOtherPhotoFirstAndCancel)
{
    makeProject();
    const QString a = dng("a.dng"), b = dng("b.dng"), c = dng("c.dng");
    // The first dialog jumps to the third photo; the settings then go on
    // photo by photo without the same-settings box.
    const int loaded = intake({ a, b, c }, { [](rawLoadOptions* d) { d->otherImages->setCurrentIndex(2); },
                                             [](rawLoadOptions* d) {
                                                 d->sameSettingsCheck->setChecked(false);
                                                 d->okButton->click();
                                             },
                                             ok, ok });
    // Four showings for three photos: a (left by the jump), then c with the full queue, then a and
    // b with only those two left after c was loaded.
    ASSERT_EQ(loaded, 3);
    ASSERT_EQ(asks.size(), 4u);
    EXPECT_EQ(asks[0].path, a);
    EXPECT_EQ(asks[1].path, c);
    EXPECT_EQ(asks[1].queue, QStringList({ "a.dng", "b.dng", "c.dng" }));
    EXPECT_EQ(asks[2].path, a);
    EXPECT_EQ(asks[2].queue, QStringList({ "a.dng", "b.dng" }));
    // a, with b still to come, offers the same-settings box; b, the last in the queue, does not.
    EXPECT_TRUE(asks[2].sameSettingsShown);
    EXPECT_EQ(asks[3].path, b);
    EXPECT_FALSE(asks[3].sameSettingsShown);
    // Only the first photo loaded, c, could choose a colour space; a, asked after it, could not.
    EXPECT_TRUE(asks[1].colorSpaceEnabled);
    EXPECT_FALSE(asks[2].colorSpaceEnabled);

    // Cancel abandons the whole list.
    const int before = project->photos.size();
    // Cancel makes the intake return -1 and frees the dialog's preview buffer.
    EXPECT_EQ(intake({ dng("d.dng"), dng("e.dng") }, { [](rawLoadOptions* d) { d->cancelButton->click(); } }), -1);
    EXPECT_EQ(project->photos.size(), before);
    EXPECT_EQ(rawDialog()->previewBuffer.levels[0].data, nullptr);
}

TEST_F(RawIntakeTest, BrightnessWarningCountsThePhotosInTheProject)
{
    makeProject();
    // Other options are on with highlight recovery, which is what makes the brightness warning
    // possible.
    options->loadRAWOther = true;
    options->loadRAWRecoverHighlights = true;
    // A single photo into an empty project: no warning.
    ASSERT_EQ(intake({ dng("a.dng") }, { ok }), 1);
    EXPECT_TRUE(shownBoxes.empty());
    // One photo asked about, one in the project: the warning comes.
    ASSERT_EQ(intake({ dng("b.dng") }, { ok }), 1);
    ASSERT_EQ(shownBoxes.size(), 1u);
    // The recorded text ends with the warning's closing question.
    EXPECT_TRUE(shownBoxes[0].endsWith("<br><br>Do you want to continue anyway?"));
}

TEST_F(RawIntakeTest, UnattendedRunsUseTheDialogAsItStands)
{
    // With autoProcess set the dialog is never shown. Its construction values make the list,
    // including wavelet denoising "-n 70" and median "-m 1".
    commandLineParams.autoProcess = true;
    makeProject();
    const QString a = dng("a.dng");
    ASSERT_EQ(intake({ a }, {}), 1);
    EXPECT_TRUE(asks.empty());
    const QStringList expected = QStringList{ "-w", "-n", "70", "-m", "1", "-W", "-c", "-q", "4", "-6", "-s", "0" }
                                 << a;
    EXPECT_EQ(project->photos[0].rawArgs, expected);
}

TEST_F(RawIntakeTest, LoaderReadsContrastFlipsAndFrames)
{
    makeProject();
    const QString a = dng("a.dng");
    ASSERT_EQ(intake({ a }, { [](rawLoadOptions* d) {
                  d->otherOptionsGroup->setChecked(true);
                  d->contrast->setValue(1.5);
                  d->flipHorizontal->click();
                  d->okButton->click();
              } }),
              1);
    imageInfo_t& photo = project->photos[0];
    rawLoadOptions* d = rawDialog();
    // capturePhotoLoadOptions reads the dialog as it stands at the time of the call, so later
    // changes to the dialog show in the next capture.
    photoLoadOptions_t o = capturePhotoLoadOptions(project.get(), &photo);
    EXPECT_DOUBLE_EQ(o.rawContrast, 1.5);
    EXPECT_TRUE(o.rawFlipH);
    EXPECT_FALSE(o.rawFlipV);
    EXPECT_EQ(o.rawFrames.dark, nullptr);
    // With the other-options group off, contrast goes back to 1.0 whatever the slider says.
    d->otherOptionsGroup->setChecked(false);
    EXPECT_DOUBLE_EQ(capturePhotoLoadOptions(project.get(), &photo).rawContrast, 1.0);

    // A dark frame counts only while its group is on.
    d->initialize({ a }, a, project->width, project->height, photo.halfWidth, photo.halfHeight, false, true, false);
    // A path alone gives no dark frame while the group is off. Once the group is on, the captured
    // pointer is the first level of the dark-frame buffer.
    d->darkFrame.path->lineEdit->setText("/frames/dark.dng");
    EXPECT_EQ(capturePhotoLoadOptions(project.get(), &photo).rawFrames.dark, nullptr);
    d->darkFrame.group->setChecked(true);
    EXPECT_EQ(capturePhotoLoadOptions(project.get(), &photo).rawFrames.dark, d->darkFrameBuffer.levels[0].data);
    d->freeBuffers();
}

TEST_F(RawIntakeTest, HdrInputsAskTheHdrDialog)
{
    // The replaced EXR reader reports a 60 x 40 image and sets present to false.
    readers.exrInfo = [](imageLoader*, const QString&, int* w, int* h, double*, bool* present) {
        *w = 60;
        *h = 40;
        *present = false;
        return true;
    };
    makeProject();
    auto* d = dynamic_cast<hdrLoadOptions*>(project->hdrOptions);
    ASSERT_NE(d, nullptr);
    // A 64-byte stub: four header bytes followed by 60 zeros.
    const QString exr = makeStub("scene.exr", QByteArray("\x76\x2f\x31\x01", 4) + QByteArray(60, 0));
    QString title;
    // The single-shot timer fires inside the modal dialog that prepare opens; it reads the title,
    // then cancels.
    QTimer::singleShot(0, d, [&] {
        title = d->windowTitle();
        d->cancelButton->click();
    });
    // prepare returns 2 after Cancel and 0 after OK, and both the title and the file label hold
    // the file name.
    EXPECT_EQ(prepare(exr), 2);
    EXPECT_EQ(title, QString("scene.exr"));
    EXPECT_EQ(d->fileNameLabel->text(), QString("scene.exr"));
    QTimer::singleShot(0, d, [&] { d->okButton->click(); });
    EXPECT_EQ(prepare(exr), 0);
    EXPECT_EQ(d->kind, 7);
}
