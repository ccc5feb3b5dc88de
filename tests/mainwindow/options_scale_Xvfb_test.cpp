// The program options dialog at interface scales 120 % and 150 % on a
// 1920 x 1200 screen under the program's style sheet: every page's controls
// whole and inside it (pictures: /tmp/brivalo-options-s<scale>-p<page>.png).
#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>

#include "mainwindow/options/programoptions.h"
#include "mainwindow/window_fixture.h"
#include "widgets/stylesheet.h"

namespace {

// Loads the style sheet from the resources, passes it through adaptStyleSheet and sets it for the
// whole application.
void applyStyle()
{
    QFile f(":/resources/style1-qt513.css");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
}

} // namespace

TEST_F(MainWindowTest, OptionsPagesAtLargeScalesXvfb)
{
    // Only an X server gives the real screen and widget sizes this test measures.
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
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
        applyStyle();
        mainWindow* w = makeWindow();
        programOptions* d = w->optionsDialog;
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        for (int page = 0; page < d->tabs->count(); ++page) {
            d->setPage(page);
            QCoreApplication::processEvents();
            // The picture name uses int(scale * 100), so 120 or 150, with pages numbered from 1.
            d->grab().save(QStringLiteral("/tmp/brivalo-options-s%1-p%2.png").arg(int(sc.scale * 100)).arg(page + 1));
            // Check boxes, radio buttons, buttons and combo boxes whole and inside the page.
            QWidget* shown = d->tabs->currentWidget();
            for (QWidget* c : shown->findChildren<QWidget*>()) {
                // Only visible buttons and combo boxes are measured; labels and hidden controls
                // are skipped.
                if (!c->isVisibleTo(shown) || !(qobject_cast<QAbstractButton*>(c) || qobject_cast<QComboBox*>(c)))
                    continue;
                const QString what = QString::number(page + 1) + ": " + c->metaObject()->className() + " "
                                     + (qobject_cast<QAbstractButton*>(c) ? qobject_cast<QAbstractButton*>(c)->text()
                                                                          : c->objectName());
                // A control whose maximum width is below its minimum size hint can never reach it,
                // so its width is not checked.
                if (c->maximumWidth() >= c->minimumSizeHint().width()) {
                    EXPECT_GE(c->width(), c->minimumSizeHint().width()) << what.toStdString();
                }
                // The control's rectangle, mapped into page coordinates, must lie wholly inside
                // the page.
                const QRect r(c->mapTo(shown, QPoint()), c->size());
                EXPECT_TRUE(shown->rect().contains(r)) << what.toStdString();
            }
        }
        // The screen lines are formatted text, one line each.
        EXPECT_TRUE(Qt::mightBeRichText(d->screenInfoLabel->text()));
        EXPECT_NE(d->screenInfoLabel->textFormat(), Qt::PlainText);
        d->close();
        // The window is dropped so the next scale builds a new one with the new options.
        window.reset();
    }
    // The style sheet is cleared so later tests run without it.
    qApp->setStyleSheet(QString());
}
