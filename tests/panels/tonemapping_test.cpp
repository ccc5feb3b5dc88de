// The "Tone mapping" panel: its controls, what each change writes and
// rebuilds in the current layer's record, the signals it sends, live
// rendering and the advanced local-contrast group.
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <memory>
#include <vector>

#include "panels/panel_fixture.h"

namespace {

// Fixture holding one tone-mapping panel over the shared project, plus a count of the buffer
// rebuilds the panel asks for.
class ToneMappingPanelTest : public PanelTest {
protected:
    tonemappingGroup* make()
    {
        // Replacing the pointer destroys any earlier panel, so each call starts a fresh panel with
        // fresh connections.
        panel.reset(new tonemappingGroup(project.get(), "Tone mapping"));
        // Counts the buffer rebuilds asked for, in the order the window sees them.
        QObject::connect(panel.get(), &tonemappingGroup::regenerateRequested, [this]() {
            ++prepareCalls;
            // True when the rebuild request comes before any "params:regenerateButton" entry is
            // logged, meaning the request was sent ahead of the params signal.
            prepareBeforeParams = count("params:regenerateButton") == 0;
        });
        watch(panel.get());
        return panel.get();
    }
    // Returns null if no slider has that object name; the tests ASSERT or use it at once.
    slider* find(const char* name) { return panel->findChild<slider*>(name); }

    int prepareCalls = 0;
    bool prepareBeforeParams = false;
    std::unique_ptr<tonemappingGroup> panel;
};

// A record with tables of its own, for reference builds.
struct ownRecord_t {
    tmSettings_t s;
    explicit ownRecord_t(const tmSettings_t& from)
    {
        // Tables are allocated before the copy, so the copy writes into this object's own buffers.
        allocTmSettingsTables(&s);
        copyTmSettings(&s, &from);
        // The four curve tables are also copied byte for byte, so the reference build starts from
        // the same curves as the record it was made from.
        std::memcpy(s.curveTableL, from.curveTableL, tmCurveTableSize * 2);
        std::memcpy(s.curveTableR, from.curveTableR, tmCurveTableSize * 2);
        std::memcpy(s.curveTableG, from.curveTableG, tmCurveTableSize * 2);
        std::memcpy(s.curveTableB, from.curveTableB, tmCurveTableSize * 2);
    }
    // Frees only the tables this object allocated.
    ~ownRecord_t() { freeTmSettingsTables(&s); }
};

} // namespace

TEST_F(ToneMappingPanelTest, SlidersAndTooltips)
{
    make();
    struct row_t {
        const char* name;
        double min, max, def;
        const char* tip;
    };
    // Per control: range, default, and the text that must appear as the track's tooltip; sharpness
    // has none, so its track tooltip must be empty.
    const row_t rows[] = {
        {"compression", 0.1, 4, 1.4,
         "Global tone compression operator. Lightens the shadows while keeping brightest areas. It preserves color "
         "saturation."},
        {"gamma", 0.1, 4, 0.9,
         "Global operator. Applies gamma curve compression. Use it in combination with \"Compression\" parameter to "
         "have full control over the global operator. If you need even more control you can also use the \"tone "
         "curve\" tool."},
        {"lcStrength", 0, 1, 0.3,
         "Strength of the \"Local Contrast\" operator. Higher values mean stronger detail enhancement as well as "
         "stronger compression of the dynamic range of the entire photo."},
        {"lcHighlights", 0, 1, 0.3,
         "Control over the local contrast in the brightest areas of the photo. Higher values mean stronger contrast "
         "enhancement."},
        {"lcShadows", 0, 1, 0.3,
         "Control over the local contrast in the darker areas of the photo. Higher values mean better preservation "
         "of the shadows, while lower mean stronger local contrast effect."},
        {"lcBlackness", 0, 1, 0.3,
         "Sets threshold for shadow deepness. Lower values mean brighter shadows. When the value is higher, the "
         "shadows become darker."},
        {"lcRange", 0, 1, 0.5,
         "This parameter controls the range of the algorithm and thus the size of enhanced details. Higher values "
         "mean that larger areas of the photo are treated as 'local'."},
        {"lcMicro", 0, 1, 0.3,
         "Strength of the \"Micro details enhancer\" operator. Higher values mean stronger enhancement."},
        {"lcDetails", 0, 1, 0.0,
         "Boosts smallest details. Useful with larger range values. Unlike \"Micro\" acts selectively, enhancing "
         "most distinct features, edges."},
        {"maskHighlights", 0, 1, 0.3,
         "Strength of the local operator for the highlights. Higher values mean stronger contrast reduction - "
         "highlights become darker."},
        {"maskShadows", 0, 1, 0.3,
         "Strength of the local operator for the shadows. Higher values mean stronger contrast reduction - shadows "
         "become brighter."},
        {"sharpness", 0, 1, 0.3, nullptr},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        slider* s = find(r.name);
        ASSERT_NE(s, nullptr);
        EXPECT_DOUBLE_EQ(s->spinBox->minimum(), r.min);
        EXPECT_DOUBLE_EQ(s->spinBox->maximum(), r.max);
        EXPECT_DOUBLE_EQ(s->value(), r.def);
        // Every control steps by 0.01 and shows two decimals.
        EXPECT_DOUBLE_EQ(s->spinBox->singleStep(), 0.01);
        EXPECT_EQ(s->spinBox->decimals(), 2);
        EXPECT_NE(s->defaultButton, nullptr);
        EXPECT_NE(s->editableValueLabel, nullptr);
        EXPECT_EQ(s->zoomButton, nullptr);
        // Tooltips sit on the track wrapped in `<html>`, and the slider itself carries none.
        EXPECT_EQ(s->track->toolTip(), r.tip ? QString("<html>%1</html>").arg(r.tip) : QString());
        EXPECT_EQ(s->toolTip(), QString());
    }
    QCheckBox* lc = panel->findChild<QCheckBox*>("lcEnabled");
    QCheckBox* mask = panel->findChild<QCheckBox*>("maskEnabled");
    ASSERT_TRUE(lc && mask);
    EXPECT_EQ(lc->text(), "Local contrast");
    EXPECT_EQ(mask->text(), "Mask");
    // The "Local contrast" box takes no keyboard focus.
    EXPECT_EQ(lc->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(lc->toolTip(),
              "<html>Enable/disable the \"Local Contrast\" tone mapping operator. The operator enhances contrast at "
              "local level while compressing the dynamic range of the entire photo. It prevents flattening of image "
              "details, which is typical for compression with just global operators.</html>");
    EXPECT_EQ(mask->toolTip(),
              "<html>Turn on/off the local tone mapping operator. The operator compresses tones taking into account "
              "each pixel's neighborhood. Preserves local contrasts, while compressing more the global tone "
              "variations.</html>");
    for (QLabel* l : panel->lcLabels)
        ASSERT_NE(l, nullptr);
    EXPECT_EQ(panel->lcLabels[4]->text(), "Range:");
    EXPECT_EQ(panel->maskLabels[1]->text(), "Shadows:");
    EXPECT_FALSE(panel->moreOptionsButton == nullptr);
    // Unlike the panels further down the tab, this panel has no eye and no padlock.
    EXPECT_EQ(panel->visibilityButton, nullptr);
    EXPECT_EQ(panel->lockButton, nullptr);
}

TEST_F(ToneMappingPanelTest, DoubleClickRestoresTheDefault)
{
    make();
    // Covers a default of 0 and a non-zero default; 0.8 differs from both, so a double-click that
    // did nothing would fail.
    for (auto [name, def] : {std::pair<const char*, double>{"lcDetails", 0.0}, {"lcRange", 0.5}}) {
        slider* s = find(name);
        s->setValue(0.8);
        QTest::mouseDClick(s->track, Qt::LeftButton);
        EXPECT_DOUBLE_EQ(s->value(), def) << name;
    }
}

TEST_F(ToneMappingPanelTest, ACompressionChangeWritesTheCurrentLayerOnly)
{
    // Layer 3 is marked in use here because the fixture only uses layers 0 to 2; its record still
    // has the distinct fixture values, compression 1.3.
    project->layerInUse[3] = true;
    project->currentLayer = 3;
    make();
    const double before0 = record(0)->compression, before1 = record(1)->compression;
    find("compression")->setValue(1.5);
    EXPECT_DOUBLE_EQ(record(3)->compression, 1.5);
    EXPECT_DOUBLE_EQ(record(0)->compression, before0);
    EXPECT_DOUBLE_EQ(record(1)->compression, before1);
    // Exactly one params entry and one history entry, in that order; the history text shows the
    // value with two decimals.
    EXPECT_EQ(events, (std::vector<QString>{"params:compression", "history:Compression: 1.50"}));
}

TEST_F(ToneMappingPanelTest, EachControlRebuildsOnlyTheTablesItFeeds)
{
    // Layer 1's record has lcRange 0.11, so the 0.9 set on the control below differs from the
    // record.
    project->currentLayer = 1;
    make();
    tmSettings_t* r = record(1);
    const double range = r->lcRange;
    // A differing Range control stays out of the record until Range moves.
    {
        const QSignalBlocker block(find("lcRange"));
        // With signals blocked, the control shows 0.9 while the record keeps 0.11.
        find("lcRange")->setValue(0.9);
    }
    // The -1 sentinels show which tables a later change rebuilds: an entry still at -1 was not
    // written.
    std::fill(r->lutR, r->lutR + tmLutSize, -1.0);
    std::fill(r->toneWeightTable, r->toneWeightTable + tmToneWeightSize, -1.0);
    r->toneTable[12345] = -1.0f;
    // Compression rebuilds none of the three marked tables, and it does not carry the control's
    // differing Range into the record.
    find("compression")->setValue(2.0);
    EXPECT_DOUBLE_EQ(r->lcRange, range);
    EXPECT_EQ(r->lutR[1000], -1.0);
    EXPECT_EQ(r->toneWeightTable[100], -1.0);
    EXPECT_EQ(r->toneTable[12345], -1.0f);

    // Gamma must rebuild the three colour LUTs, and they must equal a reference build of all three
    // channels from a copy of the record, while the tone-weight table keeps its sentinel.
    find("gamma")->setValue(1.3);
    EXPECT_DOUBLE_EQ(r->gamma, 1.3);
    {
        ownRecord_t ref(*r);
        for (int c = 0; c < 3; ++c)
            generateTmLUTs(project.get(), &ref.s, c);
        EXPECT_EQ(std::memcmp(r->lutR, ref.s.lutR, tmLutSize * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(r->lutG, ref.s.lutG, tmLutSize * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(r->lutB, ref.s.lutB, tmLutSize * sizeof(double)), 0);
    }
    EXPECT_EQ(r->toneWeightTable[100], -1.0);

    // The highlights mask must rebuild both the tone table and the tone-weight table, again
    // compared with a reference build from a copy.
    find("maskHighlights")->setValue(0.7);
    EXPECT_DOUBLE_EQ(r->maskHighlights, 0.7);
    {
        ownRecord_t ref(*r);
        generateTMtable(project.get(), &ref.s);
        generateToneWeightTable(project.get(), &ref.s);
        EXPECT_EQ(std::memcmp(r->toneTable, ref.s.toneTable, sizeof(float) * tmToneTableSide * tmToneTableSide), 0);
        EXPECT_EQ(std::memcmp(r->toneWeightTable, ref.s.toneWeightTable, sizeof(double) * tmToneWeightSize), 0);
    }
    EXPECT_DOUBLE_EQ(r->lcRange, range);
    // Range reaches the record only once Range itself is changed; the test expects 0.9 to be
    // written even though the control already showed 0.9.
    find("lcRange")->setValue(0.9);
    EXPECT_DOUBLE_EQ(r->lcRange, 0.9);
    // Layer 0's gamma stays at its fixture value of 1.0, so nothing was written outside layer 1.
    EXPECT_EQ(record(0)->gamma, 1.0);
}

TEST_F(ToneMappingPanelTest, AnInitUpdateWritesEveryFieldSilently)
{
    make();
    {
        // Blocking both the panel and each slider puts new values on the controls without any
        // write or event.
        const QSignalBlocker b(panel.get());
        double v = 0.11;
        for (slider* s : panel->sliders) {
            const QSignalBlocker block(s);
            // Values run 0.11, 0.16, ... up to 0.66 for the twelfth slider, so every field differs
            // from the record's values.
            s->setValue(v);
            v += 0.05;
        }
        const QSignalBlocker b1(panel->lcEnabled), b2(panel->maskEnabled);
        panel->lcEnabled->setChecked(true);
        panel->maskEnabled->setChecked(true);
    }
    tmSettings_t* r = record(0);
    std::fill(r->lutB, r->lutB + tmLutSize, -1.0);
    r->toneTable[5] = -1.0f;
    // `update(true)` must copy all twelve slider values and both check boxes into the record,
    // rebuild the sentinel-marked tables, and send no signal.
    panel->update(true);
    EXPECT_TRUE(events.empty());
    // The order here must match the order of `panel->sliders`, since the loop below pairs them by
    // index.
    const double fields[12] = {r->compression, r->gamma,   r->lcStrength,     r->lcHighlights, r->lcShadows,
                               r->lcBlackness, r->lcRange, r->lcMicro,        r->lcDetails,    r->maskHighlights,
                               r->maskShadows, r->sharpness};
    for (int i = 0; i < 12; ++i)
        EXPECT_DOUBLE_EQ(fields[i], panel->sliders[i]->value()) << panel->sliders[i]->objectName().toStdString();
    EXPECT_EQ(r->lcEnabled, 1);
    EXPECT_EQ(r->maskEnabled, 1);
    EXPECT_NE(r->lutB[100], -1.0);
    EXPECT_NE(r->toneTable[5], -1.0f);
}

TEST_F(ToneMappingPanelTest, LiveDragsFollowTheSetting)
{
    options->performanceLiveToneMapping = false;
    make();
    tmSettings_t* r = record(0);
    slider* strength = find("lcStrength");
    // A drag moves the track: only live signals until the release.
    strength->track->setValue(70);
    EXPECT_DOUBLE_EQ(strength->value(), 0.7);
    EXPECT_NE(r->lcStrength, 0.7);
    EXPECT_TRUE(events.empty());

    options->performanceLiveToneMapping = true;
    // Three disconnect and reconnect cycles must not stack connections: one drag afterwards gives
    // exactly one params entry.
    for (int cycle = 0; cycle < 3; ++cycle) {
        // The panel reads the live setting when it connects, which is why it is reconnected after
        // the option changes.
        panel->connectControls(false);
        panel->connectControls(true);
    }
    strength->track->setValue(55);
    EXPECT_DOUBLE_EQ(r->lcStrength, 0.55);
    EXPECT_EQ(events, std::vector<QString>{"params:lcStrength"});
    events.clear();
    // A typed or set value sends one params entry and one history entry, formatted with two
    // decimals.
    find("sharpness")->setValue(0.4);
    EXPECT_EQ(count("params:sharpness"), 1);
    EXPECT_EQ(histories(), QStringList{"Sharpness: 0.40"});

    // Switched off again: drags write nothing, released values still do.
    options->performanceLiveToneMapping = false;
    panel->connectControls(false);
    panel->connectControls(true);
    // After reconnecting with live mode off, the drag to 20 leaves the record at 0.55, and only
    // the release writes 0.2.
    strength->track->setValue(20);
    EXPECT_DOUBLE_EQ(r->lcStrength, 0.55);
    emit strength->track->sliderReleased();
    EXPECT_DOUBLE_EQ(r->lcStrength, 0.2);
}

TEST_F(ToneMappingPanelTest, DisconnectingKeepsOtherReceivers)
{
    make();
    int seen = 0;
    // This receiver is attached from outside the panel, so it must survive the panel's own
    // disconnect.
    QObject::connect(panel->lcEnabled, &QCheckBox::stateChanged, [&seen]() { ++seen; });
    // Disconnecting removes only the panel's own connections: the outside receiver still fires,
    // and no panel signal is logged.
    panel->connectControls(false);
    panel->lcEnabled->toggle();
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(events.empty());
}

TEST_F(ToneMappingPanelTest, HaloReductionProposalAndRegenerate)
{
    options->localContrastOptionsHaloReduction = false;
    options->localContrastOptionsVisible = false;
    make();
    lcOptions* group = panel->lcOptionsBox;
    ASSERT_NE(group->regenerateButton, nullptr);
    EXPECT_EQ(group->title(), "Local contrast advanced options");
    EXPECT_EQ(group->toolTip(),
              "<html>Additional local contrast options. Any change requires partial regeneration of tone mapping "
              "buffers, which means it may take significant amount of time.<br><br>This group's parameters are "
              "global and are not stored in the presets.<br><br>Changes are not reflected in the history.</html>");
    EXPECT_EQ(group->haloReduction->toolTip(),
              "<html>Controls the small-scale halo effect, which is visible especially when the 'range' parameter "
              "is low or the 'micro' is set high.</html>");
    // The button is enabled only while the box differs from the stored option, so changing the box
    // back disables it again.
    EXPECT_FALSE(group->regenerateButton->isEnabled());
    group->haloReduction->setChecked(true);
    EXPECT_TRUE(group->regenerateButton->isEnabled());
    group->haloReduction->setChecked(false);
    EXPECT_FALSE(group->regenerateButton->isEnabled());
    group->haloReduction->setChecked(true);

    // The group is shown before the click; the stored visibility option is then expected to be
    // true.
    group->show();
    // The click stores the option, asks once for a rebuild before its params signal, writes no
    // history entry, and disables the button again.
    group->regenerateButton->click();
    EXPECT_TRUE(options->localContrastOptionsHaloReduction);
    EXPECT_TRUE(options->localContrastOptionsVisible);
    EXPECT_EQ(prepareCalls, 1);
    EXPECT_TRUE(prepareBeforeParams);
    EXPECT_FALSE(group->regenerateButton->isEnabled());
    EXPECT_TRUE(histories().isEmpty());
    EXPECT_EQ(count("params:regenerateButton"), 1);

    // The batch dialog's copy: no button, its box changes nothing.
    lcOptions embedded(true);
    EXPECT_EQ(embedded.regenerateButton, nullptr);
    EXPECT_EQ(embedded.findChild<QPushButton*>(), nullptr);
    EXPECT_TRUE(embedded.haloReduction->isChecked());
    // Unticking the embedded box leaves the stored option unchanged, and `syncWithOptions` puts
    // the box back to the stored value.
    embedded.haloReduction->setChecked(false);
    EXPECT_TRUE(options->localContrastOptionsHaloReduction);
    embedded.syncWithOptions();
    EXPECT_TRUE(embedded.haloReduction->isChecked());
}
