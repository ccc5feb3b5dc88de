// The batch dialog's controls under the program's style sheet on a real
// screen: the "Preset series" check boxes, the "Custom:" settings-file field
// while unused and the radio buttons of "Auto create tasks" are drawn as
// normal controls (pictures in the temporary folder: batch-style-*.png).
#include "batch/batch_fixture.h"

#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QStyle>
#include <QStyleOptionButton>
#include <QRadioButton>
#include <QStandardItemModel>

#include "batch/taskcreator.h"
#include "widgets/pathedit.h"
#include "widgets/stylesheet.h"

namespace {

struct appStyle_t {
    appStyle_t()
    {
        QFile f(":/resources/style1-qt513.css");
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(f.readAll())));
    }
    ~appStyle_t() { qApp->setStyleSheet(QString()); }
};

// Distinct grey levels inside r of the picture.
int levelsIn(const QImage& shot, const QRect& r)
{
    QSet<int> seen;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            seen.insert(qGray(shot.pixel(x, y)));
    return seen.size();
}

} // namespace

TEST_F(BatchTest, XvfbStyledControlsAreDrawn)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    appStyle_t style;
    const QString folder = QDir::tempPath();
    dlg->show();
    QCoreApplication::processEvents();
    auto* model = qobject_cast<QStandardItemModel*>(dlg->seriesView->model());
    ASSERT_NE(model, nullptr);
    ASSERT_GE(model->rowCount(), 2);
    model->item(1)->setCheckState(Qt::Checked);
    QCoreApplication::processEvents();
    // Series entries: a check box frame, not a solid black square.
    const QImage list = dlg->toneMappingGroup->grab().toImage();
    QRect row = dlg->seriesView->visualRect(model->index(0, 0));
    ASSERT_TRUE(row.isValid());
    row.moveTopLeft(dlg->seriesView->viewport()->mapTo(dlg->toneMappingGroup, row.topLeft()));
    int black = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x < row.left() + 24 && x < list.width(); ++x)
            black += qGray(list.pixel(x, y)) < 16 ? 1 : 0;
    EXPECT_LT(black, 30) << "unchecked series entry drawn as a black square";
    EXPECT_TRUE(list.save(folder + "/batch-style-tonemapping.png"));

    // "Custom:" unused (disabled, empty): no error frame.
    ASSERT_FALSE(dlg->settingsFileEdit->isEnabled());
    QLineEdit* custom = dlg->settingsFileEdit->lineEdit;
    const QImage field = custom->grab().toImage();
    const QRgb edge = field.pixel(0, field.height() / 2);
    EXPECT_LT(qRed(edge) - qGreen(edge), 30) << "red frame on the unused field";

    // "Auto create tasks": each unchecked radio button's indicator stands out
    // from the dialog's background.
    taskCreator creator(dlg);
    creator.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(creator.grab().save(folder + "/batch-style-autocreate.png"));
    int unchecked = 0;
    for (QRadioButton* r : {creator.singleOption, creator.fixedOption, creator.automaticOption}) {
        if (r->isChecked())
            continue;
        ++unchecked;
        QStyleOptionButton opt;
        opt.initFrom(r);
        const QRect ind = r->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, r);
        const QImage shot = r->grab().toImage();
        const int background = qGray(shot.pixel(shot.width() - 2, shot.height() / 2));
        int most = 0;
        for (int y = ind.top(); y <= ind.bottom(); ++y)
            for (int x = ind.left(); x <= ind.right(); ++x)
                most = std::max(most, std::abs(qGray(shot.pixel(x, y)) - background));
        EXPECT_GT(most, 8) << r->text().toStdString();
        EXPECT_GT(levelsIn(shot, ind), 1) << r->text().toStdString();
    }
    EXPECT_EQ(unchecked, 2);
}
