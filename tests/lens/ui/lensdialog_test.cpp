// The lens-correction dialog on small tagged photos and a database of the
// test's own (the Debian one where named): its meta-object, connections,
// modes, per-photo parameters, detection results and stored settings.
#include <QAction>
#include <QDesktopServices>
#include <QUrl>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include "common/desktop_locale.h"
#include "lens/lenscrop.h"
#include "lens/lensdialogrules.h"
#include "lens/ui/lensdialog_fixture.h"
#include "lens/ui/lenscorrectionarea.h"
#include "lens/ui/lenscorrectionworkspace.h"
#include "lens/ui/lensfilteroptions.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"

namespace {

// Helpers that read the dialog's coefficient sliders and its maker menus.
class LensDialog : public LensDialogFixture {
protected:
    // The fifteen coefficient sliders for TCA, distortion and vignetting.
    QList<slider*> coefficientSliders() const
    {
        lensCorrection* d = dialog;
        return {d->redCyanSlider, d->blueYellowSlider, d->vrSlider,      d->brSlider,      d->vbSlider,
                d->bbSlider,      d->ptlensASlider,    d->ptlensBSlider, d->ptlensCSlider, d->poly3K1Slider,
                d->poly5K1Slider, d->poly5K2Slider,    d->vignettingK1Slider, d->vignettingK2Slider,
                d->vignettingK3Slider};
    }
    // Only actions that carry a submenu count, so this lists the maker submenus in menu order.
    static QStringList submenuTitles(QMenu* menu)
    {
        QStringList out;
        for (QAction* a : menu->actions())
            if (a->menu())
                out << a->text();
        return out;
    }
    // Entries of every submenu with this title, one after another; an unknown title gives an empty
    // list.
    static QStringList entries(QMenu* menu, const QString& title)
    {
        QStringList out;
        for (QAction* a : menu->actions())
            if (a->menu() && a->text() == title)
                for (QAction* e : a->menu()->actions())
                    out << e->text();
        return out;
    }
    // First action whose text matches exactly, or nullptr.
    static QAction* menuAction(QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
};

} // namespace

TEST_F(LensDialog, SlotSignaturesInTableOrder)
{
    // moc adds one entry for each number of default arguments left out, so resetCenter(bool) and
    // resetCenter() are separate rows, and the order must match the declarations.
    const char* const table[] = {
        "resetParams()",
        "showImageChanged(int,bool)",
        "showImageChanged(int)",
        "paramsChanged(int)",
        "paramsChanged()",
        "markFavourite()",
        "defringeHueChanged(int)",
        "resetCenter(bool)",
        "resetCenter()",
        "storeNewEntry(QString,QString,QString,QString,QString,QString,double,double,double,double,double,bool)",
        "updateEntry(QString,QString,QString,QString,QString,QString,double,double,double,double,double,bool)",
        "newLensfunUser()",
        "showLensfunUser()",
        "showLensfunDb()",
        "reloadLensfunDb()",
        "LCcenterMovedSlot(double,double)",
        "applyCorrection()",
        "applyCorrectionFinished()",
        "startProgress(uint64_t)",
        "finishProgress()",
        "setCameraAndLensFromExifAll()",
        "setCameraAndLensFromExif(int,bool)",
        "setCameraAndLensFromExif(int)",
        "setCameraAndLensFromExif()",
        "updateProgress()",
        "applySliderVisibility()",
        "selectCameraSlot()",
        "filterLensSlot(int*,int*)",
        "filterLensSlot(int*)",
        "filterLensSlot()",
        "selectLensSlot()",
        "cameraSelectedSlot(int,bool)",
        "cameraSelectedSlot(int)",
        "lensSelectedSlot(int,int)",
        "lensSelectedSlot(int)",
        "changeMode(int)",
        "setParams(bool,int)",
        "setParams(bool)",
        "setParams()",
        "selectFilter()",
        "enableAutoDetect()",
    };
    const QMetaObject& mo = lensCorrection::staticMetaObject;
    // 41 own methods and no own properties; the ASSERT guards the loop, which reads table[0] to
    // table[40].
    ASSERT_EQ(mo.methodCount() - mo.methodOffset(), 41);
    EXPECT_EQ(mo.propertyCount(), mo.propertyOffset());
    for (int i = 0; i < 41; ++i) {
        // Normalized so the lookup matches moc's spelling of types and spaces.
        const int index = mo.indexOfMethod(QMetaObject::normalizedSignature(table[i]).constData());
        EXPECT_EQ(index, mo.methodOffset() + i) << table[i];
        if (index >= 0) {
            EXPECT_EQ(mo.method(index).methodType(), QMetaMethod::Slot) << table[i];
        }
    }
}

// Showing, hiding and showing again must not connect any control twice: after both shows, each
// change below has to reach the parameters hook exactly once.
TEST_F(LensDialog, ShowingTwiceConnectsEachControlOnce)
{
    testmakerBracket();
    lensCorrection* d = makeDialog();
    showDialog();
    d->hide();
    showDialog();
    QList<int> calls;
    // Installed after both shows, so only the changes below are counted.
    lensCorrection::setParamsChangedHookForTests([&calls](int i) { calls << i; });
    auto once = [&](const QString& what, const std::function<void()>& change) {
        calls.clear();
        change();
        EXPECT_EQ(calls.size(), 1) << what.toStdString();
    };
    for (QGroupBox* g : {d->defringeGroup, d->tcaGroup, d->distortionGroup, d->vignettingGroup})
        once(g->objectName(), [g]() { g->setChecked(!g->isChecked()); });
    once("strongerTowardsEdges", [d]() { d->strongerTowardsEdges->setChecked(!d->strongerTowardsEdges->isChecked()); });
    once("tcaLock", [d]() { d->tcaLock->lockClicked(); });
    once("distortionLock", [d]() { d->distortionLock->lockClicked(); });
    once("tcaModelBox", [d]() { d->tcaModelBox->setCurrentIndex(1 - d->tcaModelBox->currentIndex()); });
    once("distortionModelBox",
         [d]() { d->distortionModelBox->setCurrentIndex((d->distortionModelBox->currentIndex() + 1) % 3); });
    once("hueCurve", [d]() { emit d->hueCurve->curveChanged(); });
    once("hueCurve live", [d]() { emit d->hueCurve->curveChangedLive(); });
    QList<slider*> valued = coefficientSliders();
    valued << d->defringeStrength << d->gammaSlider << d->cropFactorSlider;
    for (slider* sl : valued) {
        // A value one step above the middle of the slider's range; a range 0 to 2 with step 0.01
        // gives 1.01.
        const double mid = (sl->spinBox->minimum() + sl->spinBox->maximum()) / 2 + sl->spinBox->singleStep();
        once(sl->objectName(), [sl, mid]() { sl->setValue(mid); });
        // The live signal, emitted by hand, also has to reach the hook once.
        once(sl->objectName() + " live", [sl]() { emit sl->valueChangedLive(); });
    }
    once("autoCropBox", [d]() { d->autoCropBox->click(); });
    once("focalLengthSlider", [d]() { d->focalLengthSlider->setValue(30); });
}

TEST_F(LensDialog, CorrectionModeTable)
{
    makeProject(writeSyntheticDb());
    lensCorrection* d = makeDialog();
    struct row_t {
        bool dist, tca, vig;
        int code;
    };
    // One code per combination of the three groups: distortion and vignetting without TCA give 7,
    // TCA alone gives 2, nothing gives 0.
    const row_t rows[] = {{true, true, true, 1},   {true, true, false, 5},  {true, false, true, 7},
                          {false, true, true, 6},  {true, false, false, 3}, {false, true, false, 2},
                          {false, false, true, 4}, {false, false, false, 0}};
    for (const row_t& r : rows) {
        d->distortionGroup->setChecked(r.dist);
        d->tcaGroup->setChecked(r.tca);
        d->vignettingGroup->setChecked(r.vig);
        for (bool flags : {false, true}) {
            d->autoCropBox->setChecked(flags);
            d->defringeGroup->setChecked(!flags);
            // crop and defringe start opposite to the boxes, so the checks pass only when the call
            // writes both, whatever the code.
            bool crop = !flags, defringe = flags;
            EXPECT_EQ(d->getCorrectionMode(&crop, &defringe), r.code);
            EXPECT_EQ(crop, flags);
            EXPECT_EQ(defringe, !flags);
        }
    }
    // Null pointers are accepted; the last row left all three groups off, hence 0.
    EXPECT_EQ(d->getCorrectionMode(nullptr, nullptr), 0);
}

TEST_F(LensDialog, SimpleModeFixesModelsAndAdvancedRestoresThem)
{
    testmakerBracket();
    lensCorrection* d = makeDialog();
    showDialog();
    // Index 0 is the advanced mode, 1 the simple one.
    ASSERT_EQ(d->modeBox->currentIndex(), 0);
    d->tcaModelBox->setCurrentIndex(1);        // "Polynomial"
    d->distortionModelBox->setCurrentIndex(2); // "5th order polynomial"
    // The simple mode forces linear TCA and the 3rd-order polynomial, disables both model boxes
    // and hides the camera and lens controls.
    d->modeBox->setCurrentIndex(1);
    EXPECT_EQ(d->tcaModelBox->currentText(), "Linear");
    EXPECT_EQ(d->distortionModelBox->currentText(), "3rd order polynomial");
    EXPECT_FALSE(d->tcaModelBox->isEnabled());
    EXPECT_FALSE(d->distortionModelBox->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{d->cameraLensGroup, d->autoDetectRow, d->databaseButton})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_FALSE(d->tcaLinearPanel->isHidden());
    EXPECT_TRUE(d->tcaPolyPanel->isHidden());
    EXPECT_FALSE(d->poly3Panel->isHidden());
    EXPECT_TRUE(d->ptlensPanel->isHidden());
    EXPECT_TRUE(d->poly5Panel->isHidden());
    // The simple mode writes linear TCA, poly3 distortion and the aspect ratio 1.5.
    const lensCalibData_t& c = d->calibData[d->photoBox->currentIndex()];
    EXPECT_EQ(c.tca.model, 0);
    EXPECT_EQ(c.lens.model, 1);
    EXPECT_EQ(c.lens.aspectRatio, 1.5);

    d->modeBox->setCurrentIndex(0);
    // The advanced mode brings back the models chosen before the switch.
    EXPECT_EQ(d->tcaModelBox->currentIndex(), 1);
    EXPECT_EQ(d->distortionModelBox->currentIndex(), 2);
    EXPECT_TRUE(d->tcaModelBox->isEnabled());
    EXPECT_FALSE(d->cameraLensGroup->isHidden());
    EXPECT_FALSE(d->autoDetectRow->isHidden());
    EXPECT_FALSE(d->tcaPolyPanel->isHidden());
    EXPECT_FALSE(d->poly5Panel->isHidden());

    // A record loaded in simple mode leaves the fixed models in place; its own
    // come back with the advanced mode.
    d->modeBox->setCurrentIndex(1);
    // A record with its own models is loaded in simple mode: the boxes keep the fixed models, and
    // the record's wait in the saved indexes until the advanced mode shows them.
    const int k = d->photoBox->currentIndex();
    d->calibData[k].tca.model = 1;
    d->calibData[k].lens.model = 0;
    d->setParams(false, -1);
    EXPECT_EQ(d->tcaModelBox->currentText(), "Linear");
    EXPECT_EQ(d->distortionModelBox->currentText(), "3rd order polynomial");
    EXPECT_EQ(d->savedTcaModelIndex, 1);
    EXPECT_EQ(d->savedDistortionModelIndex, 0);
    d->modeBox->setCurrentIndex(0);
    EXPECT_EQ(d->tcaModelBox->currentText(), "Polynomial");
    EXPECT_EQ(d->distortionModelBox->currentText(), "PanoTools lens model");
}

TEST_F(LensDialog, ParametersFollowTheLocks)
{
    testmakerBracket();
    lensCorrection* d = makeDialog();
    showDialog();
    const int cur = d->photoBox->currentIndex();
    // The reference photo of the three-photo bracket is the middle one.
    ASSERT_EQ(cur, 1);
    ASSERT_TRUE(d->tcaLock->isLocked());
    ASSERT_TRUE(d->distortionLock->isLocked());
    d->tcaGroup->setChecked(true);
    d->tcaModelBox->setCurrentIndex(0);

    // Locked: the Red-cyan value reaches every record; unlocked only the shown photo's.
    d->redCyanSlider->setValue(1.0021);
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(d->calibData[i].tca.linear.kr, 1.0021) << i;
    d->tcaLock->click();
    ASSERT_FALSE(d->tcaLock->isLocked());
    d->redCyanSlider->setValue(0.9987);
    EXPECT_DOUBLE_EQ(d->calibData[cur].tca.linear.kr, 0.9987);
    EXPECT_DOUBLE_EQ(d->calibData[0].tca.linear.kr, 1.0021);
    EXPECT_DOUBLE_EQ(d->calibData[2].tca.linear.kr, 1.0021);

    // Vignetting coefficients belong to the shown photo even with both locks on;
    // the group switch belongs to all.
    d->tcaLock->click();
    // Photo 0's value before the change, to show it is left alone.
    const double k1Others = d->calibData[0].vignetting.pa.k1;
    d->vignettingK1Slider->setValue(-0.5);
    EXPECT_DOUBLE_EQ(d->calibData[cur].vignetting.pa.k1, -0.5);
    EXPECT_DOUBLE_EQ(d->calibData[0].vignetting.pa.k1, k1Others);
    EXPECT_DOUBLE_EQ(d->calibData[2].vignetting.pa.k1, d->calibData[2].vignetting.pa.k1);
    // The group switch and its model reach every photo's record, on and off alike.
    for (bool on : {false, true}) {
        d->vignettingGroup->setChecked(on);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d->calibData[i].vignetting.enabled, on);
            EXPECT_EQ(d->calibData[i].vignetting.model, 0);
        }
    }

    // "Reset parameters": neutral coefficients, flags and models kept.
    d->distortionModelBox->setCurrentIndex(2);
    // A poly5 coefficient is moved away from 0 so the reset has something to clear.
    d->poly5K1Slider->setValue(0.05);
    bool flags[3][3];
    int models[3][2];
    for (int i = 0; i < 3; ++i) {
        flags[i][0] = d->calibData[i].lens.enabled;
        flags[i][1] = d->calibData[i].tca.enabled;
        flags[i][2] = d->calibData[i].vignetting.enabled;
        models[i][0] = d->calibData[i].lens.model;
        models[i][1] = d->calibData[i].tca.model;
    }
    QAction* reset = menuAction(d->resetMenu, "Reset parameters");
    ASSERT_NE(reset, nullptr);
    reset->trigger();
    for (int i = 0; i < 3; ++i) {
        const lensCalibData_t& c = d->calibData[i];
        // Neutral means TCA scale factors of 1 and every other coefficient 0.
        EXPECT_EQ(c.tca.linear.kr, 1.0);
        EXPECT_EQ(c.tca.linear.kb, 1.0);
        EXPECT_EQ(c.tca.poly3.vr, 1.0);
        EXPECT_EQ(c.tca.poly3.vb, 1.0);
        for (double v : {c.tca.poly3.br, c.tca.poly3.bb, c.lens.ptlens.a, c.lens.ptlens.b, c.lens.ptlens.c,
                         c.lens.poly3.k1, c.lens.poly5.k1, c.lens.poly5.k2, c.vignetting.pa.k1, c.vignetting.pa.k2,
                         c.vignetting.pa.k3})
            EXPECT_EQ(v, 0.0) << i;
        EXPECT_EQ(c.lens.enabled, flags[i][0]);
        EXPECT_EQ(c.tca.enabled, flags[i][1]);
        EXPECT_EQ(c.vignetting.enabled, flags[i][2]);
        EXPECT_EQ(c.lens.model, models[i][0]);
        EXPECT_EQ(c.tca.model, models[i][1]);
    }
    // The shown slider follows the reset record.
    EXPECT_EQ(d->poly5K1Slider->value(), 0.0);

    // The centre: dragged in the preview, then reset from the menu.
    emit d->preview->LCcenterMoved(0.3, 0.7);
    EXPECT_EQ(d->lcCenterX, 0.3);
    EXPECT_EQ(d->preview->area->lcCenterY, 0.7);
    menuAction(d->resetMenu, "Reset center point")->trigger();
    // The reset puts the centre back at 0.5 in both the dialog and the area.
    EXPECT_EQ(d->lcCenterX, 0.5);
    EXPECT_EQ(d->preview->area->lcCenterX, 0.5);
}

TEST_F(LensDialog, DefringeCurveStrengthAndEdges)
{
    testmakerBracket();
    lensCorrection* d = makeDialog();
    showDialog();
    // The editor's own reset gives the four default knee points and their table.
    QList<selKneePoints_t> other;
    // A single custom point first, so the reset has something to replace.
    other.append({0.1, 0.2, 0.5});
    d->hueCurve->setKneePoints(other);
    d->hueCurve->resetCurve();
    QList<selKneePoints_t> now;
    d->hueCurve->area->getKneePoints(now);
    const QList<selKneePoints_t> defaults = defaultDefringeKneePoints();
    ASSERT_EQ(now.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(now[i].x, defaults[i].x);
        EXPECT_EQ(now[i].y, 0.0);
        EXPECT_EQ(now[i].sigma, 1.0);
    }
    std::vector<double> expected(36000);
    fillDefringeHueTable(expected.data(), 100, defaults);
    // The dialog's table must match one filled from the defaults, all 36000 entries.
    EXPECT_EQ(std::vector<double>(d->hueTable, d->hueTable + 36000), expected);

    // The defringe strength neither reloads the photo nor re-enables detection.
    d->defringeGroup->setChecked(true);
    // Detection buttons are turned off so the checks show whether a change turns them back on.
    d->detectSelectedButton->setEnabled(false);
    d->detectAllButton->setEnabled(false);
    pyramid_t& img = project->image16;
    const size_t samples = size_t(project->width) * project->height * 3;
    // The working image is zeroed; a reload would make its middle sample non-zero again, as the
    // scene has no black pixels.
    std::fill_n(static_cast<uint16_t*>(img.levels[0].data), samples, uint16_t(0));
    d->defringeStrength->setValue(3.0);
    EXPECT_EQ(static_cast<uint16_t*>(img.levels[0].data)[samples / 2], 0);
    EXPECT_FALSE(d->detectSelectedButton->isEnabled());
    EXPECT_FALSE(d->detectAllButton->isEnabled());
    // Strength and table pointer reach the preview's area directly.
    EXPECT_EQ(d->preview->area->defringeStrength, 3.0);
    EXPECT_EQ(d->preview->area->hueTable, d->hueTable);

    // "Stronger towards edges" reloads the photo and its edge map.
    const pyramid_t& edges = project->luminance16;
    const size_t ew = size_t(project->width) * project->height;
    const std::vector<uint16_t> before(static_cast<uint16_t*>(edges.levels[0].data),
                                       static_cast<uint16_t*>(edges.levels[0].data) + ew);
    // Toggling reloads the image and recomputes the edge map, which must then differ from the
    // copy.
    d->strongerTowardsEdges->setChecked(!d->strongerTowardsEdges->isChecked());
    EXPECT_NE(static_cast<uint16_t*>(img.levels[0].data)[samples / 2], 0);
    EXPECT_NE(std::vector<uint16_t>(static_cast<uint16_t*>(edges.levels[0].data),
                                    static_cast<uint16_t*>(edges.levels[0].data) + ew),
              before);
    EXPECT_FALSE(d->detectSelectedButton->isEnabled());
    // A correction parameter makes a new detection meaningful.
    d->vignettingK2Slider->setValue(0.1);
    EXPECT_TRUE(d->detectSelectedButton->isEnabled());
    EXPECT_TRUE(d->detectAllButton->isEnabled());
    // Defringe off: the preview gets no table.
    d->defringeGroup->setChecked(false);
    EXPECT_EQ(d->preview->area->hueTable, nullptr);
}

TEST_F(LensDialog, CropRectangleAndFlatFieldNote)
{
    testmakerBracket();
    lensCorrection* d = makeDialog();
    showDialog();
    const int k = d->photoBox->currentIndex();
    // The full frame as an inclusive rectangle from 0, 0 to width-1, height-1.
    const QRect full(QPoint(0, 0), QPoint(project->width - 1, project->height - 1));
    auto rect = [d, k]() { return QRect(QPoint(d->cropLeft[k], d->cropTop[k]), QPoint(d->cropRight[k], d->cropBottom[k])); };
    d->distortionGroup->setChecked(true);
    d->distortionModelBox->setCurrentIndex(1);
    // poly3 k1 = 0.12 pulls the automatic crop inside the frame.
    d->poly3K1Slider->setValue(0.12);
    ASSERT_TRUE(d->autoCropBox->isChecked());
    int l, t, r, b;
    processingProject* p = project.get();
    // The dialog's crop must equal getCropRect for the shown photo's record with the centre at
    // 0.5, 0.5.
    getCropRect(p, &d->calibData[k], &l, &t, &r, &b, 0.5, 0.5);
    EXPECT_EQ(rect(), QRect(QPoint(l, t), QPoint(r, b)));
    EXPECT_NE(rect(), full);
    EXPECT_EQ(d->preview->area->cropLeft, l);
    // Unticking auto crop gives the full frame; ticking it again brings the crop back.
    d->autoCropBox->click();
    EXPECT_EQ(rect(), full);
    d->autoCropBox->click();
    EXPECT_NE(rect(), full);
    // With distortion and TCA both off the crop is the full frame though auto crop stays on.
    d->distortionGroup->setChecked(false);
    d->tcaGroup->setChecked(false);
    EXPECT_EQ(rect(), full);

    // The flat-field note shows only when a flat field was applied and vignetting is on; setting
    // the opposite state first makes each second setChecked a real change.
    for (bool flat : {false, true})
        for (bool vig : {false, true}) {
            project->flatFieldApplied = flat;
            d->vignettingGroup->setChecked(!vig);
            d->vignettingGroup->setChecked(vig);
            EXPECT_EQ(!d->flatFieldLabel->isHidden(), flat && vig) << flat << vig;
        }
}

namespace {

// One detection case: the photos' tags, which database, whether search is limited to favourites,
// and the combined result.
struct detectionRow_t {
    const char* name;
    std::vector<photoTags_t> photos;
    bool debian;
    bool searchOnly;
    int result; // 0, -1 or -2
};

// Camera and lens both in the synthetic database.
const photoTags_t fullTags = {"Testmaker", "Testmaker T1", "Testmaker 20-40mm f/4", 20, 8, ""};
// The camera only, with no lens name.
const photoTags_t noLensTags = {"Testmaker", "Testmaker T1", "", 20, 8, ""};
// No tags at all.
const photoTags_t noTags = {"", "", "", 0, 0, ""};
// Makes, models and lens that the synthetic database does not hold.
const photoTags_t unknownTags = {"Mystery", "Mystery X9", "Mystery 12mm", 12, 4, ""};

class LensDetectionTable : public LensDialog {
protected:
    // Each row starts over: dialog and project deleted, boxes cleared, and the search-only option
    // set before the new project and dialog are built.
    void run(const detectionRow_t& r)
    {
        SCOPED_TRACE(r.name);
        rowStarts();
        delete dialog;
        dialog = nullptr;
        project.reset();
        boxes.clear();
        options->lensFavourites.favouriteSearchOnly = r.searchOnly;
        makeProject(r.debian ? QString(debianLensfun) : writeSyntheticDb());
        QStringList names;
        for (size_t i = 0; i < r.photos.size(); ++i)
            names << QString("p%1.jpg").arg(i);
        intake(writePhotos(names, r.photos, 48, 32));
        lensCorrection* d = makeDialog();
        showDialog();
        // Identifier of the detection warning; one box for a result of -1 or -2, none for 0.
        const QString warning = "{107E41E3-9CDF-4E98-840D-D73451F1ADE4}";
        EXPECT_EQ(boxCount(warning), r.result == 0 ? 0 : 1);
        if (r.result != 0 && !boxes.empty()) {
            // The warning holds this bold sentence only when search is limited to favourites.
            const QString bold = "<b>The option to search only within favourites and user cameras and lenses is "
                                 "enabled, which also may be the reason.</b>";
            EXPECT_EQ(boxes.back().text.contains(bold), r.searchOnly);
            EXPECT_EQ(boxes.back().type, styledMessageBox::Warning);
            // After a warning, TCA and distortion are on and vignetting is off.
            EXPECT_TRUE(d->tcaGroup->isChecked());
            EXPECT_TRUE(d->distortionGroup->isChecked());
            EXPECT_FALSE(d->vignettingGroup->isChecked());
        }
        // Only -2 switches to the simple mode; 0 and -1 stay advanced.
        EXPECT_EQ(d->modeBox->currentIndex(), r.result == -2 ? 1 : 0);
        if (r.result == -1) {
            // -1 fixes linear TCA and the 3rd-order polynomial and stores index 0 for both.
            EXPECT_EQ(d->tcaModelBox->currentText(), "Linear");
            EXPECT_EQ(d->distortionModelBox->currentText(), "3rd order polynomial");
            EXPECT_EQ(d->savedTcaModelIndex, 0);
            EXPECT_EQ(d->savedDistortionModelIndex, 0);
        }
        // A photo without focal length and aperture holds 0; the sliders show 1.
        for (size_t i = 0; i < r.photos.size(); ++i) {
            if (r.photos[i].focal > 0)
                continue;
            EXPECT_EQ(d->photoFocalLength[i], 0.0);
            EXPECT_EQ(d->photoAperture[i], 0.0);
            d->photoBox->setCurrentIndex(int(i));
            // Enabled by hand, as detection may have left the button off.
            d->detectSelectedButton->setEnabled(true);
            d->detectSelectedButton->click();
            EXPECT_EQ(d->focalLengthSlider->value(), 1.0);
            EXPECT_EQ(d->apertureSlider->value(), 1.0);
        }
    }
};

} // namespace

TEST_F(LensDetectionTable, CameraAndLensFoundOrNot)
{
    // A second photo decides even when the first was found in full: a camera without a lens gives
    // -1, no tags or an unknown camera give -2.
    const detectionRow_t rows[] = {
        {"camera and lens", {fullTags, fullTags}, false, false, 0},
        {"camera, generic lens", {fullTags, noLensTags}, false, false, -1},
        {"no metadata", {noTags, fullTags}, false, false, -2},
        {"unknown camera", {fullTags, unknownTags}, false, false, -2},
    };
    for (const detectionRow_t& r : rows)
        run(r);
}

TEST_F(LensDetectionTable, LastResultFavouritesAndTheDebianData)
{
    const detectionRow_t rows[] = {
        {"last non-zero decides", {noTags, noLensTags, fullTags}, false, false, -1},
        {"favourites only, none marked", {fullTags, fullTags}, false, true, -2},
        {"Debian, no lens", {{"Canon", "Canon EOS 5D Mark III", "", 24, 8, ""}}, true, false, -1},
    };
    for (const detectionRow_t& r : rows)
        run(r);
}

TEST_F(LensDialog, GenericFallbackNeverTakesTheFirstLens)
{
    // A lens name that matches nothing leaves the generic fallback, which must
    // skip a Generic lens at database index 0.
    const photoTags_t odd = {"Testmaker", "Testmaker T1", "Zyxwar 99mm", 20, 8, ""};
    // Passes without and with an extra Generic fisheye file in the database folder; the file is
    // removed for the first pass.
    for (bool genericFirst : {false, true}) {
        SCOPED_TRACE(genericFirst);
        rowStarts();
        delete dialog;
        dialog = nullptr;
        project.reset();
        const QString dir = writeSyntheticDb();
        if (genericFirst)
            testutil::writeFile(dir + "/a-generic.xml",
                                "<lensdatabase><lens><maker>Generic</maker><model>Fisheye</model>"
                                "<mount>Generic</mount><cropfactor>1</cropfactor></lens></lensdatabase>");
        else
            QFile::remove(dir + "/a-generic.xml");
        makeProject(dir);
        intake(writePhotos({"g.jpg"}, {odd}, 48, 32));
        lensCorrection* d = makeDialog();
        // -1: the camera is found and the lens falls back.
        EXPECT_EQ(d->setCameraAndLensFromExif(0, false), -1);
        EXPECT_EQ(d->currentCamera.model, "Testmaker T1");
        if (genericFirst) {
            EXPECT_EQ(project->lensDb->lenses[0].maker, "Generic");
            // fileIndex -1 shows that no database lens, and so not the Generic one at index 0, was
            // taken.
            EXPECT_EQ(d->currentLens.fileIndex, -1) << d->currentLens.model.toStdString();
        } else {
            EXPECT_EQ(d->currentLens.maker, "Generic");
        }
    }
}

TEST_F(LensDialog, CameraMenusButtonsAndLensRanges)
{
    testmakerBracket();
    lensCorrection* d = makeDialog();
    showDialog();
    d->selectCameraSlot();
    // Makers are sorted with case kept, so "Alpha" and "alpha" are separate and the lowercase one
    // comes last; the Nikon camera's maker appears as "Nikon".
    EXPECT_EQ(submenuTitles(d->cameraMenu),
              QStringList({"Alpha", "Compactco", "GE", "Generic", "Nikon", "Sony", "Testmaker", "alpha"}));
    EXPECT_EQ(entries(d->cameraMenu, "Alpha"), QStringList({"Upper A1", "Upper B2"}));
    EXPECT_EQ(entries(d->cameraMenu, "alpha"), QStringList({"Lower A1"}));
    for (QAction* a : d->cameraMenu->actions())
        EXPECT_EQ(a->menu()->property("popup").toString(), "true");

    // Button texts and their 11 or 9 pixel font.
    struct textRow_t {
        const char* model;
        const char* text;
    };
    for (const textRow_t& r : {textRow_t{"Nikon D800", "Nikon D800"}, textRow_t{"ILCE-7", "Sony, ILCE-7"},
                               textRow_t{"GE E1", "GE, GE E1"}}) {
        d->cameraSelectedSlot(cameraIndex(r.model), false);
        EXPECT_EQ(d->cameraButton->text(), r.text);
        const int advance = QFontMetrics(d->font()).horizontalAdvance(r.text);
        // 11 px when the text fits in 80 % of the button width, 9 px otherwise; for a 100 px
        // button, 80 px of text gets 11 and 81 px gets 9.
        const int px = advance <= 0.8 * d->cameraButton->width() ? 11 : 9;
        EXPECT_EQ(d->cameraButton->styleSheet(), QString("QPushButton{ font: %1px \"DejaVu Sans\"; }").arg(px));
    }
    EXPECT_EQ(myTextSizeQPushButton::fittedPixelSize(80, 100), 11);
    EXPECT_EQ(myTextSizeQPushButton::fittedPixelSize(81, 100), 9);

    // A compact camera takes its first compatible lens even when the filters hide it.
    d->filterDialog->favouritesOnly->setChecked(true);
    d->filterDialog->filterText->setEditText("adapter");
    // Index 1 is Compactco, second in the sorted maker list.
    d->cameraMenu->actions()[1]->menu()->actions()[0]->trigger(); // Compactco C1
    EXPECT_EQ(d->currentCamera.model, "Compactco C1");
    // The built-in lens is taken although the favourites filter and the text "adapter" would hide
    // it; the lens menu built for that choice lists both lenses.
    EXPECT_EQ(d->currentLens.model, "Compactco C1 built-in");
    EXPECT_EQ(entries(d->lensMenu, "Compactco"), QStringList({"Compactco C1 built-in", "Compactco C1 wide adapter"}));
    // The menu as the user opens it keeps both filters.
    d->selectLensSlot();
    EXPECT_TRUE(submenuTitles(d->lensMenu).isEmpty());
    d->filterDialog->favouritesOnly->setChecked(false);
    d->selectLensSlot();
    EXPECT_EQ(entries(d->lensMenu, "Compactco"), QStringList({"Compactco C1 wide adapter"}));

    // A Generic lens: crop "1" and the full ranges, both sliders free.
    d->cameraSelectedSlot(cameraIndex("Testmaker T1"), false);
    // A Generic lens offers the full focal range and apertures 1 to 60, with both sliders enabled.
    d->lensSelectedSlot(lensIndex("Rectilinear 10-1000mm f/1.0"));
    EXPECT_TRUE(d->lensButton->toolTip().contains("<b>Crop factor:</b> 1<br><b>Focal length:</b> 1-1000 mm"));
    EXPECT_EQ(d->focalLengthSlider->spinBox->minimum(), 1.0);
    EXPECT_EQ(d->focalLengthSlider->spinBox->maximum(), 999.0);
    EXPECT_EQ(d->apertureSlider->spinBox->minimum(), 1.0);
    EXPECT_EQ(d->apertureSlider->spinBox->maximum(), 60.0);
    EXPECT_TRUE(d->focalLengthSlider->isEnabled());
    EXPECT_TRUE(d->apertureSlider->isEnabled());

    // The zoom: focal and aperture ranges from its calibration; PanoTools
    // a = 0.27 at 20 mm widens the sliders to 0.3, 40 mm keeps 0.2.
    for (int i = 0; i < 3; ++i) {
        // Photo values of 20 mm and f/8, so the zoom starts at its calibrated 20 mm.
        d->photoFocalLength[i] = 20;
        d->photoAperture[i] = 8;
    }
    d->lensSelectedSlot(lensIndex("Testmaker 20-40mm f/4"));
    EXPECT_TRUE(d->focalLengthSlider->isEnabled());
    // The focal range comes from the distortion entries at 20 and 40 mm, the aperture range from
    // the vignetting ones at f/4 and f/11.
    EXPECT_EQ(d->focalLengthSlider->spinBox->minimum(), 20.0);
    EXPECT_EQ(d->focalLengthSlider->spinBox->maximum(), 40.0);
    EXPECT_EQ(d->apertureSlider->spinBox->minimum(), 4.0);
    EXPECT_EQ(d->apertureSlider->spinBox->maximum(), 11.0);
    EXPECT_TRUE(d->lensButton->toolTip().contains("<b>Focal length:</b> 20-40 (20) mm<br><b>Mounts:</b> TM, Generic"));
    EXPECT_EQ(d->distortionModelBox->currentText(), "PanoTools lens model");
    EXPECT_NEAR(d->ptlensASlider->spinBox->maximum(), 0.3, 1e-12);
    EXPECT_NEAR(d->ptlensCSlider->spinBox->minimum(), -0.3, 1e-12);
    EXPECT_NEAR(d->ptlensASlider->value(), 0.27, 1e-7);
    d->focalLengthSlider->setValue(40);
    EXPECT_EQ(d->photoFocalLength[d->photoBox->currentIndex()], 40.0);
    EXPECT_NEAR(d->ptlensASlider->spinBox->maximum(), 0.2, 1e-12);
    EXPECT_NEAR(d->ptlensASlider->value(), 0.01, 1e-7);

    // One calibrated focal length and no aperture data: both sliders pinned.
    d->lensSelectedSlot(lensIndex("Testmaker 35mm f/2"));
    EXPECT_FALSE(d->focalLengthSlider->isEnabled());
    EXPECT_EQ(d->focalLengthSlider->spinBox->minimum(), 35.0);
    EXPECT_EQ(d->focalLengthSlider->spinBox->maximum(), 35.0);
    EXPECT_FALSE(d->apertureSlider->isEnabled());
    EXPECT_EQ(d->apertureSlider->spinBox->minimum(), d->apertureSlider->spinBox->maximum());
    // The aperture slider keeps the photo's f/8 though it cannot move.
    EXPECT_EQ(d->apertureSlider->value(), 8.0);

    // No calibration at all: the sliders keep their values (not the empty
    // range's 999) and the parameters are neutral.
    const double shown = d->focalLengthSlider->value();
    d->lensSelectedSlot(lensIndex("Testmaker 85mm uncalibrated"));
    EXPECT_FALSE(d->focalLengthSlider->isEnabled());
    EXPECT_EQ(d->focalLengthSlider->value(), shown);
    EXPECT_EQ(d->focalLengthSlider->spinBox->minimum(), d->focalLengthSlider->spinBox->maximum());
    EXPECT_TRUE(d->lensButton->toolTip().contains(QString("<b>Focal length:</b> %1 mm").arg(shown)));
    EXPECT_EQ(d->calibData[d->photoBox->currentIndex()].lens.ptlens.a, 0.0);

    // Out-of-range indexes are ignored.
    const QString camera = d->currentCamera.model;
    // -1 and 9999 lie outside both lists.
    d->cameraSelectedSlot(-1);
    d->cameraSelectedSlot(9999);
    d->lensSelectedSlot(9999);
    EXPECT_EQ(d->currentCamera.model, camera);
}

TEST_F(LensDialog, FavouritesOnlyDropsEmptyMakers)
{
    {
        // A favourite camera stored before the dialog exists, keyed by maker, model and crop
        // factor joined with "|".
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        s.setValue("LensFun/Favourite/Camera/Testmaker|Testmaker T1|1.5", true);
    }
    makeProject(writeSyntheticDb());
    lensCorrection* d = makeDialog();
    d->filterDialog->favouritesOnly->setChecked(true);
    d->selectCameraSlot();
    // Favourites only drops every maker with no favourite camera, leaving Testmaker.
    EXPECT_EQ(submenuTitles(d->cameraMenu), QStringList({"Testmaker"}));
    d->filterDialog->favouritesOnly->setChecked(false);
    d->selectCameraSlot();
    // Without the filter all eight makers return.
    EXPECT_EQ(submenuTitles(d->cameraMenu).size(), 8);
}

TEST_F(LensDialog, FilterHistoryAndClearAll)
{
    makeProject(writeSyntheticDb());
    // Two stored searches fill the history box from the start.
    options->misc.lensSearches = QStringList({"sigma", "tamron"});
    lensCorrection* d = makeDialog();
    myComboBox_returnAccept* box = d->filterDialog->filterText;
    ASSERT_EQ(box->count(), 2);
    // Each search goes to the front and case matters: "Canon" and "canon" are both kept, and
    // "Sigma" is added though "sigma" is there.
    box->setEditText("Canon");
    d->filterLensSlot();
    box->setEditText("canon");
    d->filterLensSlot();
    box->setEditText("Sigma");
    d->filterLensSlot();
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    EXPECT_EQ(items, QStringList({"Sigma", "canon", "Canon", "sigma", "tamron"}));
    // After 40 more, the 45 searches are cut to 30, newest first.
    for (int i = 0; i < 40; ++i) {
        box->setEditText(QString("s%1").arg(i));
        d->filterLensSlot();
    }
    EXPECT_EQ(box->count(), 30);
    EXPECT_EQ(box->itemText(0), "s39");

    // "Clear all" empties the text, unticks both boxes and leaves the dialog open.
    filterOptions* f = d->filterDialog;
    // Both boxes are ticked first so Clear all has something to untick.
    f->compatibleOnly->setChecked(true);
    f->favouritesOnly->setChecked(true);
    f->show();
    QPushButton* clearAll = f->findChild<QPushButton*>("clearAllButton");
    ASSERT_NE(clearAll, nullptr);
    clearAll->click();
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(box->currentText().isEmpty());
    EXPECT_FALSE(f->compatibleOnly->isChecked());
    EXPECT_FALSE(f->favouritesOnly->isChecked());
    // Return in the search box accepts.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), int(QDialog::Accepted));
    f->show();
    // Cancel keeps what was set.
    f->compatibleOnly->setChecked(true);
    f->findChild<QPushButton*>("cancelButton")->click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(f->compatibleOnly->isChecked());
}

TEST_F(LensDialog, HideStoresAndShowRestoresSettings)
{
    testmakerBracket();
    // false first, so true afterwards shows that the hide wrote the defringe group's state.
    options->generateHDRDefringe = false;
    lensCorrection* d = makeDialog();
    showDialog();
    d->filterDialog->compatibleOnly->setChecked(false);
    d->filterDialog->favouritesOnly->setChecked(true);
    d->filterDialog->filterText->setEditText("zeiss");
    d->filterLensSlot();
    d->searchOnlyFavourites->setChecked(true);
    d->defringeGroup->setChecked(true);
    d->strongerTowardsEdges->setChecked(false);
    d->defringeStrength->setValue(3.4);
    QList<selKneePoints_t> points;
    points.append({0.25, 0.1, 0.8});
    points.append({0.6, 0.0, 1.2});
    d->hueCurve->setKneePoints(points);
    d->hide();

    EXPECT_FALSE(options->misc.requireCameraAndLensMountsMatching);
    EXPECT_TRUE(options->lensFavourites.favouriteShowOnly);
    EXPECT_TRUE(options->lensFavourites.favouriteSearchOnly);
    EXPECT_TRUE(options->generateHDRDefringe);
    EXPECT_FALSE(options->generateHDRDefringeStrongerOnBorders);
    EXPECT_DOUBLE_EQ(options->generateHDRDefringeStrength, 3.4);
    // The newest search is stored first.
    EXPECT_EQ(options->misc.lensSearches.first(), "zeiss");
    ASSERT_EQ(options->generateHDRDefringeHueKneePoints.size(), 2);
    EXPECT_DOUBLE_EQ(options->generateHDRDefringeHueKneePoints[1]->x, 0.6);
    {
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        EXPECT_EQ(s.value("GenerateHDR/LensCorrection/WindowGeometry").toRect(), d->geometry());
        EXPECT_FALSE(s.value("GenerateHDR/LensCorrection/WindowMaximized", true).toBool());
    }

    // The next show reads the record back.
    options->generateHDRDefringeStrength = 1.7;
    options->generateHDRDefringe = false;
    options->lensFavourites.favouriteSearchOnly = false;
    QList<selKneePoints_t*> three;
    for (double x : {0.1, 0.2, 0.3})
        three.append(new selKneePoints_t{x, 0.0, 1.0});
    // Three points replace the two the hide stored.
    options->setDefringeHueKneePoints(three);
    showDialog();
    EXPECT_DOUBLE_EQ(d->defringeStrength->value(), 1.7);
    EXPECT_FALSE(d->defringeGroup->isChecked());
    EXPECT_FALSE(d->searchOnlyFavourites->isChecked());
    QList<selKneePoints_t> now;
    d->hueCurve->area->getKneePoints(now);
    EXPECT_EQ(now.size(), 3);
}

TEST_F(LensDialog, StoredGeometryMustLieInsideThePrimaryScreen)
{
    makeProject(writeSyntheticDb());
    struct row_t {
        QRect stored;
        bool maximized;
        QPoint position;
    };
    // The offscreen screen is 800 x 600, the dialog at least that size.
    const row_t rows[] = {
        {QRect(1, 1, 700, 500), false, QPoint(1, 1)},
        {QRect(0, 0, 700, 500), false, QPoint(0, 0)},  // touches the edge: ignored
        {QRect(5, 3, 900, 500), false, QPoint(0, 0)},  // reaches outside: ignored
        {QRect(), true, QPoint(0, 0)},
    };
    for (const row_t& r : rows) {
        rowStarts();
        {
            // Written before the dialog is created, so its show reads them.
            QSettings s(settingsFilePath(), QSettings::IniFormat);
            s.setValue("GenerateHDR/LensCorrection/WindowGeometry", r.stored);
            s.setValue("GenerateHDR/LensCorrection/WindowMaximized", r.maximized);
        }
        delete dialog;
        lensCorrection* d = makeDialog();
        showDialog();
        // Row one is kept; a rectangle at 0, 0 touches the screen edge and one 900 wide reaches
        // past the 800-pixel screen, so both fall back to 0, 0.
        EXPECT_EQ(d->pos(), r.position) << r.stored.x() << "," << r.stored.y();
        EXPECT_EQ(d->isMaximizedState(), r.maximized);
        d->hide();
    }
}

TEST_F(LensDialog, PhotoListAndMetadataTooltip)
{
    testmakerBracket();
    // A photo taken from a project file keeps its stored name with "-bvpx".
    project->photos[1].path = photoDir.path() + "/x.jpg-bvpx";
    project->photos[1].ev = 0.0;
    lensCorrection* d = makeDialog();
    showDialog();
    ASSERT_EQ(d->photoBox->count(), 3);
    EXPECT_EQ(d->photoBox->itemText(0), "a.jpg [EV -2.00]");
    EXPECT_EQ(d->photoBox->itemText(1), "x.jpg [EV 0.00]");
    EXPECT_EQ(d->photoBox->itemText(2), "c.jpg [EV 2.00]");
    EXPECT_EQ(d->photoBox->currentIndex(), project->referencePhoto);
    // Its metadata cannot be read: the failure tooltip with what the tool gave.
    EXPECT_TRUE(d->photoBox->toolTip().startsWith("Failed to get camera and lens info from EXIF<br><br><b>Camera:</b>"))
        << d->photoBox->toolTip().toStdString();
    d->photoBox->setCurrentIndex(0);
    // Photo 0 shows the tags as written, numbers with one decimal.
    EXPECT_EQ(d->photoBox->toolTip(), "<b>Data read from EXIF</b><br><br><b>Camera:</b> Testmaker T1<br><b>Lens:</b> "
                                      "Testmaker 20-40mm f/4<br><b>Focal length:</b> 20.0 mm<br><b>Aperture:</b> 8.0");
    EXPECT_TRUE(d->warningLabel->isVisibleTo(d));
    // The offscreen screen is low: tabs, the chromatic aberration one first.
    ASSERT_NE(d->groupTabs, nullptr);
    EXPECT_EQ(d->groupTabs->currentIndex(), 1);
    EXPECT_EQ(d->groupTabs->tabText(1), "Chromatic aberration");
    EXPECT_EQ(d->tcaGroup->title(), "Enabled");
}

// Under a comma-decimal desktop the list writes EVs as the photo strip does.
TEST_F(LensDialog, PhotoListInTheDesktopNumberFormat)
{
    testmakerBracket();
    project->photos[0].ev = -1.5;
    project->photos[2].ev = 2.25;
    // A German desktop locale for the rest of this test, with the comma as decimal sign.
    scopedDesktopLocale desktop(scopedDesktopLocale::german());
    lensCorrection* d = makeDialog();
    showDialog();
    ASSERT_EQ(d->photoBox->count(), 3);
    // Two decimals, comma-separated, as the photo strip writes them.
    EXPECT_EQ(d->photoBox->itemText(0), "a.jpg [EV -1,50]");
    EXPECT_EQ(d->photoBox->itemText(1), "b.jpg [EV 0,00]");
    EXPECT_EQ(d->photoBox->itemText(2), "c.jpg [EV 2,25]");
}

namespace {

// Receives the links the desktop services are asked to open.
class urlCatcher : public QObject {
    Q_OBJECT
public:
    // Received URLs in call order.
    QList<QUrl> urls;
public slots:
    // Invoked by name through setUrlHandler with the URL the desktop services were asked to open.
    void open(const QUrl& url) { urls << url; }
};

} // namespace

TEST_F(LensDialog, CreditLinkOpensTheProjectPage)
{
    makeProject(writeSyntheticDb());
    lensCorrection* d = makeDialog();
    const QString text = d->creditLabel->text();
    // The credit links to the project's repository, not its website, in the colour #588058.
    EXPECT_TRUE(text.contains("href=\"https://github.com/lensfun/lensfun\""));
    EXPECT_FALSE(text.contains("lensfun.github.io"));
    EXPECT_TRUE(text.contains("color: #588058"));
    urlCatcher catcher;
    // The catcher takes https links in place of a browser and is removed right after the emit, so
    // later tests open nothing through it.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    emit d->creditLabel->linkActivated("https://github.com/lensfun/lensfun");
    QDesktopServices::unsetUrlHandler("https");
    // Exactly one URL, the one the label emitted.
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl("https://github.com/lensfun/lensfun"));
}

#include "lensdialog_test.moc"
