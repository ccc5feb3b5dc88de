// Screenshots of the common widgets under the real style sheet, for a
// developer to look at: /tmp/brivalo-gallery-*.png and /tmp/brivalo-box-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include "qt_test_shim.h"
#include <QVBoxLayout>

#include "widget_options.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/styleddialog.h"
#include "widgets/styledmessagebox.h"
#include "widgets/stylesheet.h"
#include "widgets/zoomwidget.h"

namespace {

// Loads the style sheet from the resource file, adapts it and installs it for the whole
// application; the fatal assertion inside this void helper ends only the helper, not the calling
// test.
void applyStyle()
{
    QFile f(":/resources/style1-qt513.css");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
}

} // namespace

TEST(GalleryXvfb, WidgetsAtScalesAndSkins)
{
    // Each entry pairs the option and skin values given to scopedWidgetOptions with a name used in
    // the screenshot's file name; each pass rebuilds the guard and reapplies the sheet under that
    // look.
    const struct {
        int option;
        int skin;
        const char* name;
    } looks[] = {{2, 0, "100-dark"}, {4, 0, "120-dark"}, {2, 1, "100-bright"}, {4, 1, "120-bright"}};
    for (const auto& look : looks) {
        scopedWidgetOptions opts(look.option, look.skin);
        applyStyle();
        styledDialog d(nullptr, false, true, true, true, true);
        auto* v = new QVBoxLayout(&d);
        // The last argument is 10 for the kinds starting with 'T' (Temperature, Tint) and 1 for
        // the others.
        for (const char* kind : {"Temperature", "Tint", "Hue", "Balance"})
            v->addWidget(new slider(&d, kind, 6, 90, 3, 0.0, 2.0, 1.0, 0.001, kind, kind[0] == 'T' ? 10 : 1));
        // Kept in a variable so its value label can be clicked into edit mode before the grab.
        auto* editing = new slider(&d, "Editing", 6, 90, 2, -1.0, 1.0, 0.25, 0.01, QString(), 1);
        v->addWidget(editing);
        v->addWidget(new slider(&d, "Plain", 0, 90, 0, 0, 100, 40, 1, QString(), 1));
        auto* row = new QHBoxLayout();
        // The row shows a combo box with its second item current, a locked lock button, a checked
        // header button and a label carrying the "strong" property that the style sheet can match.
        auto* combo = new myQComboBox(true, &d);
        combo->addItems({"Default", "Marked"});
        combo->setCurrentIndex(1);
        row->addWidget(combo);
        auto* lock = new myLockButton(22, &d);
        lock->setLocked(true);
        row->addWidget(lock);
        auto* strip = new myQPushButton(true, &d);
        strip->setText("Header");
        strip->setCheckable(true);
        strip->setChecked(true);
        row->addWidget(strip);
        auto* strong = new QLabel("Strong label", &d);
        strong->setProperty("strong", true);
        row->addWidget(strong);
        v->addLayout(row);
        auto* path = new pathEdit(false, true, 7, QString(), true, &d);
        v->addWidget(path);
        v->addWidget(new zoomWidget("Zoom:", false, &d));
        // Only the width is scaled by the current scaleDPI; the tiny height leaves the dialog's
        // layout to set how tall it becomes.
        d.resize(int(520 * opts.options->scaleDPI), 10);
        d.show();
        // The dialog must be exposed before it is grabbed, and draining events lets pending layout
        // and paint work finish.
        ASSERT_TRUE(qtest::qWaitForWindowExposed(&d));
        qtest::drainEvents();
        // The editable value in edit mode, to see the spin box and default button.
        qtest::mouseClick(editing->editableValueLabel, Qt::LeftButton);
        qtest::drainEvents();
        const QImage shot = d.grab().toImage();
        EXPECT_TRUE(shot.save(QStringLiteral("/tmp/brivalo-gallery-%1.png").arg(look.name)));
        EXPECT_GT(d.width(), 300);
    }
    // Clears the application-wide sheet so later tests in the same process start without it.
    qApp->setStyleSheet(QString());
}

TEST(GalleryXvfb, MessageBoxOfEachType)
{
    scopedWidgetOptions opts;
    applyStyle();
    const struct {
        int type;
        int buttons;
        const char* id;
        const char* text;
    } boxes[] = {
        {1, styledMessageBox::Ok, "", "Logging to: /home/user/Brivalo3_debug_log.txt."},
        {2, styledMessageBox::Ok, "{8D2E1A9C-536E-473F-83A9-D5BAF153F693}", "EXIF transfer failed."},
        {3, styledMessageBox::Ok, "", "The directory cannot be created!"},
        {4, styledMessageBox::Yes | styledMessageBox::No | styledMessageBox::Cancel, "",
         "File already exists. Do you want to replace it? This longer question wraps onto a second line of "
         "the box."},
    };
    // Each box is shown, grabbed, saved under its type number and checked to stay within 800
    // pixels wide.
    for (const auto& b : boxes) {
        styledMessageBox box(nullptr, b.type, b.id, b.text, b.buttons);
        box.show();
        ASSERT_TRUE(qtest::qWaitForWindowExposed(&box));
        qtest::drainEvents();
        EXPECT_TRUE(box.grab().toImage().save(QStringLiteral("/tmp/brivalo-box-%1.png").arg(b.type)));
        EXPECT_LE(box.width(), 800);
        box.hide();
    }
    qApp->setStyleSheet(QString());
}
