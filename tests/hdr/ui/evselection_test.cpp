// The exposure-value source selector: its list, what each choice sends, and
// the states set without signals.
#include <QPushButton>
#include <QSignalSpy>

#include "common/options_fixture.h"
#include "hdr/ui/evselection.h"
#include "hdr/ui/genhdr_options.h"
#include "widgets/smallwidgets.h"

namespace {

using EvSelectionTest = globalOptionsTest;

// Signals of one selector, counted.
struct spies_t {
    // Each spy is bound to one of the four source signals when the struct is built, so only
    // signals sent after construction are counted.
    explicit spies_t(EVselection* s)
        : manual(s, &EVselection::EVmanualSelect), exif(s, &EVselection::EVsetFromExif),
          aeb(s, &EVselection::EVsetFromExifAEB), automatic(s, &EVselection::EVauto)
    {
    }
    // Adds the counts of all four spies, so a total of zero means that no source signal of any
    // kind was sent.
    int total() const { return manual.count() + exif.count() + aeb.count() + automatic.count(); }
    void clear()
    {
        manual.clear();
        exif.clear();
        aeb.clear();
        automatic.clear();
    }
    QSignalSpy manual, exif, aeb, automatic;
};

// "E", "A", "U" for each checked button, "-" for none.
QString checked(EVselection& s)
{
    // Letters are appended in the fixed order E, A, U. Two checked buttons would read, for
    // example, "EU". An empty string is turned into "-" so the expectations stay readable.
    QString r;
    r += s.exifButton->isChecked() ? "E" : "";
    r += s.exifAebButton->isChecked() ? "A" : "";
    r += s.autoButton->isChecked() ? "U" : "";
    return r.isEmpty() ? "-" : r;
}

} // namespace

TEST_F(EvSelectionTest, EntriesAndSteps)
{
    EVselection s;
    QStringList texts;
    for (int i = 0; i < s.manualCombo->count(); ++i)
        texts << s.manualCombo->itemText(i);
    // Index 0 is "-" and selects no manual step. Index 1 is "0.00". The rest climb in thirds and
    // halves up to "6" at index 25, which is 26 entries in all.
    EXPECT_EQ(texts, QStringList({ "-",    "0.00", "0.33", "0.5",  "0.67", "1",    "1.33", "1.5",  "1.67",
                                   "2",    "2.33", "2.5",  "2.67", "3",    "3.33", "3.5",  "3.67", "4",
                                   "4.33", "4.5",  "4.67", "5",    "5.33", "5.5",  "5.67", "6" }));
    // manualStep turns a list index into its value: index 8 gives 1.67. Index 0 ("-") and index 1
    // ("0.00") both give 0.0, so the value alone cannot tell them apart.
    EXPECT_DOUBLE_EQ(s.manualStep(8), 1.67);
    EXPECT_DOUBLE_EQ(s.manualStep(0), 0.0);
    EXPECT_DOUBLE_EQ(s.manualStep(1), 0.0);
    EXPECT_DOUBLE_EQ(s.manualStep(25), 6.0);
    EXPECT_EQ(s.exifButton->text(), "EXIF");
    EXPECT_EQ(s.exifAebButton->text(), "EXIF (AEB EV)");
    EXPECT_EQ(checked(s), "-");
    EXPECT_EQ(s.manualCombo->currentIndex(), 0);
}

TEST_F(EvSelectionTest, ChoicesAndTheirSignals)
{
    EVselection s;
    spies_t spy(&s);

    // A direct call sends even when the source is selected already.
    s.setFromExifSlot(true);
    // The second call, with EXIF already chosen, still sends, so the spy counts 2.
    s.setFromExifSlot(true);
    EXPECT_EQ(spy.exif.count(), 2);
    EXPECT_EQ(checked(s), "E");
    // Clicking the selected button keeps it selected and sends nothing.
    spy.clear();
    // By contrast, a click on the already checked button leaves it checked and sends no signal at
    // all.
    s.exifButton->click();
    EXPECT_EQ(checked(s), "E");
    EXPECT_EQ(spy.total(), 0);

    // 1.5 from the list: manual step 7, no button.
    s.manualCombo->setCurrentIndex(7);
    // Index 7 is "1.5"; the signal carries the list index, not the exposure value.
    ASSERT_EQ(spy.manual.count(), 1);
    EXPECT_EQ(spy.manual.at(0).at(0).toInt(), 7);
    EXPECT_EQ(spy.total(), 1);
    EXPECT_EQ(checked(s), "-");
    // The list is marked through a dynamic "checked" property rather than a button state, while
    // all three buttons end up unchecked.
    EXPECT_TRUE(s.manualCombo->property("checked").toBool());

    // "-" falls back to the first button that can be chosen.
    struct fallback_t {
        bool exif, aeb, automatic;
        QString want;
    };
    // The rows disable the buttons from the front, one at a time. Going back to "-" picks the
    // first enabled button in the order EXIF, AEB, Auto. With all three disabled nothing is chosen
    // and nothing is sent.
    for (const fallback_t& f : { fallback_t{ true, true, true, "E" }, fallback_t{ false, true, true, "A" },
                                 fallback_t{ false, false, true, "U" }, fallback_t{ false, false, false, "-" } }) {
        // setSelection puts the selector back on manual index 7 without a signal, so the spies see
        // only what the move to "-" sends.
        s.setSelection(7, false, false, false);
        s.exifButton->setEnabled(f.exif);
        s.exifAebButton->setEnabled(f.aeb);
        s.autoButton->setEnabled(f.automatic);
        spy.clear();
        s.manualCombo->setCurrentIndex(0);
        EXPECT_EQ(checked(s), f.want);
        EXPECT_EQ(spy.exif.count(), f.want == "E" ? 1 : 0);
        EXPECT_EQ(spy.aeb.count(), f.want == "A" ? 1 : 0);
        EXPECT_EQ(spy.automatic.count(), f.want == "U" ? 1 : 0);
        EXPECT_EQ(spy.manual.count(), 0);
    }
    // The buttons are enabled again because the steps below click them.
    for (QPushButton* b : { s.exifButton, s.exifAebButton, s.autoButton })
        b->setEnabled(true);

    // After "Auto" the list shows "-" and is not marked.
    s.manualCombo->setCurrentIndex(12);
    // Clears the manual signal sent by choosing index 12, so the counts below belong to the Auto
    // click alone.
    spy.clear();
    s.autoButton->click();
    EXPECT_EQ(spy.automatic.count(), 1);
    EXPECT_EQ(spy.total(), 1);
    EXPECT_EQ(checked(s), "U");
    // Choosing Auto resets the list to "-" without a manual signal, since the total stays 1.
    EXPECT_EQ(s.manualCombo->currentIndex(), 0);
    EXPECT_FALSE(s.manualCombo->property("checked").toBool());
    // Moving from one button to another sends the new button's signal.
    s.exifAebButton->click();
    EXPECT_EQ(checked(s), "A");
    EXPECT_EQ(spy.aeb.count(), 1);
}

TEST_F(EvSelectionTest, SetSelectionSendsNothing)
{
    EVselection s;
    spies_t spy(&s);
    struct case_t {
        int manual;
        bool aeb, automatic, none;
        QString shown;
        QString buttons;
    };
    // Fields are: manual index, aeb, automatic, none, expected list text, expected buttons. A
    // nonzero index shows its entry and checks no button, even with none set. With index 0, Auto
    // wins over AEB, AEB over EXIF, EXIF is chosen when no flag is set, and none leaves every
    // button unchecked.
    const case_t cases[] = {
        { 5, true, true, false, "1", "-" },      { 0, true, true, false, "-", "U" },
        { 0, true, false, false, "-", "A" },     { 0, false, false, false, "-", "E" },
        { 0, false, false, true, "-", "-" },     { 25, false, false, true, "6", "-" },
    };
    for (const case_t& c : cases) {
        s.setSelection(c.manual, c.aeb, c.automatic, c.none);
        EXPECT_EQ(s.manualCombo->currentText(), c.shown) << c.manual << c.aeb << c.automatic << c.none;
        EXPECT_EQ(checked(s), c.buttons) << c.manual << c.aeb << c.automatic << c.none;
        // The list is marked exactly when a manual index other than 0 is set.
        EXPECT_EQ(s.manualCombo->property("checked").toBool(), c.manual != 0);
    }
    // None of the six calls sends a signal, unlike the slots and clicks in the test above.
    EXPECT_EQ(spy.total(), 0);
}

// The batch form of the HDR options reports every choice as a change.
TEST_F(EvSelectionTest, OptionsGroupReportsChoices)
{
    // The argument 1 builds the form that, as the test checks, has an evSelection.
    genHDR_options g(1);
    ASSERT_NE(g.evSelection, nullptr);
    QSignalSpy changed(&g, &genHDR_options::changed);
    g.evSelection->setAutoSlot(true);
    g.evSelection->manualCombo->setCurrentIndex(3);
    g.evSelection->exifButton->click();
    // A slot call, a list change and a button click each count once as a change of the whole
    // group.
    EXPECT_EQ(changed.count(), 3);
}
