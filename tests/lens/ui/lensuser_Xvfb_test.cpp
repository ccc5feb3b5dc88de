// Screenshots of favourites and user entries in the lens-correction dialog
// opened from the generate-HDR dialog with a tagged Canon bracket on the
// Debian database: the starred lens, the database menu, the new-entry dialog,
// and the camera menu after the entry was created and the database reloaded
// (BRIVALO_SCREENSHOT_DIR, else the temporary folder).
#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>

#include "app/icons.h"
#include "hdr/ui/generatehdr.h"
#include "lens/ui/lensdialog_fixture.h"
#include "lens/ui/lensfilteroptions.h"
#include "lens/ui/newuserentry.h"
#include "widgets/stylesheet.h"

namespace {
class LensUserXvfb : public LensDialogFixture {};

QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}
} // namespace

TEST_F(LensUserXvfb, StarNewEntryAndReloadFromGenerateHdr)
{
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "needs the 1920x1200 screen of xvfb-run";
    QString dir = qEnvironmentVariable("BRIVALO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath() + "/brivalo-screenshots";
    QDir().mkpath(dir);
    QTemporaryDir user;
    options->userFolder = user.path();
    const QString userLensFolder = user.path() + "/lensfun-user";
    // Questions are answered Yes; every box is recorded.
    styledMessageBox::setTestHook([this](styledMessageBox& b) {
        boxes.push_back({b.identifier(), b.text(), b.type()});
        return int(b.type() == styledMessageBox::Confirmation ? styledMessageBox::Yes : styledMessageBox::Ok);
    });

    QFile css(":/resources/style1-qt513.css");
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(css.readAll())));
    makeProject();
    canonBracket(1200, 800);
    auto* g = new generateHDR(nullptr, project.get(), nullptr);
    g->setControlsEnabled(true);
    lensCorrection* d = g->lensCorrectionDialog;
    bool looked = false;
    whenShown(d, [&]() {
        QApplication::processEvents();
        ASSERT_EQ(d->currentLens.model, "Canon EF 24-70mm f/2.8L USM");
        // The lens starred.
        d->lensStar->click();
        EXPECT_TRUE(QSettings(settingsFilePath(), QSettings::IniFormat)
                        .value("LensFun/Favourite/Lens/Canon|Canon EF 24-70mm f-2.8L USM|1")
                        .toBool());
        d->vignettingGroup->setChecked(true);
        // The database menu as its button opens it.
        d->databaseMenu->popup(d->databaseButton->mapToGlobal(QPoint(0, d->databaseButton->height())));
        EXPECT_TRUE(
            waitFor([d]() { return d->databaseMenu->windowHandle() && d->databaseMenu->windowHandle()->isExposed(); }));
        EXPECT_TRUE(d->screen()->grabWindow(0).save(dir + "/lensuser_databasemenu.png"));
        d->databaseMenu->hide();

        // "New from current settings": the real dialog, looked at, then Ok.
        bool entryShown = false;
        std::function<void()> inEntry = [&]() {
            auto* e = qobject_cast<newUserEntry*>(QApplication::activeModalWidget());
            if (!e || !e->windowHandle() || !e->windowHandle()->isExposed()) {
                QTimer::singleShot(50, inEntry);
                return;
            }
            entryShown = true;
            QApplication::processEvents();
            EXPECT_EQ(e->cameraEdit->text(), "Canon EOS 5D Mark III");
            EXPECT_TRUE(e->okButton->hasFocus());
            EXPECT_TRUE(d->screen()->availableGeometry().contains(e->frameGeometry()));
            EXPECT_TRUE(d->screen()->grabWindow(0).save(dir + "/lensuser_newentry_screen.png"));
            EXPECT_TRUE(e->grab().save(dir + "/lensuser_newentry.png"));
            e->okButton->click();
        };
        QTimer::singleShot(50, inEntry);
        actionNamed(d->databaseMenu, "New from current settings")->trigger();
        EXPECT_TRUE(entryShown);
        const QString file = userLensFolder + "/Canon EOS 5D Mark III#Canon EF 24-70mm f_2_8L USM.xml";
        EXPECT_TRUE(QFileInfo::exists(file));
        EXPECT_TRUE(d->currentCamera.userEntry);
        EXPECT_TRUE(d->currentLens.userEntry);

        // Reloading again from the menu keeps the user entry detected.
        actionNamed(d->databaseMenu, "Reload LensFun database")->trigger();
        EXPECT_TRUE(d->currentCamera.userEntry);
        QApplication::processEvents();
        EXPECT_TRUE(d->grab().save(dir + "/lensuser_dialog.png"));
        // The camera menu with the new entry's user icon beside the system one.
        d->cameraMenu->popup(d->cameraButton->mapToGlobal(QPoint(0, d->cameraButton->height())));
        QApplication::processEvents();
        QAction* canon = actionNamed(d->cameraMenu, "Canon");
        ASSERT_NE(canon, nullptr);
        d->cameraMenu->setActiveAction(canon);
        canon->menu()->popup(d->cameraMenu->mapToGlobal(d->cameraMenu->actionGeometry(canon).topRight()));
        int users = 0;
        for (QAction* a : canon->menu()->actions())
            users += a->text() == "Canon EOS 5D Mark III" && !a->icon().isNull();
        EXPECT_EQ(users, 1);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        EXPECT_TRUE(d->screen()->grabWindow(0).save(dir + "/lensuser_cameramenu.png"));
        canon->menu()->hide();
        d->cameraMenu->hide();
        looked = true;
        d->reject();
    });
    g->lensManualButton->click();
    EXPECT_TRUE(looked);
    // The create question and nothing else.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("Do you want to create user LensFun entry for the camera: 'Canon EOS 5D Mark "
                                         "III' and lens: 'Canon EF 24-70mm f/2.8L USM'"));
    delete g;
    qApp->setStyleSheet(QString());
}
