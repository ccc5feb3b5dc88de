// Screenshots of the manual alignment dialog under the real style sheet, for
// the developer to look at (BRIVALO_SCREENSHOT_DIR, else the temporary
// folder): a pair with four automatic pins in "Difference" with the crop
// tint, and a pin in keyboard mode.
#include "align/ui/manualalign_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>

#include "widgets/stylesheet.h"

using namespace manualtest;

namespace {

QString screenshotDir()
{
    QString dir = qEnvironmentVariable("BRIVALO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath() + "/brivalo-screenshots";
    QDir().mkpath(dir);
    return dir;
}

void applyStyle()
{
    QFile f(":/resources/style1-qt513.css");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
}

} // namespace

TEST_F(ManualAlignFixture, DialogXvfb)
{
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "needs the 1920x1200 screen of xvfb-run";
    applyStyle();
    // Photo 0 a little rotated as well, so that the crop tint shows on all sides.
    makeScene(1200, 800, { { 14, -9 }, { 0, 0 }, { -11, 7 } });
    alignSetSeedForTests(3);
    manualAlignment* d = openDialog();
    d->autoAllButton->click();
    ASSERT_TRUE(waitUntil([d]() { return d->worker == nullptr; }));
    ASSERT_TRUE(d->pinPairs[0]->pinsSet);
    // Misplace pin 3 of the photo a little: the difference shows the error.
    emit d->photoView->pinMoved(2, QPointF(d->pinPairs[0]->photoPins[4] + 6, d->pinPairs[0]->photoPins[5] - 4));
    settle();
    const QString dir = screenshotDir();
    EXPECT_TRUE(d->grab().save(dir + "/manualalign_difference.png"));

    manualAlignmentArea* a = d->baseView->area;
    doubleClick(a, screenOf(a, a->pins[1].x(), a->pins[1].y()), Qt::RightButton);
    ASSERT_EQ(a->keyboardPin, 1);
    key(a, Qt::Key_Right, Qt::ShiftModifier);
    d->averageButton->click();
    d->autoContrastBox->click();
    settle();
    EXPECT_TRUE(d->grab().save(dir + "/manualalign_keyboard.png"));
    key(a, Qt::Key_Escape);
    qApp->setStyleSheet(QString());
}
