// Screenshots of the ghost-removal dialog for the developer to look at
// (BRIVALO_SCREENSHOT_DIR, else the temporary folder): a painted mask over
// "HDR after deghosting", and the list with its eraser, automatic and photo
// entries.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScrollArea>
#include <QTest>

#include "common/gui_wait.h"
#include "hdr/ui/deghost_fixture.h"
#include "widgets/stylesheet.h"

namespace {
class DeghostXvfb : public DeghostDialogFixture {
protected:
    void SetUp() override
    {
        DeghostDialogFixture::SetUp();
        QFile f(":/resources/style1-qt513.css");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
    }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        DeghostDialogFixture::TearDown();
    }
};
} // namespace

TEST_F(DeghostXvfb, PaintedMaskOverTheMergedPreview)
{
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "needs the 1920x1200 screen of xvfb-run";
    QString dir = qEnvironmentVariable("BRIVALO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath() + "/brivalo-screenshots";
    QDir().mkpath(dir);

    buildScene(4);
    project->photos[3].inUse = false;
    makeDialog();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, testutil::windowWaitMs));
    QApplication::processEvents();
    // The automatic mask is in place; "HDR after deghosting" hides it outside the view.
    EXPECT_GT(countCode(code(0)) + countCode(code(1)) + countCode(code(2)), 0);
    dialog->afterButton->click();
    EXPECT_TRUE(dialog->hideAutomaticallyCheck->isChecked());
    dialog->hideAutomaticallyCheck->setChecked(false);
    // A stroke with photo c across the lower left.
    dialog->setItem(2);
    dialog->brushSizeSlider->setValue(3);
    stroke({ QPoint(20, 120), QPoint(60, 110), QPoint(100, 130) });
    QApplication::processEvents();
    EXPECT_EQ(mask()[120 * W + 20], code(2));
    // The view's finer redraw after the stroke.
    ASSERT_TRUE(testutil::waitFor([this]() { return !dialog->workspace->redrawTimer->isActive(); }));

    const QRect avail = dialog->screen()->availableGeometry();
    EXPECT_TRUE(avail.contains(dialog->frameGeometry()));
    EXPECT_GE(dialog->width(), int(avail.width() * 0.85));
    EXPECT_TRUE(dialog->grab().save(dir + "/deghost_dialog.png"));
    auto* list = dialog->findChild<QScrollArea*>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->grab().save(dir + "/deghost_list.png"));
    // The list: eraser, automatic, three visible photos and the hidden fourth.
    ASSERT_EQ(dialog->items.size(), 6);
    EXPECT_TRUE(dialog->items[2]->isVisible());
    EXPECT_FALSE(dialog->items[5]->isVisible());
    dialog->reject();
}
