// Screenshots of the EV source row under the real style sheet, for the
// developer to look at (BRIVALO_SCREENSHOT_DIR, else the temporary folder).
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/options_fixture.h"
#include "hdr/ui/evselection.h"
#include "widgets/smallwidgets.h"
#include "widgets/styleddialog.h"
#include "widgets/stylesheet.h"

using EvSelectionXvfb = globalOptionsTest;

TEST_F(EvSelectionXvfb, RowStates)
{
    // The grab needs a real display, so the test skips on the offscreen platform instead of saving
    // an empty picture.
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "needs the 1920x1200 screen of xvfb-run";
    QFile f(":/resources/style1-qt513.css");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
    QString dir = qEnvironmentVariable("BRIVALO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath() + "/brivalo-screenshots";
    // mkpath also creates missing parent folders. Its result is not checked; a folder that cannot
    // be made shows up as a failed save below.
    QDir().mkpath(dir);

    styledDialog d(nullptr, false, false, false, false, false);
    auto* layout = new QVBoxLayout(&d);
    EVselection* rows[3];
    for (EVselection*& s : rows) {
        s = new EVselection();
        layout->addWidget(s);
    }
    // Each of the three rows shows one state: EXIF chosen, manual index 7 ("1.5"), and Auto with
    // the AEB button disabled.
    rows[0]->setFromExifSlot(true);
    rows[1]->manualCombo->setCurrentIndex(7);
    rows[2]->setAutoSlot(true);
    rows[2]->exifAebButton->setEnabled(false);
    d.show();
    // Several event passes let layout and polish finish before the dialog is grabbed.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(d.grab().save(dir + "/evselection.png"));
    qApp->setStyleSheet(QString());
}
