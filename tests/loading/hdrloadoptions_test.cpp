// The HDR load-options dialog: its colour spaces, what a show takes from the
// settings, what OK and Cancel store, and the panorama box.
#include "loading_test_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

#include "loading/hdrloadoptions.h"

using namespace loadtest;

namespace {

class HdrDialogTest : public LoadOptionsTest {
protected:
    int run(hdrLoadOptions* d, bool accept, const std::function<void()>& before = {})
    {
        QTimer::singleShot(0, d, [=] {
            if (before)
                before();
            shownItem = d->colorSpace->currentText();
            groupEnabled = d->colorSpaceGroup->isEnabled();
            (accept ? d->okButton : d->cancelButton)->click();
        });
        return d->exec();
    }
    QString shownItem;
    bool groupEnabled = false;
};

} // namespace

TEST_F(HdrDialogTest, ColorSpacesShowAndStore)
{
    hdrLoadOptions d(nullptr);
    const char* items[] = { "As embedded", "sRGB", "Adobe RGB", "Wide Gamut", "Pro Photo", "ACES 2065-1", "ACEScg" };
    ASSERT_EQ(d.colorSpace->count(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(d.colorSpace->itemText(i), QString(items[i]));
        EXPECT_EQ(d.colorSpace->itemData(i).toInt(), i);
    }
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.okButton->text(), QString("Ok"));

    // A stored code that is no item shows "As embedded".
    options->loadHDRColorSpace = 7;
    EXPECT_EQ(run(&d, false), 0);
    EXPECT_EQ(shownItem, QString("As embedded"));
    EXPECT_TRUE(groupEnabled);

    // Cancel keeps the setting, OK stores the choice.
    options->loadHDRColorSpace = 2;
    EXPECT_EQ(run(&d, false, [&] { d.colorSpace->setCurrentIndex(5); }), 0);
    EXPECT_EQ(shownItem, QString("ACES 2065-1"));
    EXPECT_EQ(options->loadHDRColorSpace, 2);
    EXPECT_EQ(run(&d, true, [&] { d.colorSpace->setCurrentIndex(6); }), 1);
    EXPECT_EQ(options->loadHDRColorSpace, 6);
    EXPECT_EQ(d.choices().colorSpace, 6);

    // Without colour management: disabled, sRGB, the setting neither read nor written.
    options->colorManagementEnabled = false;
    EXPECT_EQ(run(&d, true), 1);
    EXPECT_FALSE(groupEnabled);
    EXPECT_EQ(shownItem, QString("sRGB"));
    EXPECT_EQ(options->loadHDRColorSpace, 6);
    EXPECT_EQ(d.choices().colorSpace, 1);
}

TEST_F(HdrDialogTest, PanoramaIsKeptAcrossShows)
{
    hdrLoadOptions d(nullptr);
    EXPECT_FALSE(d.panorama->isChecked());
    EXPECT_EQ(d.panorama->text(), QString("360°"));
    EXPECT_EQ(run(&d, true, [&] { d.panorama->setChecked(true); }), 1);
    EXPECT_EQ(run(&d, true), 1);
    EXPECT_TRUE(d.panorama->isChecked());
    EXPECT_TRUE(d.choices().panorama);
}
