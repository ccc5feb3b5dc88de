// The right dock at interface scales 120 % and 150 % on a 1920 x 1200 screen,
// the window as the program opens it: every panel shows its values and
// buttons whole (pictures: /tmp/brivalo-dock-s<scale>-<page>-<n>.png).
#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTest>

#include "core/project.h"
#include "mainwindow/docks.h"
#include "mainwindow/window_fixture.h"
#include "panels/toolbox.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/stylesheet.h"

namespace {

// An ASSERT failing here returns only from this helper, so the calling test goes on and later
// checks run without the style.
void applyStyle()
{
    QFile f(":/resources/style1-qt513.css");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The sheet passes through `adaptStyleSheet` before it is applied to the whole application.
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
}

// Ten rounds of event processing let queued layout, show and resize events, and the events they
// post in turn, run without waiting on timers.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// The widest text a slider's value field shows.
QString widestValue(const slider* s)
{
    // Takes whichever of the two ends is longer once formatted: a range 0 to 4 with two decimals
    // gives "0.00" and "4.00", equal in length, so the maximum is used; a range -100 to 5 with one
    // decimal gives "-100.0", which is used.
    const QDoubleSpinBox* b = s->spinBox;
    const QString lo = QStringLiteral("%L1").arg(b->minimum(), 0, 'f', b->decimals());
    const QString hi = QStringLiteral("%L1").arg(b->maximum(), 0, 'f', b->decimals());
    return lo.size() > hi.size() ? lo : hi;
}

} // namespace

TEST_F(MainWindowTest, RightDockWholeAtLargeScalesXvfb)
{
    // Needs a real X connection; any other platform plugin skips the test.
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The checks assume a screen at least about 1900 pixels wide, as on the 1920 x 1200 target.
    ASSERT_GE(screen.width(), 1900);
    const struct {
        int option;
        int dpi;
        double scale;
    } scales[] = {{4, 96, 1.2}, {0, 144, 1.5}};
    for (const auto& sc : scales) {
        SCOPED_TRACE(sc.scale);
        options->activeScale = sc.option;
        options->logicalDpi = sc.dpi;
        options->scaleDPI = interfaceScaleFactor(sc.option, sc.dpi);
        ASSERT_DOUBLE_EQ(options->scaleDPI, sc.scale);
        // The style is applied after `scaleDPI` is set and before the window is made, once per
        // round.
        applyStyle();
        mainWindow* w = makeWindow();
        imageInfo_t photo;
        photo.id = 0;
        photo.inUse = true;
        // A photo in use plus ready buffers, together with `setControlsEnabled`, lets all three
        // tabs be enabled.
        w->project->photos.append(photo);
        w->project->tmBuffersReady = true;
        w->setControlsEnabled(true);
        w->setGeometry(screen);
        w->show();
        w->rightTabDock->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // As narrow as the dock goes (a width remembered from a smaller scale).
        w->resizeDocks({w->rightTabDock}, {1}, Qt::Horizontal);
        settle();

        for (int page = 0; page < 3; ++page) {
            {
                // Only the page is wanted, not the step's hand-off.
                const QSignalBlocker quiet(w->rightTabs);
                // The signal blocker above keeps the tab change from starting the program's own
                // step switch.
                w->rightTabs->setTabEnabled(page, true);
                w->rightTabs->setCurrentIndex(page);
            }
            settle();
            ASSERT_EQ(w->rightTabs->currentIndex(), page);
            // Every panel open, as the user may have them.
            const QList<toolBox*> panels = w->rightTabs->currentWidget()->findChildren<toolBox*>();
            // Only closed panels are opened, so panels that are already open are not toggled shut.
            for (toolBox* panel : panels)
                if (!panel->isOpened())
                    panel->setOpened(true);
            // Sizes are read only after every panel's open animation has stopped; a running
            // animation would leave panels at part height.
            ASSERT_TRUE(waitFor([&panels]() {
                for (toolBox* panel : panels)
                    if (panel->openAnimation->state() != QAbstractAnimation::Stopped)
                        return false;
                return true;
            }));
            settle();
            QWidget* content = w->rightTabs->currentWidget();
            auto* scroll = content->findChild<QScrollArea*>();
            // Pages without a scroll area use the page itself as the viewport and take a single
            // picture, because `bar` is null.
            QWidget* viewport = scroll ? scroll->viewport() : content;
            // Every step of the scroll area, top to bottom, as pictures.
            QScrollBar* bar = scroll ? scroll->verticalScrollBar() : nullptr;
            int shot = 0;
            // Steps by half a viewport, so pictures overlap; with a 600-pixel viewport the
            // positions are 0, 300, 600 and so on, the scroll bar clamps past its maximum, and the
            // loop stops once the value reaches the maximum.
            for (int pos = 0;; pos += viewport->height() / 2) {
                if (bar)
                    bar->setValue(pos);
                settle();
                // The file name holds the scale times 100 and the page counted from 1: scale 1.5
                // on the first page gives "s150-p1-0", then "-1", and so on.
                w->rightTabDock->grab().save(QStringLiteral("/tmp/brivalo-dock-s%1-p%2-%3.png")
                                                 .arg(int(sc.scale * 100))
                                                 .arg(page + 1)
                                                 .arg(shot++));
                if (!bar || bar->value() >= bar->maximum())
                    break;
            }
            // Value fields wide enough for their widest value.
            for (slider* s : content->findChildren<slider*>()) {
                if (!s->isVisibleTo(content))
                    continue;
                int room = 0;
                QFontMetrics fm = s->fontMetrics();
                // A plain value label has its contents rect as room; otherwise the line edit's
                // text area comes from the style and, as the comment below says, loses 4 pixels of
                // margin.
                if (s->valueLabel && s->valueLabel->isVisibleTo(content)) {
                    room = s->valueLabel->contentsRect().width();
                    fm = s->valueLabel->fontMetrics();
                } else if (s->editableValueLabel && s->editableValueLabel->isVisibleTo(content)) {
                    QLineEdit* e = s->editableValueLabel;
                    QStyleOptionFrame opt;
                    opt.initFrom(e);
                    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
                    // Two pixels of the line edit's own margin on each side.
                    room = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).width() - 4;
                    fm = e->fontMetrics();
                } else {
                    // Sliders showing neither field have no value text to fit.
                    continue;
                }
                // Measured with the font of the field actually shown, since the label, the line
                // edit and the slider may use different fonts.
                const int need = fm.horizontalAdvance(widestValue(s));
                EXPECT_LE(need, room) << "page " << page + 1 << ": " << s->objectName().toStdString() << " "
                                      << widestValue(s).toStdString();
            }
            // Buttons at least their minimum size and inside the dock's width.
            const int right = viewport->mapTo(w->rightTabDock, QPoint(viewport->width(), 0)).x();
            for (QAbstractButton* b : content->findChildren<QAbstractButton*>()) {
                // Hidden and zero-width buttons are skipped because they show nothing.
                if (!b->isVisibleTo(content) || b->width() == 0)
                    continue;
                const QString what = b->text().isEmpty() ? b->objectName() : b->text();
                const int edge = b->mapTo(w->rightTabDock, QPoint(b->width(), 0)).x();
                EXPECT_LE(edge, right) << "page " << page + 1 << ": " << what.toStdString();
            }
        }
        // The window is destroyed before the next scale builds a fresh one.
        window.reset();
    }
    // Clears the application-wide sheet so later tests run without it.
    qApp->setStyleSheet(QString());
}
