// The save dialog and its option groups: the page by the file's suffix, what
// each format shows, the resize arithmetic, Return and "Save", the logo group
// and the external-editor button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "app/cmdline.h"
#include "widget_options.h"
#include "widgets/saveoptions.h"
#include "widgets/saveresult.h"
#include "widgets/slider.h"

// Formats run 0 JPEG, 1 TIFF, 2 PNG, 3 JP2, 4 J2K; suffixes match in any case, .JPEG counts as
// JPEG, and an unknown or missing suffix falls back to PNG.
TEST(SaveResultDialog, PageAndTitleByTheFileName)
{
    scopedWidgetOptions scoped;
    const struct {
        const char* name;
        const char* title;
        int format;
    } cases[] = {
        { "/tmp/result.TIF", "Save as TIFF", 1 },        { "/tmp/result.JPEG", "Save as JPEG", 0 },
        { "/tmp/result.bmp", "Save as PNG", 2 },         { "/tmp/result.jp2", "Save as JPEG 2000 (JP2)", 3 },
        { "/tmp/result.j2k", "Save as JPEG 2000 (J2K)", 4 }, { "/tmp/result", "Save as PNG", 2 },
    };
    for (const auto& c : cases) {
        saveResult d(nullptr, nullptr, c.name, "desc", true);
        EXPECT_EQ(d.windowTitle(), QString(c.title)) << c.name;
        EXPECT_EQ(d.format, c.format) << c.name;
        EXPECT_EQ(d.tiffOptions != nullptr, c.format == 1) << c.name;
        // JP2 and J2K reuse the JPEG page, so jpegOptions exists for formats 0, 3 and 4 and
        // tiffOptions only for 1.
        EXPECT_EQ(d.jpegOptions != nullptr, c.format == 0 || c.format >= 3) << c.name;
    }
}

// J2K hides the EXIF group, only JPEG shows resize and the plain quality slider, and only the JPEG
// 2000 formats show quality2000 and the bit depth; resize starts unticked with its dimensions
// hidden.
TEST(SaveResultDialog, WhatEachJpegFormatShows)
{
    scopedWidgetOptions scoped;
    for (int format : { 0, 3, 4 }) {
        const QString name = format == 0 ? "/tmp/r.jpg" : (format == 3 ? "/tmp/r.jp2" : "/tmp/r.j2k");
        saveResult d(nullptr, nullptr, name, "desc", true);
        saveOptsJpeg* page = d.jpegOptions;
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->exif->isHidden(), format == 4) << format;
        EXPECT_EQ(page->resize->isHidden(), format != 0) << format;
        EXPECT_FALSE(page->resize->isChecked());
        EXPECT_TRUE(page->resize->dimensions->isHidden());
        EXPECT_EQ(page->quality2000->isHidden(), format == 0) << format;
        EXPECT_EQ(page->bitDepthBox->isHidden(), format == 0) << format;
        EXPECT_EQ(page->quality->isHidden(), format != 0) << format;
    }
}

// 3001x2000 at 1920 gives a short side of 1280 (2000*1920/3001 ≈ 1279.6), and 4000x3000 gives
// exactly 1440.
TEST(SaveResultDialog, ResizeArithmetic)
{
    scopedWidgetOptions scoped;
    resizeResult r(false);
    const struct {
        int w, h, edge, nw, nh;
    } cases[] = { { 3001, 2000, 1920, 1920, 1280 }, { 2000, 3001, 1920, 1279, 1920 }, { 500, 500, 300, 300, 300 },
                  { 4000, 3000, 1920, 1920, 1440 } };
    for (const auto& c : cases) {
        r.setImageSize(c.w, c.h, c.edge);
        EXPECT_EQ(r.newWidth, c.nw) << c.w << "x" << c.h;
        EXPECT_EQ(r.newHeight, c.nh) << c.w << "x" << c.h;
    }
    r.setImageSize(6000, 4000, 1920);
    r.setChecked(true); // an unticked group's button is disabled
    // fullSize sets the long edge back to the original 6000, so the label shows equal new and
    // original sizes, trailing space included.
    r.fullSize->click();
    EXPECT_EQ(r.longEdge->value(), 6000);
    EXPECT_EQ(r.dimensions->text(), QString("New dimensions: 6000 x 4000, original: 6000 x 4000 "));
    // Typing a long edge follows at once; the batch form does not.
    r.longEdge->setValue(3000);
    EXPECT_EQ(r.newHeight, 2000);
    resizeResult batch(true);
    batch.setImageSize(6000, 4000, 1000);
    batch.longEdge->setValue(3000);
    EXPECT_EQ(batch.newWidth, 1000);
    EXPECT_TRUE(batch.fullSize->isHidden());
    batch.setChecked(true);
    EXPECT_TRUE(batch.dimensions->isHidden());
    EXPECT_FALSE(r.dimensions->isHidden());
    r.setChecked(false);
    EXPECT_TRUE(r.dimensions->isHidden());
}

TEST(SaveResultDialog, ReturnSavesWithoutStoringAndSaveStoresHiddenValues)
{
    scopedWidgetOptions scoped;
    programOptionsSettings& o = *scoped.options;
    o.savingResultDpi = 300;
    o.savingResultJpeg2000Quality = 90;
    {
        saveResult d(nullptr, nullptr, "/tmp/r.jpg", "", true);
        d.jpegOptions->exif->dpi->setValue(144);
        // singleShot(0) runs only once exec has started its event loop; sending the key earlier
        // would reach no running dialog.
        QTimer::singleShot(0, [&d]() {
            d.jpegOptions->exif->dpi->setFocus();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(d.jpegOptions->exif->dpi, &press);
        });
        EXPECT_EQ(d.exec(), 1);
        // Return accepts the dialog but leaves the stored DPI at 300; only the Save button stores
        // choices.
        EXPECT_EQ(o.savingResultDpi, 300);
    }
    {
        saveResult d(nullptr, nullptr, "/tmp/r.jpg", "", true);
        d.jpegOptions->exif->dpi->setValue(144);
        d.jpegOptions->quality2000->setValue(75); // hidden for JPEG, stored all the same
        d.jpegOptions->colorSpace->setCurrentIndex(2);
        QTimer::singleShot(0, [&d]() { d.saveButton->click(); });
        EXPECT_EQ(d.exec(), 1);
        EXPECT_EQ(o.savingResultDpi, 144);
        EXPECT_EQ(o.savingResultJpeg2000Quality, 75);
        EXPECT_EQ(o.savingResultConvertTo, 2);
    }
    {
        saveResult d(nullptr, nullptr, "/tmp/r.tif", "", true);
        d.tiffOptions->compression->setCurrentIndex(1);
        d.tiffOptions->bitDepth->setCurrentIndex(1);
        // Cancel returns 0 and stores nothing; storeChoices then stores 1 for compression and 2
        // for bit-depth index 1.
        QTimer::singleShot(0, [&d]() { d.cancelButton->click(); });
        EXPECT_EQ(d.exec(), 0);
        EXPECT_EQ(o.savingResultTiffCompression, 0);
        d.storeChoices();
        EXPECT_EQ(o.savingResultTiffCompression, 1);
        EXPECT_EQ(o.savingResultTiffBitDepth, 2);
    }
}

TEST(SaveResultDialog, LogoGroupAndEditorButton)
{
    scopedWidgetOptions scoped;
    programOptionsSettings& o = *scoped.options;
    o.userLogoEnabled = true;
    o.userLogoPath.clear();
    o.userLogoLocation = 42;
    o.externalEditorEnabled = true;
    // commandLineParams is global, so it is copied here and restored after both blocks; a failing
    // EXPECT does not skip that restore.
    const commandLineParams_t saved = commandLineParams;
    {
        saveResult d(nullptr, nullptr, "/tmp/r.jpg", "", true);
        EXPECT_FALSE(d.userLogo->isChecked());
        EXPECT_FALSE(d.userLogo->isEnabled());
        // An empty logo path leaves the logo unticked and disabled although the option is on, and
        // location 42 is out of range, so the combo shows index 8.
        EXPECT_EQ(d.logoLocation->currentIndex(), 8);
        d.show();
        EXPECT_FALSE(d.externalEditorButton->isHidden());
        d.hide();
    }
    o.userLogoPath = "/tmp/logo.png";
    o.userLogoLocation = 2;
    commandLineParams.plugin = true;
    {
        saveResult d(nullptr, nullptr, "/tmp/r.jpg", "", true);
        EXPECT_TRUE(d.userLogo->isChecked());
        EXPECT_EQ(d.logoLocation->currentData().toInt(), 2);
        d.show();
        // With plugin set the external-editor button stays hidden although the option is on.
        EXPECT_TRUE(d.externalEditorButton->isHidden());
        d.hide();
    }
    commandLineParams = saved;
}

// A German user types the long edge with the desktop's grouping: Return
// saves at that size. A text the field refuses brings the old value back
// and keeps the dialog open, so nothing is saved at a size nobody chose.
TEST(SaveResultDialog, ReturnInTheLongEdgeSavesOnlyATypedSize)
{
    scopedWidgetOptions scoped;
    const QLocale before;
    // In de_DE the dot groups thousands, so "1.000" means 1000 and "1.00" is refused; the old
    // default is restored after exec.
    QLocale::setDefault(QLocale("de_DE"));
    saveResult d(nullptr, nullptr, "/tmp/r.jpg", "", true);
    resizeResult* resize = d.jpegOptions->resize;
    resize->setChecked(true);
    resize->setImageSize(6000, 4000, 1920);
    QSpinBox* edge = resize->longEdge;
    const auto typeAndReturn = [edge](const char* text) {
        edge->setFocus();
        edge->selectAll();
        QTest::keyClicks(edge, text);
        QTest::keyClick(edge, Qt::Key_Return);
    };
    bool openAfterRefusal = false;
    int valueAfterRefusal = 0;
    // The lambda runs inside exec; d as context drops it if the dialog is gone first, and done(0)
    // keeps a missed Return from hanging the test.
    QTimer::singleShot(0, &d, [&]() {
        typeAndReturn("1.00");
        openAfterRefusal = d.isVisible();
        valueAfterRefusal = edge->value();
        typeAndReturn("1.000");
        // Not closed by that Return: ends the dialog so the test fails.
        if (d.isVisible())
            d.done(0);
    });
    EXPECT_EQ(d.exec(), 1);
    QLocale::setDefault(before);
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_EQ(valueAfterRefusal, 1920);
    // With a long edge of 1000 on 6000x4000 the short side is 4000*1000/6000 ≈ 666.7, shown as
    // 667.
    EXPECT_EQ(edge->value(), 1000);
    EXPECT_EQ(resize->newWidth, 1000);
    EXPECT_EQ(resize->newHeight, 667);
}
