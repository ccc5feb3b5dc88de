// Hand-off slots of the tone-mapping step: the split view's layouts and the
// tone-mapping panel's dependent controls.
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>

#include "panels/tonemappinggroup.h"
#include "view/mainworkspace.h"
#include "widgets/slider.h"

TEST_F(MainWindowTest, SplitViewToggleFollowsTheStoredLayout)
{
    options->misc.splitViewMode = 3;
    mainWindow* w = makeWindow();
    w->splitViewAct->setEnabled(true);
    w->splitViewAct->trigger();
    EXPECT_TRUE(w->splitModeActs[3]->isChecked());
    EXPECT_EQ(w->workspace->splitViewMode(), 3);
    EXPECT_TRUE(w->splitViewAct->isChecked());
    w->splitViewAct->trigger();
    EXPECT_TRUE(w->splitModeActs[0]->isChecked());
    EXPECT_EQ(w->workspace->splitViewMode(), 0);
    EXPECT_FALSE(w->splitViewAct->isChecked());
    w->splitModeActs[2]->setChecked(true);
    EXPECT_EQ(w->workspace->splitViewMode(), 2);
    EXPECT_TRUE(w->splitViewAct->isChecked());
}

TEST_F(MainWindowTest, LocalContrastAndMaskEnableTheirSliders)
{
    mainWindow* w = makeWindow();
    tonemappingGroup* t = w->toneMappingPanel;
    t->lcEnabled->setChecked(false);
    t->maskEnabled->setChecked(true);
    w->setToneMappingControlsEnabled();
    EXPECT_FALSE(t->lcStrength->isEnabledTo(t));
    EXPECT_FALSE(t->lcDetails->isEnabledTo(t));
    EXPECT_TRUE(t->maskHighlights->isEnabledTo(t));
    t->lcEnabled->setChecked(true);
    t->maskEnabled->setChecked(false);
    EXPECT_TRUE(t->lcStrength->isEnabledTo(t));
    EXPECT_FALSE(t->maskShadows->isEnabledTo(t));
}

// ---------------------------------------------------------------------------
// Opening the generate-HDR dialog with real tagged photos, and the zoom a
// new tone-mapping preview opens at.
#include "core/pyramid.h"
#include "hdr/ui/evselection.h"
#include "hdr/ui/generatehdr.h"
#include "hdr/ui/genhdr_options.h"
#include "mainwindow/photos_fixture.h"
#include "view/mainimagearea.h"
#include "widgets/zoomwidget.h"

namespace {

const char* const aebNoticeId = "{0BF7D85F-449A-4154-9DBB-FA869F6F18F5}";
const char* const sameEvId = "{24E2D83B-A120-4DA9-BECE-0C33486345EA}";

class HandOffTest : public PhotosTest {
protected:
    // A bracket shot: the capture tags, and the camera's bracketing value.
    QString shot(const QString& name, int level, const QString& exposure, const QString& bias)
    {
        const QString path = jpeg(name, 96, 64, level);
        tag(path, shotTags(exposure) + QStringList({"-ExposureCompensation=" + bias}));
        return path;
    }
    // Opens the dialog as the window does; inspect sees it open, then it is
    // cancelled once its opening work has ended. False when none opened.
    bool openDialog(std::function<void(generateHDR*)> inspect = {})
    {
        // Boxes given before the dialog are answered by the hook; this polls
        // for the dialog itself until the call returns.
        struct state_t {
            bool opened = false;
            bool active = true;
        };
        auto state = std::make_shared<state_t>();
        auto poll = std::make_shared<std::function<void()>>();
        mainWindow* w = window.get();
        *poll = [w, state, inspect, weak = std::weak_ptr<std::function<void()>>(poll)]() {
            if (!state->active)
                return;
            generateHDR* d = w->generateHDRdialog;
            if (d != nullptr && QApplication::activeModalWidget() == d) {
                if (!state->opened && inspect)
                    inspect(d);
                state->opened = true;
                // Cancelled once its opening work has ended.
                if (d->progressBar->isHidden() && d->worker == nullptr && d->workerThread.isNull()) {
                    d->reject();
                    return;
                }
            }
            if (auto next = weak.lock())
                QTimer::singleShot(10, [next]() { (*next)(); });
        };
        QTimer::singleShot(0, [poll]() { (*poll)(); });
        window->showGenerateHDR(false);
        state->active = false;
        return state->opened;
    }
};

} // namespace

// The camera's bracketing values disagree with the exposure times by 1 EV:
// the EV source turns to automatic with one notice per set of photos.
TEST_F(HandOffTest, UnreliableExifNoticeOncePerPhotoSet)
{
    const QString a = shot("a.jpg", 30, "1/400", "-2");
    const QString b = shot("b.jpg", 90, "1/100", "0");
    const QString c = shot("c.jpg", 170, "1/25", "1");
    mainWindow* w = makeWindow();
    ASSERT_TRUE(addAndWait({a, b, c}));
    ASSERT_TRUE(w->evSelection->exifButton->isChecked());
    boxes.clear();

    ASSERT_TRUE(openDialog());
    EXPECT_EQ(boxesWith(aebNoticeId), 1);
    EXPECT_TRUE(w->evSelection->autoButton->isChecked());
    // Every photo's EV in use is logged.
    for (const QString& path : {a, b, c})
        EXPECT_EQ(log.filter(QRegularExpression("^- " + QRegularExpression::escape(path) + ": -?\\d+\\.\\d\\d EV\n$")).size(), 1)
            << path.toStdString();
    // The user takes the EXIF values again: the same photos give no notice.
    w->evSelection->exifButton->click();
    ASSERT_TRUE(w->evSelection->exifButton->isChecked());
    ASSERT_TRUE(openDialog());
    EXPECT_EQ(boxesWith(aebNoticeId), 1);

    // A photo added makes a new set.
    const QString d = shot("d.jpg", 220, "1/6", "2");
    ASSERT_TRUE(addAndWait({d}));
    w->evSelection->exifButton->click();
    ASSERT_TRUE(openDialog());
    EXPECT_EQ(boxesWith(aebNoticeId), 2);
}

// Two photos with one exposure: a warning, never in an automatic run.
TEST_F(HandOffTest, SameEvWarningNeverInAutomaticRuns)
{
    const QString a = shot("a.jpg", 60, "1/100", "0");
    const QString b = shot("b.jpg", 120, "1/100", "0");
    mainWindow* w = makeWindow();
    ASSERT_TRUE(addAndWait({a, b}));
    ASSERT_TRUE(w->evSelection->exifButton->isChecked());
    boxes.clear();
    ASSERT_TRUE(openDialog());
    EXPECT_EQ(boxesWith(sameEvId), 1);

    // An automatic run goes on by itself to the saved result.
    commandLineParams.autoProcess = true;
    boxes.clear();
    w->showGenerateHDR(false);
    EXPECT_EQ(boxesWith(sameEvId), 0);
    ASSERT_TRUE(waitFor([w]() { return w->unattendedRunFinished; }, 60000));
    EXPECT_EQ(w->unattendedExitCode, 0);
    EXPECT_TRUE(boxes.empty());
}

// One of two photos included: that photo is in the working image when the
// dialog opens, and the dialog carries the button's title.
TEST_F(HandOffTest, TheOnlyIncludedPhotoIsReadFirst)
{
    const QString a = shot("a.jpg", 40, "1/400", "0");
    const QString b = shot("b.jpg", 200, "1/25", "0");
    mainWindow* w = makeWindow();
    ASSERT_TRUE(addAndWait({a, b}));
    processingProject* p = w->project;
    const std::vector<imageItem*> strip = stripFromTop();
    ASSERT_EQ(strip.size(), 2u);
    strip[0]->includeBox->click();
    ASSERT_FALSE(p->photos[0].inUse);
    ASSERT_TRUE(p->photos[1].inUse);
    ASSERT_NE(p->image16.levels, nullptr);
    const size_t samples = size_t(p->width) * p->height * 3;
    std::fill_n(static_cast<uint16_t*>(p->image16.levels[0].data), samples, uint16_t(0));

    pyramid_t expected;
    ASSERT_TRUE(allocPyramid(&expected, p->width, p->height, 1, pyramidTypeU16, 3));
    ASSERT_TRUE(p->readFromTempFile(&p->photos[1], 0, &expected));
    bool same = false;
    QString title;
    ASSERT_TRUE(openDialog([&](generateHDR* d) {
        same = std::memcmp(p->image16.levels[0].data, expected.levels[0].data, samples * 2) == 0;
        title = d->windowTitle();
    }));
    freePyramid(&expected);
    EXPECT_TRUE(same);
    EXPECT_EQ(title, w->generateButton->text());
}

// "SavingResult/HdrFormat" picks the HDR file's extension; the path is
// proposed once per project.
TEST_F(HandOffTest, HdrFileExtensionProposedOncePerProject)
{
    const QString a = shot("a.jpg", 40, "1/400", "0");
    const QString b = shot("b.jpg", 200, "1/25", "0");
    mainWindow* w = makeWindow();
    ASSERT_TRUE(addAndWait({a, b}));
    const struct {
        int format;
        const char* extension;
    } rows[] = {{0, ".exr"}, {1, ".hdr"}, {2, ".hdr.tif"}};
    const QString folder = QDir::toNativeSeparators(files.path()) + "/";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.format);
        options->savingResultHdrFormat = r.format;
        w->hdrFileName.clear(); // as a new project leaves it
        QString proposed;
        ASSERT_TRUE(openDialog([&](generateHDR* d) { proposed = d->optionsGroup->hdrPath->dir(); }));
        EXPECT_TRUE(proposed.startsWith(folder)) << proposed.toStdString();
        EXPECT_TRUE(proposed.endsWith(r.extension)) << proposed.toStdString();
        EXPECT_FALSE(proposed.mid(folder.size()).startsWith(".")) << proposed.toStdString();
    }
    const QString first = w->hdrFileName;
    options->savingResultHdrFormat = 0;
    QString again;
    ASSERT_TRUE(openDialog([&](generateHDR* d) { again = d->optionsGroup->hdrPath->dir(); }));
    EXPECT_EQ(again, first);
}

// A preview that fits at more than 100 % opens at 100 %; one that fits at
// 100 % or less opens fitted.
TEST_F(PreparedWindowTest, NewPreviewOpensAtFitOrAtMost100Percent)
{
    // A generated image of w x h from two photos, in a window of one size.
    auto open = [this](int w, int h) {
        window.reset();
        mainWindow* win = makePreparedWindow(w, h);
        win->project->hdrPresent = true;
        addPhotoRecord();
        addPhotoRecord();
        win->resize(1400, 900);
        win->show();
        win->hdrGenerated();
        EXPECT_TRUE(waitFor([win]() { return win->preprocessWorker == nullptr; }));
        EXPECT_TRUE(waitIdle());
        return win;
    };
    // The view's size once the tone-mapping layout is in place.
    mainWindow* win = open(64, 48);
    const int cw = win->workspace->canvas->width();
    const int ch = win->workspace->canvas->height();
    ASSERT_GT(cw, 200);
    ASSERT_GT(ch, 200);
    const struct {
        int percent;
        bool fit;
    } rows[] = {{120, false}, {100, true}, {50, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.percent);
        // The width that fits at exactly r.percent; the height fits more.
        const int w = int(cw * 100.0 / r.percent) - 10;
        const int h = std::min(w, int(ch * 100.0 / r.percent) - 10) / 2;
        win = open(w, h);
        ASSERT_EQ(win->workspace->canvas->width(), cw);
        EXPECT_EQ(win->zoom->fitScaleValue(), r.percent);
        EXPECT_EQ(win->zoom->isFit(), r.fit);
        if (!r.fit) {
            EXPECT_DOUBLE_EQ(win->workspace->canvas->scale, 1.0);
        }
    }
}
