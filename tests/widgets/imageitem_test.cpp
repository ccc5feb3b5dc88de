// Photo list entries in both modes: names, the include box and its cross,
// exposure data and the EV editor, the HDR-result entry, clicks, the
// ghost-removal list's eraser, automatic and photo entries; and a screenshot
// of a three-entry strip with one photo left out (under xvfb-run).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <cstring>
#include <functional>
#include <memory>

#include "core/imageinfo.h"
#include "widget_options.h"
#include "widgets/colorpicker.h"
#include "widgets/imageitem.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/stylesheet.h"

namespace {

// A record with a grey thumbnail and filled-in capture data.
struct photoRecord {
    // The defaults of id 7 and grey 100 are what the strip tests check against.
    explicit photoRecord(const QString& path, int id = 7, int greyLevel = 100)
    {
        info.id = id;
        info.path = path;
        // The record owns the thumbnail and gives info only a raw pointer to it.
        thumb = std::make_unique<QImage>(120, 80, QImage::Format_RGB32);
        thumb->fill(QColor(greyLevel, greyLevel, greyLevel));
        info.thumbnail = thumb.get();
        exifInfo_t& x = info.exif;
        // The capture data is zeroed first, so every field not set below reads as absent.
        std::memset(&x, 0, sizeof(x));
        std::strcpy(x.make, "Maker");
        std::strcpy(x.model, "Model 5");
        std::strcpy(x.dateTime, "2024:07:10 12:00:00");
        // Both the seconds and the fraction are set; the item shows the fraction "1/250 s" and
        // uses the seconds only when both parts of the fraction are 0.
        x.exposureTime = 0.004f;
        x.exposureTimeNum = 1;
        x.exposureTimeDen = 250;
        x.iso = 200;
        x.fNumber = 8.0f;
        // The tooltip shows this as "AEB EV: -1.00", while the strip's fourth label reads -0.50
        // with the flash value of 0.5 below.
        x.exposureBias = -1.0f;
        x.flashExposureComp = 0.5f;
        x.focalLength = 35.0f;
        x.focalLength35mm = 52.0f;
        // With these values the tooltip shows white balance as "Manual" and light source as
        // "Shade".
        x.whiteBalance = 1;
        x.lightSource = 11;
        // Only the ghost-removal entry shows this value, as "EV 1.25".
        info.evShown = 1.25;
    }
    // Members are destroyed in reverse order, so thumb goes before info. Clearing the pointer here
    // keeps info from holding a dangling image pointer.
    ~photoRecord() { info.thumbnail = nullptr; }
    imageInfo_t info;
    std::unique_ptr<QImage> thumb;
};

QColor centreOf(const QPixmap& pm)
{
    const QImage img = pm.toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

void click(QWidget* w, Qt::MouseButton button)
{
    // Only a release is sent, and the tests show that a release alone is enough to emit
    // itemSelected.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

} // namespace

TEST(ImageItem, StripEntryNamesIncludeBoxAndCross)
{
    scopedWidgetOptions opts;
    // The trailing -bvpx is dropped both from the shown name and from the tooltip path.
    photoRecord r("/p/x.jpg-bvpx");
    imageItem item(0, &r.info, 0);
    ASSERT_NE(item.includeBox, nullptr);
    EXPECT_EQ(item.includeBox->text(), "x.jpg");
    EXPECT_EQ(item.includeBox->toolTip(), "/p/x.jpg");
    EXPECT_TRUE(item.includeBox->isChecked());
    EXPECT_TRUE(item.property("imageItem").toBool());
    EXPECT_EQ(item.thumbnailLabel->photoId, 7);
    // The 120 by 80 thumbnail is scaled to a width of 80, and 80 * 80 / 120 = 53.3 is truncated to
    // 53.
    EXPECT_EQ(item.thumbnailLabel->size(), QSize(80, 53));

    QSignalSpy states(&item, &imageItem::itemStateChanged);
    item.updateThumbnail(&r.info);
    EXPECT_EQ(centreOf(item.thumbnailLabel->pixmap(Qt::ReturnByValue)).red(), 100);
    item.includeBox->setChecked(false);
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0][0].toInt(), 7);
    // The two arguments are the photo id and the check state: Qt::Unchecked is 0 and Qt::Checked
    // is 2.
    EXPECT_EQ(states[0][1].toInt(), 0);
    // The red cross at opacity 0.6: 0.6 * 255 + 0.4 * 100 on one line, and
    // twice where the lines meet.
    const QImage cross = item.thumbnailLabel->pixmap(Qt::ReturnByValue).toImage();
    // The point (21, 14) lies on one stroke of the cross. Red is 0.6 * 255 + 0.4 * 100 = 193 and
    // green is 0.4 * 100 = 40. At the centre the strokes overlap: 0.6 * 255 + 0.4 * 193 is about
    // 230.
    const QColor onLine = cross.pixelColor(21, 14);
    EXPECT_NEAR(onLine.red(), 193, 4);
    EXPECT_NEAR(onLine.green(), 40, 4);
    EXPECT_NEAR(centreOf(item.thumbnailLabel->pixmap(Qt::ReturnByValue)).red(), 230, 4);
    EXPECT_EQ(item.thumbnailLabel->pixmap(Qt::ReturnByValue).toImage().pixelColor(40, 2).red(), 100) << "off the lines";
    item.includeBox->setChecked(true);
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[1][1].toInt(), 2);
    // Checking the box again removes the cross.
    EXPECT_EQ(centreOf(item.thumbnailLabel->pixmap(Qt::ReturnByValue)).red(), 100);

    // Clicks: the left button selects, the right one nothing; so does the action.
    QSignalSpy selected(&item, &imageItem::itemSelected);
    click(&item, Qt::RightButton);
    EXPECT_EQ(selected.size(), 0);
    click(&item, Qt::LeftButton);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].toInt(), 7);
    item.selectAction->trigger();
    EXPECT_EQ(selected.size(), 2);
    // The action carries the photo id as a property and emits the same itemSelected signal.
    EXPECT_EQ(item.selectAction->property("id").toInt(), 7);

    // Only the selected entry gets the generated sheet with the green bar.
    item.resize(200, 60);
    // The sheet stays empty until the imageItemSelected property is true.
    item.refreshSelection();
    EXPECT_TRUE(item.styleSheet().isEmpty());
    item.setProperty("imageItemSelected", true);
    item.refreshSelection();
    EXPECT_TRUE(item.styleSheet().contains("#28b253"));
    EXPECT_TRUE(item.styleSheet().contains("stop: 0.035 #189243"));
}

TEST(ImageItem, ExposureDataAndTheEvEditor)
{
    scopedWidgetOptions opts;
    photoRecord r("/p/y.jpg");
    imageItem item(0, &r.info, 0);
    ASSERT_NE(item.evSlider, nullptr);
    EXPECT_EQ(item.evSlider->spinBox->minimum(), -99);
    EXPECT_EQ(item.evSlider->spinBox->maximum(), 99);
    item.evSlider->setValue(50);
    EXPECT_EQ(item.evSlider->value(), 50);
    // The track's range is symmetric around zero.
    EXPECT_EQ(double(item.evSlider->track->maximum()) / -item.evSlider->track->minimum(), 1.0);
    item.evSlider->setValue(6);
    const int atSix = item.evSlider->track->value();
    // The spin box accepts 50 within its ±99 range even though the track stops at 6.
    EXPECT_EQ(atSix, item.evSlider->track->maximum()) << "the track ends at 6";

    const QString tip = item.thumbnailLabel->toolTip();
    const char* titles[] = { "Camera", "Exposure time", "ISO", "F-number", "AEB EV", "Flash EV", "Timestamp",
                             "Focal length", "White balance", "Light source" };
    int at = 0;
    for (const char* t : titles) {
        // Each search starts from the previous match, so a missing title (-1) or one out of order
        // fails the check.
        const int next = tip.indexOf(QString("<b>%1: </b>").arg(t), at);
        ASSERT_GE(next, at) << t;
        at = next;
    }
    EXPECT_TRUE(tip.contains("<b>Camera: </b>Maker Model 5"));
    EXPECT_TRUE(tip.contains("<b>Exposure time: </b>1/250 s"));
    EXPECT_TRUE(tip.contains("<b>F-number: </b>8.0"));
    EXPECT_TRUE(tip.contains("<b>AEB EV: </b>-1.00"));
    EXPECT_TRUE(tip.contains("35 mm (35mm equivalent: 52 mm)"));
    EXPECT_TRUE(tip.contains("<b>White balance: </b>Manual"));
    EXPECT_TRUE(tip.endsWith("<b>Light source: </b>Shade"));
    QStringList labels;
    for (QLabel* l : item.findChildren<QLabel*>())
        if (l->property("exifLabel").toBool())
            labels << l->text();
    // Labels marked with exifLabel come back in child order.
    EXPECT_EQ(labels, QStringList({ "1/250 s", "ISO 200", "F 8.0", "-0.50" }));

    // Loaded HDR files: a TIFF of any case has exposure data, the others none.
    struct hdr_t {
        const char* path;
        bool data;
    };
    // The test expects exposure data for ".TIF" but not for ".tiff".
    for (const hdr_t h : { hdr_t{ "/p/h.TIF", true }, hdr_t{ "/p/h.hdr", false }, hdr_t{ "/p/h.exr", false },
                           hdr_t{ "/p/h.tiff", false } }) {
        photoRecord hr(h.path);
        hr.info.isHdr = true;
        imageItem e(0, &hr.info, 0);
        EXPECT_EQ(e.includeBox, nullptr);
        ASSERT_NE(e.titleLabel, nullptr);
        // HDR entries get a title label instead of an include box, with the path shown without its
        // "/p/" prefix.
        EXPECT_EQ(e.titleLabel->text(), QString(h.path).mid(3));
        EXPECT_EQ(!e.thumbnailLabel->toolTip().isEmpty(), h.data) << h.path;
        EXPECT_EQ(e.evSlider != nullptr, h.data) << h.path;
    }
}

TEST(ImageItem, MissingCaptureDataShowsNoZeros)
{
    scopedWidgetOptions opts;
    struct row_t {
        const char* name;
        std::function<void(exifInfo_t&)> change;
        QStringList shown;
        const char* tipExposure;
    };
    const row_t rows[] = {
        {"no metadata", [](exifInfo_t& x) { std::memset(&x, 0, sizeof(x)); }, {}, "<b>Exposure time: </b><br>"},
        {"only ISO",
         [](exifInfo_t& x) {
             std::memset(&x, 0, sizeof(x));
             x.iso = 100;
         },
         {"ISO 100", "0.00"}, "<b>ISO: </b>100<br>"},
        {"no aperture (manual lens)", [](exifInfo_t& x) { x.fNumber = 0.0f; },
         {"1/250 s", "ISO 200", "-0.50"}, "<b>F-number: </b><br>"},
        {"bias alone", [](exifInfo_t& x) {
             std::memset(&x, 0, sizeof(x));
             x.exposureBias = 1.0f;
         },
         {"1.00"}, "<b>ISO: </b><br>"},
        {"time as seconds only", [](exifInfo_t& x) {
             x.exposureTimeNum = 0;
             x.exposureTimeDen = 0;
             x.exposureTime = 0.0002f;
         },
         {"0.00020 s", "ISO 200", "F 8.0", "-0.50"}, "<b>Exposure time: </b>0.00020 s<br>"},
    };
    for (const row_t& row : rows) {
        photoRecord r("/p/plain.jpg");
        // Rows without a memset change only one field of the full default record. For example, the
        // no-aperture row drops just "F 8.0".
        row.change(r.info.exif);
        imageItem item(0, &r.info, 0);
        QStringList shown;
        for (QLabel* l : item.findChildren<QLabel*>())
            if (l->property("exifLabel").toBool() && !l->isHidden())
                shown << l->text();
        EXPECT_EQ(shown, row.shown) << row.name;
        const QString tip = item.thumbnailLabel->toolTip();
        EXPECT_TRUE(tip.contains(row.tipExposure)) << row.name << ": " << tip.toStdString();
        // No row may fill a field with a zero placeholder.
        EXPECT_FALSE(tip.contains("0.00000 s") || tip.contains("ISO: </b>0<") || tip.contains("F-number: </b>0.0"))
            << row.name;
        ASSERT_NE(item.evSlider, nullptr) << "the EV editor stays for every photo";
    }
}

TEST(ImageItem, HdrResultEntry)
{
    scopedWidgetOptions opts;
    // The id 0xffff together with hdrGenerated makes this the HDR-result entry.
    photoRecord r("/p/result.hdr", 0xffff);
    r.info.isHdr = true;
    r.info.hdrGenerated = true;
    imageItem item(0, &r.info, 0);
    ASSERT_NE(item.titleLabel, nullptr);
    EXPECT_EQ(item.titleLabel->text(), "Parameters were changed, HDR image is not up-to-date");
    // The out-of-date notice exists from the start but stays hidden.
    EXPECT_TRUE(item.titleLabel->isHidden());
    EXPECT_EQ(item.thumbnailLabel->toolTip(), "HDR");
    EXPECT_EQ(item.evSlider, nullptr);
    QSignalSpy notice(&item, &imageItem::hdrParamsChangedClicked);
    // The hidden notice label still emits hdrParamsChangedClicked on a release.
    click(item.titleLabel, Qt::LeftButton);
    EXPECT_EQ(notice.size(), 1);
}

TEST(ImageItem, GhostRemovalListEntries)
{
    scopedWidgetOptions opts;
    imageInfo_t eraser, automatic;
    eraser.id = 0xFFFE;
    eraser.path = "Eraser";
    eraser.previewFlags[0] = true;
    automatic.id = 0xFFFD;
    automatic.path = "Automatic";
    automatic.previewFlags[1] = true;
    // These two entries have no thumbnail, yet each still gets a 32 by 32 pixmap and no tooltip.
    for (imageInfo_t* special : { &eraser, &automatic }) {
        // Mode 1 is the ghost-removal list.
        imageItem e(1, special, 0);
        EXPECT_EQ(e.colorSwatch, nullptr);
        EXPECT_EQ(e.includeBox, nullptr);
        ASSERT_FALSE(e.thumbnailLabel->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_FALSE(e.thumbnailLabel->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_EQ(e.thumbnailLabel->size(), QSize(32, 32));
        EXPECT_EQ(e.titleLabel->text(), special->path);
        EXPECT_TRUE(e.thumbnailLabel->toolTip().isEmpty());
    }
    photoRecord r("/p/z.jpg-bvpx");
    imageItem photo(1, &r.info, 0);
    ASSERT_NE(photo.colorSwatch, nullptr);
    // The swatch is marked with the myFrame property, and the colour given in setColors comes back
    // from getColor.
    EXPECT_TRUE(photo.colorSwatch->property("myFrame").toBool());
    photo.colorSwatch->setColors(QColor(255, 0, 128), Qt::black, false);
    EXPECT_EQ(photo.colorSwatch->getColor(false, false), QColor(255, 0, 128));
    EXPECT_EQ(photo.titleLabel->text(), "z.jpg");
    // Ghost-removal photos have no EV editor, and their only exposure label is evShown.
    EXPECT_EQ(photo.evSlider, nullptr);
    QStringList labels;
    for (QLabel* l : photo.findChildren<QLabel*>())
        if (l->property("exifLabel").toBool())
            labels << l->text();
    EXPECT_EQ(labels, QStringList({ "EV 1.25" }));
}

TEST(ImageItemXvfb, StripWithOnePhotoLeftOut)
{
    // The screenshot needs a real screen, so the offscreen platform skips the test.
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "needs the 1920x1200 screen of xvfb-run";
    QString dir = qEnvironmentVariable("BRIVALO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath() + "/brivalo-screenshots";
    QDir().mkpath(dir);
    scopedWidgetOptions opts;
    QFile css(":/resources/style1-qt513.css");
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    // The style sheet is applied to the whole application and cleared at the end, so later tests
    // run without it.
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(css.readAll())));

    // records is declared before strip, so strip and its child items are destroyed first, while
    // the thumbnails they point to still exist.
    std::vector<std::unique_ptr<photoRecord>> records;
    QWidget strip;
    auto* column = new QVBoxLayout(&strip);
    const char* names[3] = { "/p/dark.jpg", "/p/middle.jpg", "/p/bright.jpg" };
    std::vector<imageItem*> items;
    for (int k = 0; k < 3; ++k) {
        // The entries get grey levels of 50, 120 and 190.
        records.push_back(std::make_unique<photoRecord>(names[k], k, 50 + 70 * k));
        QPainter p(records.back()->thumb.get());
        p.fillRect(QRect(20, 20, 50, 30), QColor(90 + 60 * k, 120, 200 - 50 * k));
        p.end();
        auto* item = new imageItem(0, &records.back()->info, 0);
        // updateThumbnail runs after the painting, so the label shows the coloured rectangle.
        item->updateThumbnail(&records.back()->info);
        column->addWidget(item);
        items.push_back(item);
    }
    column->addStretch(1);
    items[1]->setProperty("imageItemSelected", true);
    strip.resize(260, 420);
    strip.show();
    // The selection sheet is generated after the strip is resized and shown, and repolish makes
    // the style take effect.
    items[1]->refreshSelection();
    repolish(items[1]);
    // Unchecking the third entry draws the red cross on its thumbnail.
    items[2]->includeBox->setChecked(false);
    // Pending layout and paint events are processed before the grab.
    QApplication::processEvents();
    EXPECT_TRUE(strip.grab().save(dir + "/photo_strip.png"));
    qApp->setStyleSheet(QString());
}
