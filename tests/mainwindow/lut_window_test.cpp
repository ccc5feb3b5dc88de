// The LUT library in the window: the panel's open button renders all layers
// first and shows the strip in the central column; closing the window keeps
// the browser's recent searches.
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "mainwindow/window_fixture.h"
#include "panels/lutpanels.h"
#include "view/mainworkspace.h"

TEST_F(MainWindowTest, LutPanelOpensTheStripAndClosingKeepsTheSearches)
{
    QTemporaryDir user;
    options->userFolder = user.path();
    options->misc.lutSearches = QStringList({"film", "warm"});
    mainWindow* w = makeWindow();
    w->show();
    EXPECT_EQ(w->lutBrowser->parentWidget(), w->workspace->parentWidget());
    EXPECT_TRUE(w->lutBrowser->isHidden());

    const int from = calls.size();
    w->lutPanel->lutFrame->openButton->click();
    EXPECT_EQ(calls.mid(from, 1), QStringList({"doToneMapping(null,1,0,1)"}));
    EXPECT_TRUE(w->lutBrowser->opened);
    EXPECT_FALSE(w->lutBrowser->isHidden());
    EXPECT_TRUE(waitFor([&]() { return w->lutWorker == nullptr; }));
    w->lutPanel->lutFrame->openButton->click();
    EXPECT_TRUE(w->lutBrowser->isHidden());

    // A search remembered, then the window closes.
    w->lutBrowser->filterCombo->setEditText("mono");
    w->lutBrowser->addLastSearch();
    EXPECT_TRUE(w->close());
    const QStringList expected({"mono", "film", "warm"});
    EXPECT_EQ(globalOptions->misc.lutSearches, expected);
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(s.value("Misc/LutSearches").toStringList(), expected);
}
