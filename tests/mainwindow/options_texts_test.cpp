// The program options' texts and tooltips that once differed from the
// dialog's own wording, the hidden parameters row of the external editor, and
// the lens database's version in the about box.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "core/project.h"
#include "lens/lensfundb.h"
#include "mainwindow/options/programoptions.h"
#include "mainwindow/windowdialogs.h"
#include "mainwindow/window_fixture.h"

TEST_F(MainWindowTest, OptionsTextsAndTooltips)
{
    mainWindow* w = makeWindow();
    programOptions* d = w->optionsDialog;
    ASSERT_NE(d, nullptr);
    const struct {
        const char* what;
        QString shown;
        const char* expected;
    } rows[] = {
        {"save to source", d->saveToSourceCheck->text(), "Default destination directory is the source directory"},
        {"normalize", d->hdrNormalizeCheck->text(), "Normalize"},
        {"normalize tooltip", d->hdrNormalizeCheck->toolTip(), "Rescale values to 0..1 range."},
        {"remove exposure time", d->removeExpTimeCheck->text(), "Remove exposure time value from EXIF (HDR only)"},
        {"deflate", d->hdrDeflateCheck->text(), "Deflate (ZIP)"},
        {"artist tooltip", d->artistEdit->toolTip(),
         "<html>Leave this field empty to keep the \"Artist\" field in EXIF untouched.</html>"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.shown, QString(r.expected)) << r.what;
    // The parameters row is kept for the setting but not offered.
    d->show();
    d->setPage(4);
    EXPECT_TRUE(d->editorArgsEdit->isHidden());
    EXPECT_FALSE(d->editorArgsEdit->isVisibleTo(d));
    int parameterLabels = 0;
    for (QLabel* l : d->findChildren<QLabel*>())
        if (l->text() == "Parameters:") {
            ++parameterLabels;
            EXPECT_TRUE(l->isHidden());
        }
    EXPECT_EQ(parameterLabels, 1);
    d->close();
}

// Debian's lens database has no version file: its format number and release
// date stand in, in the start-up log and in the about box.
TEST_F(MainWindowTest, LensDatabaseVersionOfTheSystemDatabase)
{
    mainWindow* w = makeWindow();
    ASSERT_NE(w->project->lensDb, nullptr);
    if (w->project->lensDb->dbFolder != QLatin1String("/usr/share/lensfun/version_1"))
        GTEST_SKIP() << "the build bundles its own database";
    EXPECT_TRUE(log.contains("Lensfun DB version: 1 (2022-02-20)\n")) << log.filter("Lensfun").join("").toStdString();
    w->aboutDialog->show();
    w->aboutDialog->close();
    const QStringList lines = log.filter("Versions:\nQt: ");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains("\nLensfun DB: 1 (2022-02-20), LCMS: ")) << lines.last().toStdString();
}
