// The RAW and FITS options of an adding call: the same-settings box, another
// photo chosen first, "Convert to" only for the project's first RAW photo, a
// cancelled dialog, and a batch task's options and calibration frames
// applied without a dialog.
#include "mainwindow/photos_fixture.h"

#include <QGroupBox>
#include <QLineEdit>

#include "core/batchtask.h"
#include "core/pyramid.h"
#include "core/tonemap/tmtables.h"
#include "formats/fits.h"
#include "loading/calibframe.h"
#include "loading/fitsloadoptions.h"
#include "loading/rawloadoptions.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "workflow/batchlog.h"

namespace {

class RawStageTest : public PhotosTest {
protected:
    // Three copies of one DNG.
    QStringList copies()
    {
        return {dng("c1.dng"), dng("c2.dng"), dng("c3.dng")};
    }
    // What a RAW dialog showed: its photo, whether the same-settings box and
    // the colour space could be used.
    struct shown_t {
        QString photo;
        bool sameBox;
        bool colorSpace;
    };
    // Answers the next RAW dialog with result after setting the box.
    void answerRaw(bool sameSettings, int result)
    {
        dialogAnswers.push_back([this, sameSettings, result](QDialog* d) {
            auto* raw = qobject_cast<rawLoadOptions*>(d);
            if (!raw)
                return 1;
            shown.push_back({raw->otherImages->currentText(), !raw->sameSettingsCheck->isHidden(),
                             raw->colorSpace->isEnabled()});
            raw->sameSettingsCheck->setChecked(sameSettings);
            return result;
        });
    }
    QStringList shownPhotos() const
    {
        QStringList out;
        for (const shown_t& s : shown)
            out << s.photo;
        return out;
    }
    // A 16-bit grey FITS image of w x h.
    QString fits(const QString& name, int w, int h, int level)
    {
        QByteArray bytes;
        const auto card = [&bytes](const char* key, const QByteArray& value) {
            bytes += (QByteArray(key).leftJustified(8, ' ') + "= " + value.rightJustified(20, ' '))
                         .leftJustified(80, ' ', true);
        };
        card("SIMPLE", "T");
        card("BITPIX", "16");
        card("NAXIS", "2");
        card("NAXIS1", QByteArray::number(w));
        card("NAXIS2", QByteArray::number(h));
        bytes += QByteArray("END").leftJustified(80, ' ');
        while (bytes.size() % 2880)
            bytes += ' ';
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = level * 200 + (x * 37 + y * 11) % 500 - 32768;
                bytes.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
            }
        while (bytes.size() % 2880)
            bytes += char(0);
        const QString path = files.filePath(name);
        EXPECT_TRUE(testutil::writeFile(path, bytes));
        return path;
    }
    rawLoadOptions* rawDialog() const { return dynamic_cast<rawLoadOptions*>(window->project->rawOptions); }

    std::vector<shown_t> shown;
};

} // namespace

TEST_F(RawStageTest, SameSettingsBoxAndOtherPhotoFirst)
{
    const QStringList paths = copies();

    // Ticked on the first dialog: the others settle without one.
    answerRaw(true, 1);
    makeWindow();
    ASSERT_TRUE(addAndWait(paths));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].sameBox);
    EXPECT_TRUE(shown[0].colorSpace);
    EXPECT_EQ(window->project->photos.size(), 3);

    // A second call into a project with RAW photos: no colour space choice;
    // one photo queued: no same-settings box.
    shown.clear();
    answerRaw(false, 1);
    ASSERT_TRUE(addAndWait({dng("c4.dng")}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].sameBox);
    EXPECT_FALSE(shown[0].colorSpace);
    window.reset();

    // Cleared each time: three dialogs, the last without the box, the colour
    // space only on the first.
    shown.clear();
    for (int i = 0; i < 3; ++i)
        answerRaw(false, 1);
    makeWindow();
    ASSERT_TRUE(addAndWait(paths));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shownPhotos(), QStringList({"c1.dng", "c2.dng", "c3.dng"}));
    EXPECT_EQ(QList<bool>({shown[0].sameBox, shown[1].sameBox, shown[2].sameBox}), QList<bool>({true, true, false}));
    EXPECT_EQ(QList<bool>({shown[0].colorSpace, shown[1].colorSpace, shown[2].colorSpace}),
              QList<bool>({true, false, false}));
    window.reset();

    // 102: the third photo is settled next; the first stays queued.
    shown.clear();
    answerRaw(false, 102);
    for (int i = 0; i < 3; ++i)
        answerRaw(false, 1);
    makeWindow();
    ASSERT_TRUE(addAndWait(paths));
    EXPECT_EQ(shownPhotos(), QStringList({"c1.dng", "c3.dng", "c1.dng", "c2.dng"}));
    EXPECT_EQ(window->project->photos.size(), 3);
}

TEST_F(RawStageTest, CancelLoadsNothing)
{
    const QStringList paths = copies();
    answerRaw(false, 1);
    answerRaw(false, 0);
    makeWindow();
    log.clear();
    EXPECT_FALSE(window->addImages(paths));
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(logCount("Starting image load threads"), 0);
    EXPECT_TRUE(window->project->photos.isEmpty());
    EXPECT_TRUE(window->loadingState.pendingPhotos.isEmpty());
    EXPECT_EQ(window->project->width, 0);
}

// A batch task's RAW options go into the dialog without showing it.
TEST_F(RawStageTest, BatchTaskOptions)
{
    struct case_t {
        int colorSpace, whiteBalance;
        bool recover;
        const char* colorItem;
        int wbIndex;
    };
    const case_t cases[] = {
        {7, 1, true, "DCI-P3", 1},
        {6, 0, false, "sRGB", 0},
        {2, 3, false, "Adobe RGB", 0},
    };
    const QStringList paths = {dng("c1.dng"), dng("c2.dng")};
    const QString brightness =
        "The extra options for RAW brightness correction (auto adjust brightness and highlights recovery) alter "
        "the photos in a way that they cannot be properly calibrated later on. You should not use these when "
        "processing a HDR sequence.";
    for (const case_t& c : cases) {
        mainWindow* w = makeWindow();
        batchTaskItemSettings_t task;
        w->project->batchActive = true;
        w->project->batchTask = &task;
        w->project->batchRawColorSpace = c.colorSpace;
        w->project->batchRawWhiteBalance = c.whiteBalance;
        w->project->batchRawOther = c.recover;
        w->project->batchRawRecoverHighlights = c.recover;
        // A dark frame the decoder cannot use (the dcraw decoder takes
        // none): noted, the photos still load.
        options->loadRAWUseLibraw = !c.recover;
        w->project->batchDarkFrame = c.recover ? dng("dark.dng") : QString();
        ASSERT_TRUE(addAndWait(paths)) << c.colorSpace;
        EXPECT_TRUE(shown.empty());
        EXPECT_TRUE(dialogTitles.isEmpty()) << dialogTitles.join(",").toStdString();
        rawLoadOptions* d = rawDialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->colorSpace->currentText(), QString(c.colorItem)) << c.colorSpace;
        EXPECT_EQ(d->whiteBalanceMode->currentIndex(), c.wbIndex) << c.whiteBalance;
        EXPECT_TRUE(d->sameSettingsCheck->isChecked());
        EXPECT_EQ(w->project->photos.size(), 2);
        const auto& lines = w->batchDialog->logLines;
        EXPECT_EQ(lines.contains(qMakePair(3, brightness)), c.recover) << c.colorSpace;
        EXPECT_EQ(lines.contains(qMakePair(3, QString("Failed to assign the dark frame."))), c.recover)
            << c.colorSpace;
        w->project->batchActive = false;
        w->project->batchTask = nullptr;
        window.reset();
    }
}

// Two FITS photos: the first dialog offers the same-settings box; a batch
// task's flat frame goes to the flat frame group, not the dark one.
TEST_F(RawStageTest, FitsPhotos)
{
    const QStringList paths = {fits("f1.fits", 64, 48, 40), fits("f2.fits", 64, 48, 120)};
    std::vector<bool> sameBox;
    dialogAnswers.push_back([&](QDialog* d) {
        auto* f = qobject_cast<fitsLoadOptions*>(d);
        sameBox.push_back(f && !f->sameSettingsCheck->isHidden());
        if (f)
            f->sameSettingsCheck->setChecked(true);
        return 1;
    });
    makeWindow();
    ASSERT_TRUE(addAndWait(paths));
    EXPECT_EQ(sameBox, std::vector<bool>({true}));
    EXPECT_EQ(window->project->photos.size(), 2);
    window.reset();

    dialogTitles.clear();
    const QString flat = fits("flat.fits", 64, 48, 100);
    mainWindow* w = makeWindow();
    batchTaskItemSettings_t task;
    w->project->batchActive = true;
    w->project->batchTask = &task;
    w->project->batchFlatFrame = flat;
    ASSERT_TRUE(addAndWait(paths));
    EXPECT_TRUE(dialogTitles.isEmpty());
    auto* d = dynamic_cast<fitsLoadOptions*>(w->project->fitsOptions);
    ASSERT_NE(d, nullptr);
    // The flat frame alone is read and used.
    EXPECT_TRUE(d->isFlatFrameEnabled());
    EXPECT_EQ(d->flatFrame.path->lineEdit->text(), flat);
    EXPECT_FALSE(d->darkFrame.group->isChecked());
    EXPECT_EQ(w->project->photos.size(), 2);
    w->project->batchActive = false;
    w->project->batchTask = nullptr;
}

// A three-plane FITS photo added with levels and a white balance set in its
// dialog loads exactly as the FITS reader gives it with those values.
TEST_F(RawStageTest, FitsPhotoLoadsWithTheDialogsLevelsAndWhiteBalance)
{
    const int w = 48, h = 40;
    QByteArray bytes;
    const auto card = [&bytes](const char* key, const QByteArray& value) {
        bytes += (QByteArray(key).leftJustified(8, ' ') + "= " + value.rightJustified(20, ' '))
                     .leftJustified(80, ' ', true);
    };
    card("SIMPLE", "T");
    card("BITPIX", "16");
    card("NAXIS", "3");
    card("NAXIS1", QByteArray::number(w));
    card("NAXIS2", QByteArray::number(h));
    card("NAXIS3", "3");
    bytes += QByteArray("END").leftJustified(80, ' ');
    while (bytes.size() % 2880)
        bytes += ' ';
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = 8000 + c * 9000 + x * 700 + y * 300 - 32768;
                bytes.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
            }
    while (bytes.size() % 2880)
        bytes += char(0);
    const QString path = files.filePath("rgb.fits");
    ASSERT_TRUE(testutil::writeFile(path, bytes));

    options->loadFITSAutoPreview = false;
    dialogAnswers.push_back([](QDialog* d) {
        auto* f = qobject_cast<fitsLoadOptions*>(d);
        if (!f)
            return 1;
        f->blackPoint->setValue(0.1);
        f->whitePoint->setValue(0.05);
        f->gamma->setValue(2.0);
        f->temperature->setValue(1.2);
        return 1;
    });
    mainWindow* win = makeWindow();
    ASSERT_TRUE(addAndWait({ path })) << log.join("").toStdString();
    processingProject* project = win->project;
    ASSERT_EQ(project->photos.size(), 1);
    ASSERT_EQ(project->width, w);

    std::vector<uint16_t> loaded(size_t(w) * h * 3);
    pyramid_t p;
    initPyramid(&p, false);
    makePyramid(&p, w, h, 1, pyramidTypeU16, 3, false);
    p.levels[0].data = loaded.data();
    p.levels[0].pixelCount = uint64_t(w) * uint64_t(h);
    ASSERT_TRUE(project->readFromTempFile(&project->photos[0], 0, &p));

    double wb[3];
    int kelvin = 0;
    temperatureToMultipliers(wb, &kelvin, 1.2, 1.0);
    ASSERT_NE(wb[0], wb[2]);
    std::vector<uint16_t> direct(loaded.size());
    imageLoader loader;
    ASSERT_TRUE(loadFITS(&loader, path, w, h, direct.data(), false, 0.1, 0.05, 1.0 / 2.0, nullptr, nullptr, nullptr,
                         nullptr, wb, nullptr, false, false));
    EXPECT_EQ(loaded, direct);
}
