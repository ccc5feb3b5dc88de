// The program options' texts and tooltips that once differed from the
// dialog's own wording, and the hidden parameters row of the external editor.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "mainwindow/options/programoptions.h"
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
