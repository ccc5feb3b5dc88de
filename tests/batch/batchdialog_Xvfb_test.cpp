// The batch dialog on a real 1920 x 1200 screen: its size rule, the groups
// side by side, and a picture of each page (written to the temporary folder
// as batch-tasks.png, batch-options.png and batch-log.png).
#include "batch/batch_fixture.h"

#include <QGroupBox>
#include <QScreen>
#include <QTabWidget>

TEST_F(BatchTest, XvfbPagesOnALargeScreen)
{
    const QStringList a = bracketOf(files.filePath("in"), "a");
    const QStringList b = bracketOf(files.filePath("in"), "b");
    runList(writeList({{"sunrise", a}, {"sunset", b}}, out));
    ASSERT_TRUE(dlg->isVisible());

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(screen.height(), 1050);
    // Large screens: the settings groups stand in the column, no tabs.
    EXPECT_EQ(dlg->settingsTabs, nullptr);
    EXPECT_GE(dlg->width(), int(0.85 * screen.width()));
    EXPECT_GE(dlg->height(), int(0.85 * screen.height()));
    EXPECT_TRUE(screen.contains(dlg->frameGeometry()));

    const QString folder = QDir::tempPath();
    const struct {
        QWidget* page;
        const char* file;
    } pages[] = {{dlg->tasksPage, "batch-tasks.png"}, {dlg->optionsPage, "batch-options.png"},
                 {dlg->logPage, "batch-log.png"}};
    for (const auto& p : pages) {
        dlg->tabWidget->setCurrentWidget(p.page);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dlg->grab().save(folder + "/" + p.file)) << p.file;
    }
    // Options: the two columns side by side, the RAW group right of "Save as".
    EXPECT_LT(dlg->saveAsGroup->mapTo(dlg, QPoint()).x() + dlg->saveAsGroup->width(),
              dlg->rawGroup->mapTo(dlg, QPoint()).x());
    // Tasks: the task list right of the settings column.
    dlg->tabWidget->setCurrentWidget(dlg->tasksPage);
    EXPECT_LT(dlg->toneMappingGroup->mapTo(dlg, QPoint()).x() + dlg->toneMappingGroup->width(),
              dlg->taskListGroup->mapTo(dlg, QPoint()).x());
}
