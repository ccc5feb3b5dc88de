// A project saved with its photos (without its HDR image) and reopened is the
// project that was saved: its exposure values, shown in the strip and used by
// the merge; the generate-HDR options, in the header as the merge used them
// and back in the dialog; the same image from the reopened merge, also after
// alignment with its crop and after lens correction. Loading and merging a
// project leaves the user's generate-HDR defaults as they were.
#include "workflow/project_window_fixture.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QTimer>

#include "hdr/ui/evselection.h"
#include "hdr/ui/genhdr_denoise.h"
#include "hdr/ui/genhdr_options.h"
#include "widgets/imageitem.h"

#include <QSpinBox>

namespace {

class ProjectReopen : public ProjectHdrEmbed {
protected:
    // Saves the project with its photos only.
    void savePhotos(const QString& file)
    {
        saveProject(file, [](saveProjectOpts* d) {
            if (d->hdrImage->isChecked())
                d->hdrImage->click();
            ASSERT_TRUE(d->inputImages->isChecked());
        });
    }

    // Reopens a project saved without its HDR image: the generate-HDR dialog
    // opens; inspect sees it once its opening has ended, then "Generate HDR"
    // runs the merge.
    void reopen(const QString& file, const std::function<void(generateHDR*)>& inspect = {})
    {
        options->newProjectAutoToTM = 0; // the dialog waits to be looked at
        bool generated = false;
        whenDialogReady([&](generateHDR* d) {
            if (inspect)
                inspect(d);
            generated = true;
            d->generateButton->click();
        });
        answers[""] = styledMessageBox::Yes; // "Close current project?"
        log.clear();
        window->loadProjectSlot(file);
        ASSERT_TRUE(testutil::waitFor([this]() { return window->projectFileState()->loadWorker == nullptr; }, 60000));
        options->newProjectAutoToTM = 2;
        ASSERT_TRUE(generated);
        ASSERT_TRUE(toneMappingReady());
        ASSERT_TRUE(log.join("").contains("Project loaded.\n")) << log.join("").toStdString();
    }

    // The project closed and the test's bracket in its place.
    void newBracket()
    {
        window->newProject(true, false);
        ASSERT_TRUE(window->project->photos.isEmpty());
        addBracket();
        window->generateButton->setEnabled(true);
    }

    static project_header_ver_4_t header(const QString& file)
    {
        project_header_ver_4_t h{};
        FILE* f = fopen(QFile::encodeName(file).constData(), "rb");
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(readProjectHeader(f, QFileInfo(file).size(), &h), projectHeaderOk);
            fclose(f);
        }
        return h;
    }

    double evOf(const QString& name) const
    {
        for (const imageInfo_t& p : window->project->photos)
            if (QFileInfo(p.path).fileName() == name)
                return p.ev;
        ADD_FAILURE() << "no photo " << name.toStdString();
        return 0.0;
    }
    // The value the strip's EV control of that photo shows.
    double shownEvOf(const QString& name) const
    {
        for (imageItem* item : window->stripItems)
            if (item->photo && QFileInfo(item->photo->path).fileName() == name && item->evSlider)
                return item->evSlider->value();
        ADD_FAILURE() << "no strip item " << name.toStdString();
        return 0.0;
    }

    // The generate-HDR keys of settings.cfg as the program writes it.
    QMap<QString, QString> generateDefaults()
    {
        // The check the write makes first would move the test's scratch folder.
        const auto scratchpad = options->scratchpad;
        options->writeSettings();
        options->scratchpad = scratchpad;
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        QMap<QString, QString> keys;
        for (const QString& k : s.allKeys())
            if (k.startsWith("GenerateHDR/") || k.startsWith("EnhanceLDR") || k == "Processing/PanoramaMode")
                keys.insert(k, s.value(k).toString());
        return keys;
    }
};

} // namespace

// A hand-set EV (3.72, the estimate would be about 1) and an automatic one
// with more decimals than the EV control shows (-1.0625) come back exactly,
// shown in the strip and listed by the merge, over three saves and reopens;
// the result stays within one level.
TEST_F(ProjectReopen, ExposureValuesComeBackAsStored)
{
    addBracket();
    processingProject* p = window->project;
    p->photos[0].ev = p->photos[0].evShown = -1.0625;
    p->photos[2].ev = p->photos[2].evShown = 3.72;
    p->calcRelativeEVs();
    ASSERT_EQ(p->photos[2].ev, 3.72);
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    EXPECT_TRUE(log.join("").contains("e2.tif: 3.72 EV\n"));
    const QImage first = savedResult("first");
    const QSize size(p->width, p->height);

    for (int trip = 1; trip <= 3; ++trip) {
        SCOPED_TRACE(trip);
        const QString file = scratch.path() + QString("/trip%1.bvpx").arg(trip);
        savePhotos(file);
        const project_header_ver_4_t h = header(file);
        EXPECT_EQ(h.photoEVs[0], -1.0625);
        EXPECT_EQ(h.photoEVs[1], 0.0);
        EXPECT_EQ(h.photoEVs[2], 3.72);

        ASSERT_NO_FATAL_FAILURE(reopen(file));
        const QString text = log.join("");
        EXPECT_EQ(evOf("e0.tif-bvpx"), -1.0625);
        EXPECT_EQ(evOf("e2.tif-bvpx"), 3.72);
        EXPECT_DOUBLE_EQ(shownEvOf("e0.tif-bvpx"), -1.06);
        EXPECT_DOUBLE_EQ(shownEvOf("e2.tif-bvpx"), 3.72);
        EXPECT_TRUE(text.contains("e0.tif-bvpx: -1.06 EV\n") && text.contains("e2.tif-bvpx: 3.72 EV\n"))
            << text.toStdString();
        EXPECT_EQ(QSize(p->width, p->height), size);
        EXPECT_LE(largestDifference(savedResult(QString("trip%1").arg(trip)), first), 1);
    }
}

// The generate-HDR options a merge ran with are in the header of the project
// saved after it, whatever the dialog shows later, and fill the dialog when
// the project is reopened; its merge gives the same image.
TEST_F(ProjectReopen, GenerateOptionsTravelWithTheProject)
{
    struct row_t {
        const char* what;
        bool noise;
        int strength, softness, colors;
        int method, selectivity, rejectBrightest, rejectDarkest, smartStrength;
        bool panorama;
    };
    const row_t rows[] = {
        { "noise filter 2/2", true, 2, 2, 0, 0, 2, 0, 0, 1, false },
        { "noise 4/3 colours 5, selectivity none, rejects", true, 4, 3, 5, 0, 0, 1, 1, 1, false },
        { "Smart Merge strength 3, 360°", false, 2, 2, 0, 1, 2, 0, 0, 3, true },
        { "Stack", false, 2, 2, 0, 2, 3, 0, 0, 1, false },
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        // The options set by hand in the dialog of a new bracket.
        ASSERT_NO_FATAL_FAILURE(newBracket());
        options->newProjectAutoToTM = 0;
        bool ran = false;
        whenDialogReady([&](generateHDR* d) {
            genHDR_options* g = d->optionsGroup;
            g->denoise->setChecked(r.noise);
            g->denoise->strength->setValue(r.strength);
            g->denoise->softness->setValue(r.softness);
            g->denoise->colors->setValue(r.colors);
            g->methodCombo->setCurrentIndex(r.method);
            g->selectivity->selectivityCombo->setCurrentIndex(r.selectivity);
            g->selectivity->rejectBrightest->setValue(r.rejectBrightest);
            g->selectivity->rejectDarkest->setValue(r.rejectDarkest);
            g->smartMerge->strength->setValue(r.smartStrength);
            d->panoramaBox->setChecked(r.panorama);
            ran = true;
            d->generateButton->click();
        });
        ASSERT_TRUE(runGenerateHDR()) << log.join("").toStdString();
        ASSERT_TRUE(ran);
        ASSERT_TRUE(toneMappingReady());
        options->newProjectAutoToTM = 2;
        const QImage merged = savedResult("merged");
        // The dialog changed after the merge does not change what it used.
        window->generateHDRdialog->optionsGroup->denoise->setChecked(!r.noise);
        window->generateHDRdialog->optionsGroup->methodCombo->setCurrentIndex((r.method + 1) % 3);
        // EVs from the automatic estimate, as its button says.
        {
            const QSignalBlocker b(window->evSelection->autoButton);
            window->evSelection->autoButton->setChecked(true);
        }

        const QString file = scratch.path() + "/options.bvpx";
        savePhotos(file);
        const project_header_ver_4_t h = header(file);
        EXPECT_EQ(h.noiseFilter, r.noise ? 1 : 0);
        EXPECT_EQ(h.noiseStrength, r.strength);
        EXPECT_EQ(h.noiseSoftness, r.softness);
        EXPECT_EQ(h.noiseColors, r.colors);
        EXPECT_EQ(h.mergeMethod, r.method);
        EXPECT_EQ(h.selectivity, r.selectivity);
        EXPECT_EQ(h.rejectBrightest, r.rejectBrightest);
        EXPECT_EQ(h.rejectDarkest, r.rejectDarkest);
        EXPECT_EQ(h.smartMergeStrength, r.smartStrength);
        EXPECT_EQ(h.panorama, r.panorama ? 1 : 0);
        EXPECT_EQ(h.ghostRemoval, 0);
        EXPECT_EQ(h.autoAlign, 0);
        EXPECT_EQ(h.lensCorrectionKind, 0);
        EXPECT_EQ(h.evSource, 3);

        ASSERT_NO_FATAL_FAILURE(reopen(file, [&](generateHDR* d) {
            genHDR_options* g = d->optionsGroup;
            EXPECT_EQ(g->denoise->isChecked(), r.noise);
            EXPECT_EQ(int(g->denoise->strength->value()), r.strength);
            EXPECT_EQ(int(g->denoise->softness->value()), r.softness);
            EXPECT_EQ(int(g->denoise->colors->value()), r.colors);
            EXPECT_EQ(g->methodCombo->currentIndex(), r.method);
            EXPECT_EQ(g->selectivity->selectivityCombo->currentIndex(), r.selectivity);
            EXPECT_EQ(g->selectivity->rejectBrightest->value(), r.rejectBrightest);
            EXPECT_EQ(g->selectivity->rejectDarkest->value(), r.rejectDarkest);
            EXPECT_EQ(int(g->smartMerge->strength->value()), r.smartStrength);
            EXPECT_EQ(d->panoramaBox->isChecked(), r.panorama);
            EXPECT_FALSE(g->deghostBox->isChecked());
            EXPECT_FALSE(g->saveHdrBox->isChecked());
            EXPECT_FALSE(d->alignAutoBox->isChecked());
            EXPECT_TRUE(d->alignCropBox->isChecked());
            EXPECT_FALSE(d->lensAutoBox->isChecked());
            EXPECT_TRUE(d->lensCropBox->isChecked());
            EXPECT_EQ(d->lensModeCombo->currentIndex(), 4);
            EXPECT_FALSE(d->lensModeCombo->isEnabled());
        }));
        EXPECT_LE(largestDifference(savedResult("reopened"), merged), 1);
    }
}

// Loading a project and merging it keeps the user's defaults: the dialog
// shows the project's options (alignment off here, noise filter off) while
// the user's defaults have them on; only a control changed by hand in that
// dialog becomes a default. The next new bracket opens with the defaults.
TEST_F(ProjectReopen, AProjectLeavesTheUsersDefaults)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    const QString file = scratch.path() + "/plain.bvpx";
    savePhotos(file);

    // The user's defaults now differ from the project's options.
    options->generateHDRAutoAlign = true;
    options->generateHDRAutoAlignAutoCrop = false;
    options->generateHDRNoiseFilter = true;
    options->generateHDRNoiseFilterStrength = 3;
    options->generateHDRNoiseFilterSoftness = 4;
    options->generateHDRMethod = 1;
    const QMap<QString, QString> before = generateDefaults();
    ASSERT_EQ(before.value("GenerateHDR/AutoAlign"), "true");

    ASSERT_NO_FATAL_FAILURE(reopen(file, [](generateHDR* d) {
        EXPECT_FALSE(d->alignAutoBox->isChecked());
        EXPECT_FALSE(d->optionsGroup->denoise->isChecked());
        EXPECT_EQ(d->optionsGroup->methodCombo->currentIndex(), 0);
    }));
    EXPECT_EQ(generateDefaults(), before) << "a project merge changed the user's defaults";

    // A box changed by hand is stored, and only that one.
    ASSERT_NO_FATAL_FAILURE(reopen(file, [](generateHDR* d) { d->optionsGroup->selectivity->rejectDarkest->setValue(1); }));
    QMap<QString, QString> expected = before;
    const QMap<QString, QString> after = generateDefaults();
    expected.insert("GenerateHDR/RejectDarkest", "1");
    EXPECT_EQ(after, expected);

    // A new bracket opens with the user's defaults.
    ASSERT_NO_FATAL_FAILURE(newBracket());
    options->newProjectAutoToTM = 0;
    bool shown = false;
    whenDialogReady([&](generateHDR* d) {
        shown = true;
        EXPECT_TRUE(d->alignAutoBox->isChecked());
        EXPECT_FALSE(d->alignCropBox->isChecked());
        EXPECT_TRUE(d->optionsGroup->denoise->isChecked());
        EXPECT_EQ(int(d->optionsGroup->denoise->strength->value()), 3);
        EXPECT_EQ(int(d->optionsGroup->denoise->softness->value()), 4);
        EXPECT_EQ(d->optionsGroup->methodCombo->currentIndex(), 1);
        EXPECT_EQ(d->optionsGroup->selectivity->rejectDarkest->value(), 1);
        d->cancelButton->click();
    });
    window->showGenerateHDR(true);
    EXPECT_TRUE(shown);
    EXPECT_EQ(generateDefaults(), expected);
}

// A hand-held bracket (the 2nd and 3rd photos shifted and turned a little)
// merged with automatic alignment and its crop, or with lens correction, and
// saved with its photos: reopened and merged without touching the dialog it
// gives the same size and the same image (the stored photos keep 12 bits).
TEST_F(ProjectReopen, AlignedOrLensCorrectedPhotosMergeAgainToTheSameImage)
{
    setCameraAnswer("Acme Zeta One", "Acme Prime 50mm f/2", 50.0, 8.0);
    struct case_t {
        const char* what;
        bool align, lens;
    };
    const case_t cases[] = {
        { "aligned and cropped", true, false },
        { "lens corrected", false, true },
    };
    constexpr int w = 480, h = 360;
    const alignScene_t scene;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        window->newProject(true, false);
        QSettings(settingsFilePath(), QSettings::IniFormat).remove("GenerateHDR/Specific");
        options->generateHDRAutoAlign = c.align;
        options->generateHDRAutoAlignAutoCrop = c.align;
        options->generateHDRAutoLensCorrection = c.lens;
        options->generateHDRAutoLensCorrectionMode = 5;
        options->generateHDRAutoLensCorrectionAutoCrop = c.lens;
        GenHdrFixture::addBracket(w, h, "a", {-1.0, 0.0, 1.0}, [&](int i, double ev) {
            // Photo i turned by 0.17 i degrees about the middle and moved by (2i, i).
            const double a = 0.17 * i * 3.14159265358979 / 180.0, cs = std::cos(a), sn = std::sin(a);
            std::vector<double> L(size_t(w) * h * 3);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double dx = x - w / 2.0, dy = y - h / 2.0;
                    const double sx = cs * dx - sn * dy + w / 2.0 - 2.0 * i, sy = sn * dx + cs * dy + h / 2.0 - i;
                    for (int ch = 0; ch < 3; ++ch)
                        L[(size_t(y) * w + x) * 3 + ch] = scene.value(sx, sy) / 65536.0;
                }
            return bracket::render(L, ev, true);
        });
        // 16-bit photos: the project keeps 12 bits of them.
        for (imageInfo_t& photo : window->project->photos)
            photo.depthClass = 2;
        window->generateButton->setEnabled(true);
        ASSERT_TRUE(merge()) << log.join("").toStdString();
        processingProject* p = window->project;
        const QSize size(p->width, p->height);
        if (c.align) {
            ASSERT_NE(size, QSize(w, h)) << "the crop did not make the image smaller";
        }
        const QImage merged = savedResult("merged");
        const QString file = scratch.path() + "/handheld.bvpx";
        savePhotos(file);
        const project_header_ver_4_t hd = header(file);
        EXPECT_EQ(hd.autoAlign, c.align ? 1 : 0);
        EXPECT_EQ(hd.lensCorrectionKind, c.lens ? 5 : 0);

        const size_t stagesBefore = stages.size();
        ASSERT_NO_FATAL_FAILURE(reopen(file, [&](generateHDR* d) {
            EXPECT_EQ(d->alignAutoBox->isChecked(), c.align);
            // Photos aligned before they were stored are not aligned again.
            EXPECT_EQ(d->alignAutoBox->isEnabled(), !c.align);
            EXPECT_EQ(d->lensAutoBox->isChecked(), c.lens);
            if (c.lens) {
                EXPECT_EQ(d->lensModeCombo->currentData().toInt(), 5);
            }
        }));
        for (size_t i = stagesBefore; i < stages.size(); ++i)
            EXPECT_GE(stages[i].state, 2) << "a pre-stage ran again";
        EXPECT_EQ(QSize(p->width, p->height), size);
        // The stored photos keep 12 bits: single pixels move a few levels.
        const QImage reopened = savedResult("reopened");
        ASSERT_EQ(reopened.size(), merged.size());
        EXPECT_LT(meanDifference(reopened, merged, merged.rect()), 0.5);
    }
}
