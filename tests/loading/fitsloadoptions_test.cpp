// The FITS load options as the adding code uses them: prepared per photo,
// run with OK or Cancel, the same-settings box and the frame slots.
#include "loading_test_util.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

#include "loading/fitsloadoptions.h"
#include "widgets/pathedit.h"

using namespace loadtest;

TEST_F(LoadOptionsTest, FitsDialogProtocol)
{
    fitsLoadOptions d(nullptr, nullptr);
    EXPECT_TRUE(d.sameSettingsCheck->isChecked());
    EXPECT_EQ(d.sameSettingsCheck->text(),
              QString("Use the same settings for the remaining FITS images in the currently loaded sequence"));
    const QStringList names = { "/s/a.fits", "/s/b.fits" };
    d.initialize(names, "/s/b.fits", 640, 480, false);
    EXPECT_EQ(d.files, names);
    EXPECT_EQ(d.currentPath, QString("/s/b.fits"));
    EXPECT_EQ(d.currentIndex, 1);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    EXPECT_FALSE(d.autoRotate);

    auto loadFrames = [&] {
        for (calibFrame_t* f : { &d.darkFrame, &d.flatFrame }) {
            const QSignalBlocker b1(f->group), b2(f->path);
            f->group->setChecked(true);
            f->path->lineEdit->setText("/frames/f.fits");
        }
    };
    loadFrames();
    QTimer::singleShot(0, &d, &fitsLoadOptions::acceptLoad);
    EXPECT_EQ(d.exec(), 1);
    EXPECT_TRUE(d.isDarkFrameEnabled());
    QTimer::singleShot(0, &d, &fitsLoadOptions::rejectLoad);
    EXPECT_EQ(d.exec(), 0);
    EXPECT_FALSE(d.isDarkFrameEnabled());
    EXPECT_FALSE(d.isFlatFrameEnabled());

    // The frame slots: an empty group is nothing to read, a frame that
    // cannot be read is reported and dropped; both give true.
    EXPECT_TRUE(d.setDarkFrame());
    EXPECT_TRUE(boxes.empty());
    d.flatFrame.group->setChecked(true);
    d.flatFrame.path->lineEdit->setText(writeDng("flat.fits"));
    EXPECT_TRUE(d.setFlatFrame());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString("Failed to prepare the calibration frame!"));
    EXPECT_FALSE(d.flatFrame.group->isChecked());
}
