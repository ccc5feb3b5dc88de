// The window's services of the processing project: its notices become the
// styled message boxes, and unattended and batch runs put their values into
// the HDR load-option dialog instead of asking.
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>

#include <vector>

#include "core/batchtask.h"
#include "core/intake_fixture.h"
#include "hdr/ui/genhdr_denoise.h"
#include "loading/hdrloadoptions.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "workflow/projectservices.h"

namespace {

struct shownBox_t {
    QString id;
    QString text;
    int type = 0;
};

class WindowServicesTest : public IntakeFixture {
protected:
    void SetUp() override
    {
        IntakeFixture::SetUp();
        // Every styledMessageBox shown during a test goes through this hook instead of opening: it
        // records the box's identifier, text and type and answers Ok, so the code under test
        // carries on as if the user had confirmed.
        styledMessageBox::setTestHook([this](styledMessageBox& box) {
            shown.push_back({box.identifier(), box.text(), box.type()});
            return int(styledMessageBox::Ok);
        });
    }
    void TearDown() override
    {
        // The empty hook removes the lambda installed in SetUp, which captures this fixture's
        // `shown` and would otherwise outlive it.
        styledMessageBox::setTestHook({});
        IntakeFixture::TearDown();
    }
    projectServices_t services() override
    {
        // Starts from the fixture's services and takes only the window's three option-dialog
        // makers and its notice, so the file readers stay the test's stubs while dialogs and
        // messages are the window's.
        projectServices_t s = IntakeFixture::services();
        const projectServices_t window = windowProjectServices(nullptr);
        s.makeRawOptions = window.makeRawOptions;
        s.makeHdrOptions = window.makeHdrOptions;
        s.makeFitsOptions = window.makeFitsOptions;
        s.notice = window.notice;
        return s;
    }
    // Null when the project's HDR options object is not an hdrLoadOptions; the first test asserts
    // that it is one.
    hdrLoadOptions* hdrDialog() const { return dynamic_cast<hdrLoadOptions*>(project->hdrOptions); }
    QString exrStub() { return makeStub("a.exr", QByteArray("\x76\x2f\x31\x01", 4) + QByteArray(60, 0)); }
    void acceptExr()
    {
        // Stub reader for the stub file: it reports a 60x40 image, sets present to false and
        // returns true, so the file is taken as readable.
        readers.exrInfo = [](imageLoader*, const QString&, int* w, int* h, double*, bool* present) {
            *w = 60;
            *h = 40;
            *present = false;
            return true;
        };
    }

    // Filled by the SetUp hook in showing order; the tests check it by position and by size.
    std::vector<shownBox_t> shown;
};

} // namespace

TEST_F(WindowServicesTest, NoticesBecomeStyledBoxesOutsideBatchRuns)
{
    makeProject();
    ASSERT_NE(hdrDialog(), nullptr);
    // A PNG-named file with JPG content makes prepare return 3 and show exactly one warning, with
    // the identifier and text checked below.
    ASSERT_EQ(prepare(makePhoto("x.png", 60, 40, 1, "JPG")), 3);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, QString("{B01FF9E4-AC0C-4D25-A2D4-7E3E493237CB}"));
    EXPECT_EQ(shown[0].type, int(styledMessageBox::Warning));
    EXPECT_EQ(shown[0].text,
              QString("The file extension of the 'x.png' file doesn't match the detected image format 'JPEG'."));
    EXPECT_TRUE(boxes.empty()); // the window's hook replaced the test's recorder

    project->photos.append(last);
    // With the extra argument 1 the photo is refused with 2, and the error box has no identifier
    // and shows the project's lastMessage.
    EXPECT_EQ(prepare(makePhoto("b.png", 50, 40, 2), 1), 2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[1].id.isEmpty());
    EXPECT_EQ(shown[1].type, int(styledMessageBox::Error));
    EXPECT_EQ(shown[1].text, project->lastMessage);

    // While batchActive is set, the same refusal shows no further box: shown stays at two.
    project->batchActive = true;
    EXPECT_EQ(prepare(makePhoto("c.png", 50, 40, 3), 1), 2);
    EXPECT_EQ(shown.size(), 2u);
}

TEST_F(WindowServicesTest, UnattendedRunsSetTheHdrDialog)
{
    commandLineParams.autoProcess = true;
    commandLineParams.noiseFilter = true;
    commandLineParams.noiseFilterStrength = 40;
    acceptExr();
    makeProject();
    // Unchecked first, so the check after prepare proves the command-line values were put into the
    // dialog.
    hdrDialog()->noiseFilter->setChecked(false);
    ASSERT_EQ(prepare(exrStub()), 0);
    EXPECT_EQ(hdrDialog()->kind, 7);
    EXPECT_TRUE(hdrDialog()->noiseFilter->isChecked());
    EXPECT_TRUE(shown.empty());
}

TEST_F(WindowServicesTest, BatchRunsSetTheHdrDialogFromTheTask)
{
    acceptExr();
    makeProject();
    project->batchActive = true;
    batchTaskItemSettings_t task;
    task.denoise = true;
    task.denoiseStrength = 7;
    task.denoiseSoftness = 3;
    task.denoiseColors = 6;
    task.panoramaMode = true;
    // A pointer to a local; it is reset to null at the end so the project keeps no pointer to it
    // once the test ends.
    project->batchTask = &task;
    project->batchHdrColorSpace = 2;
    hdrDialog()->noiseFilter->setChecked(false);
    ASSERT_EQ(prepare(exrStub()), 0);
    EXPECT_TRUE(hdrDialog()->noiseFilter->isChecked());
    EXPECT_EQ(int(hdrDialog()->noiseFilter->strength->value()), 7);
    EXPECT_EQ(int(hdrDialog()->noiseFilter->softness->value()), 3);
    EXPECT_EQ(int(hdrDialog()->noiseFilter->colors->value()), 6);
    EXPECT_TRUE(hdrDialog()->panorama->isChecked());
    EXPECT_EQ(hdrDialog()->colorSpace->currentIndex(), 2);
    EXPECT_TRUE(shown.empty());
    project->batchTask = nullptr;
}

TEST_F(WindowServicesTest, InteractiveRunsAskWithTheFileName)
{
    acceptExr();
    makeProject();
    // Cancelled: the photo is refused without a box.
    QTimer::singleShot(0, hdrDialog(), &QDialog::reject);
    EXPECT_EQ(prepare(exrStub()), 2);
    EXPECT_EQ(hdrDialog()->windowTitle(), QString("a.exr"));
    EXPECT_EQ(hdrDialog()->fileNameLabel->text(), QString("a.exr"));
    // The same dialog is accepted this time, so the same file is taken with 0, and neither run
    // shows a box.
    QTimer::singleShot(0, hdrDialog(), &QDialog::accept);
    EXPECT_EQ(prepare(exrStub()), 0);
    EXPECT_TRUE(shown.empty());
}
