// Screenshots of the "Save preprocessed input photos" dialog for JPEG and
// TIFF under the real style sheet, for the developer to look at
// (BRIVALO_SCREENSHOT_DIR, else the temporary folder).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/options_fixture.h"
#include "widgets/stylesheet.h"
#include "workflow/saveoptions.h"
#include "workflow/savepreprocesseddialog.h"

using SavePreprocessedXvfb = globalOptionsTest;

TEST_F(SavePreprocessedXvfb, JpegAndTiff)
{
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "needs the 1920x1200 screen of xvfb-run";
    QFile f(":/resources/style1-qt513.css");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
    QString dir = qEnvironmentVariable("BRIVALO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath() + "/brivalo-screenshots";
    QDir().mkpath(dir);
    QTemporaryDir target;
    for (const int row : { 0, 2 }) {
        savePreprocessedDialog d(nullptr, nullptr, target.path());
        d.formatBox->setCurrentIndex(row);
        // As the window's saving step does before it opens the dialog.
        d.jpegOptions->resize->hide();
        d.show();
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(d.grab().save(dir + (row == 0 ? "/savepreprocessed_jpeg.png" : "/savepreprocessed_tiff.png")));
    }
    qApp->setStyleSheet(QString());
}
