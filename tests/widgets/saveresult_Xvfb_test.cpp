// Screenshots of the save dialog (JPEG, TIFF, J2K; scale 1.0 and 1.2) for a
// developer to look at: /tmp/brivalo-save-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "qt_test_shim.h"
#include "widget_options.h"
#include "widgets/saveoptions.h"
#include "widgets/saveresult.h"
#include "widgets/stylesheet.h"

TEST(SaveDialogXvfb, FormatsAtTwoScales)
{
    // Each option value restyles the application before its dialogs are built, so sizes are
    // measured under the style sheet.
    for (int option : { 2, 4 }) {
        scopedWidgetOptions opts(option, 0);
        // Set before any dialog is built, so every screenshot shows the dialog with these options
        // on.
        opts.options->externalEditorEnabled = true;
        opts.options->userLogoPath = "/tmp/logo.png";
        QFile f(":/resources/style1-qt513.css");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
        for (const char* name : { "result.jpg", "result.tif", "result.j2k" }) {
            saveResult d(nullptr, nullptr, QString("/tmp/") + name,
                         "HDR created and tone mapped with Brivalo 3.16.2: [1] a.jpg, [2] b.jpg", true);
            // Only the JPEG-family pages have jpegOptions and only TIFF has tiffOptions, so the
            // null checks let one loop serve all three file names.
            if (d.jpegOptions) {
                d.jpegOptions->resize->setImageSize(6000, 4000, 1920);
                d.jpegOptions->resize->setChecked(true);
                d.jpegOptions->currentColorSpace->setText("Current: sRGB IEC61966-2.1");
            }
            if (d.tiffOptions)
                d.tiffOptions->currentColorSpace->setText("Current: sRGB IEC61966-2.1");
            d.show();
            // Sizes and the grab need an exposed window; drainEvents then lets the posted layouts
            // settle before buttons are measured.
            ASSERT_TRUE(qtest::qWaitForWindowExposed(&d));
            qtest::drainEvents();
            // Everything fits: no control is squeezed below its size hint.
            for (QPushButton* b : d.findChildren<QPushButton*>()) {
                if (b->isVisible()) {
                    EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString();
                }
            }
            // Option 2 with result.jpg, for example, writes /tmp/brivalo-save-2-result.jpg.png.
            const QImage shot = d.grab().toImage();
            EXPECT_TRUE(shot.save(QStringLiteral("/tmp/brivalo-save-%1-%2.png").arg(option).arg(name)));
            d.hide();
        }
    }
}
