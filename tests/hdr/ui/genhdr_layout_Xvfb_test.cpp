// Screenshots of the dialog's HDR and LDR layouts at scales 1.0 and 1.2, for
// the developer to look at (BRIVALO_SCREENSHOT_DIR, else the temporary folder).
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "hdr/ui/genhdr_fixture.h"

namespace {
class GenHdrLayoutXvfb : public GenHdrFixture {};
} // namespace

TEST_F(GenHdrLayoutXvfb, HdrAndLdrLayoutsAtTwoScales)
{
    // The offscreen platform has no real screen to measure, and the containment check below needs
    // the 1920x1200 xvfb screen, so the test skips there.
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "needs the 1920x1200 screen of xvfb-run";
    QString dir = qEnvironmentVariable("BRIVALO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath() + "/brivalo-screenshots";
    QDir().mkpath(dir);
    for (double scale : {1.0, 1.2}) {
        // Three photos give the HDR layout and one gives the LDR layout; the file name follows the
        // same rule, with n > 1 meaning hdr.
        for (int n : {3, 1}) {
            options->scaleDPI = scale;
            // Clearing first keeps the previous pass's photos out of this dialog.
            project->photos.clear();
            addPhotos(n, 64, 48, false);
            generateHDR* d = makeDialog();
            ASSERT_TRUE(openAndSettle(d));
            const QRect avail = d->screen()->availableGeometry();
            EXPECT_TRUE(avail.contains(d->frameGeometry())) << n << " photos at " << scale;
            // For example, scale 1.2 with 3 photos gives generatehdr_hdr_1.2.png.
            const QString name = QString("%1/generatehdr_%2_%3.png").arg(dir, n > 1 ? "hdr" : "ldr").arg(scale, 0, 'f', 1);
            EXPECT_TRUE(d->grab().save(name));
            delete d;
            // TearDown deletes window->generateHDRdialog, so clearing the pointer after this
            // delete keeps it from being deleted twice.
            window->generateHDRdialog = nullptr;
        }
    }
}
