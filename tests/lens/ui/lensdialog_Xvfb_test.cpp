// Screenshots of the lens-correction dialog opened from the generate-HDR
// dialog's "Manual" button with tagged photos, for the developer to look at
// (BRIVALO_SCREENSHOT_DIR, else the temporary folder).
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "hdr/ui/generatehdr.h"
#include "lens/ui/lensdialog_fixture.h"
#include "lens/ui/lenscorrectionworkspace.h"
#include "lens/ui/lensfilteroptions.h"
#include "widgets/stylesheet.h"
#include "widgets/zoomwidget.h"

namespace {
class LensDialogXvfb : public LensDialogFixture {};
} // namespace

TEST_F(LensDialogXvfb, OpenedFromGenerateHdrWithTaggedPhotos)
{
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "needs the 1920x1200 screen of xvfb-run";
    QString dir = qEnvironmentVariable("BRIVALO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath() + "/brivalo-screenshots";
    QDir().mkpath(dir);

    // The program's own style sheet, as the running program shows the dialog.
    QFile css(":/resources/style1-qt513.css");
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(css.readAll())));
    makeProject();
    canonBracket(1200, 800);
    auto* g = new generateHDR(nullptr, project.get(), nullptr);
    g->setControlsEnabled(true);
    ASSERT_TRUE(g->lensManualButton->isEnabled());
    lensCorrection* d = g->lensCorrectionDialog;
    bool looked = false;
    whenShown(d, [&]() {
        QApplication::processEvents();
        const QRect avail = d->screen()->availableGeometry();
        EXPECT_TRUE(avail.contains(d->frameGeometry())) << d->frameGeometry().x() << "," << d->frameGeometry().y();
        // A tall screen stacks the groups, a low one puts them in tabs.
        EXPECT_EQ(d->groupTabs == nullptr, avail.height() > 900);
        EXPECT_TRUE(d->grab().save(dir + "/lenscorrection_dialog.png"));
        EXPECT_TRUE(d->screen()->grabWindow(0).save(dir + "/lenscorrection_screen.png"));
        // The camera menu, grouped by maker, as the button opens it.
        d->cameraMenu->popup(d->cameraButton->mapToGlobal(QPoint(0, d->cameraButton->height())));
        EXPECT_TRUE(
            waitFor([d]() { return d->cameraMenu->windowHandle() && d->cameraMenu->windowHandle()->isExposed(); }));
        EXPECT_GT(d->cameraMenu->actions().size(), 10);
        EXPECT_TRUE(d->screen()->grabWindow(0).save(dir + "/lenscorrection_cameramenu.png"));
        d->cameraMenu->hide();
        d->filterDialog->show();
        QApplication::processEvents();
        EXPECT_TRUE(d->filterDialog->grab().save(dir + "/lenscorrection_filter.png"));
        d->filterDialog->hide();
        // Zoomed to 100 % with defringe on and the TCA group's poly panel.
        d->defringeGroup->setChecked(true);
        d->zoom->set100();
        QApplication::processEvents();
        EXPECT_TRUE(d->grab().save(dir + "/lenscorrection_100.png"));
        looked = true;
        d->reject();
    });
    g->lensManualButton->click();
    EXPECT_TRUE(looked);
    EXPECT_EQ(d->result(), int(QDialog::Rejected));
    delete g;
    qApp->setStyleSheet(QString());
}
