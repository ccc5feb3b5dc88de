// The "Auto create tasks" dialog: its controls from the settings, the source
// row for dropped files and folders, the listing with its boxes and log lines,
// and the walker's break.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include "app/log.h"
#include "batch/taskcreator.h"
#include "common/gui_wait.h"
#include "common/options_fixture.h"
#include "common/test_util.h"
#include "widgets/pathedit.h"
#include "widgets/styledmessagebox.h"

namespace {

class TaskCreatorTest : public globalOptionsTest {
protected:
    void SetUp() override
    {
        globalOptionsTest::SetUp();
        setLogCaptureForTests(&log);
        styledMessageBox::setTestHook([this](styledMessageBox& b) {
            boxes << b.text();
            return int(b.button(styledMessageBox::No) ? styledMessageBox::No : styledMessageBox::Ok);
        });
    }
    void TearDown() override
    {
        styledMessageBox::setTestHook({});
        setLogCaptureForTests(nullptr);
        globalOptionsTest::TearDown();
    }

    QString photo(const QString& folder, const QString& name)
    {
        const QString path = folder + "/" + name;
        EXPECT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(path, "JPG"));
        return path;
    }

    // ask() with the dialog accepted (or rejected) as soon as it shows.
    bool ask(taskCreator& d, const QString& dir, const QStringList& dropped, bool accept = true)
    {
        testutil::whenModal([accept](QWidget* w) {
            auto* dialog = qobject_cast<taskCreator*>(w);
            ASSERT_NE(dialog, nullptr);
            (accept ? dialog->okButton : dialog->cancelButton)->click();
        });
        return d.ask(nullptr, dir, dropped, &folder, &files);
    }

    QStringList log;
    QStringList boxes;
    QString folder;
    QStringList files;
};

} // namespace

TEST_F(TaskCreatorTest, ControlsFromTheSettings)
{
    {
        taskCreator d(nullptr);
        QList<int> data;
        for (int i = 0; i < d.filter->count(); ++i)
            data << d.filter->itemData(i).toInt();
        EXPECT_EQ(data, QList<int>({-1, 4, 0, 10, 12, 9, 1, 3, 5, 6, 7}));
        EXPECT_EQ(d.filter->currentText(), "JPEG");
        EXPECT_TRUE(d.automaticOption->isChecked());
        EXPECT_FALSE(d.fixedCount->isEnabled());
        EXPECT_TRUE(d.minCount->isEnabled() && d.maxLabel->isEnabled() && d.bracketedOnly->isEnabled());
        EXPECT_EQ(d.maxCount->value(), 9);

        d.fixedOption->setChecked(true);
        EXPECT_TRUE(d.fixedCount->isEnabled());
        EXPECT_FALSE(d.minCount->isEnabled() || d.secondsLabel->isEnabled() || d.bracketedOnly->isEnabled());
        const taskGroupingOptions_t o = d.groupingOptions(true);
        EXPECT_EQ(o.mode, int(taskGroupingOptions_t::modeFixed));
        EXPECT_EQ(o.fixedCount, 3);
        EXPECT_TRUE(o.readMetadata);

        d.setSourceVisible(false);
        EXPECT_EQ(d.filterType(), -1);
        EXPECT_TRUE(d.sourceRow->isHidden() && d.filterGroup->isHidden());
    }
    options->batch.autoCreateFilter = 4;
    options->batch.autoCreateFixed = true;
    options->batch.autoCreateAutomatic = false;
    options->batch.autoCreateFixedCount = 5;
    options->misc.allowedSizeDifference = 2;
    taskCreator raw(nullptr);
    EXPECT_EQ(raw.filter->currentText(), "RAW");
    EXPECT_TRUE(raw.fixedCount->isEnabled());
    EXPECT_EQ(raw.groupingOptions(false).fixedCount, 5);
    EXPECT_EQ(raw.groupingOptions(false).allowedSizeDifference, 2);
    options->batch.autoCreateFilter = 99;
    taskCreator none(nullptr);
    EXPECT_EQ(none.filter->currentIndex(), 0);

    // What the batch dialog stores when it closes comes back next time.
    none.singleOption->setChecked(true);
    none.maxCount->setValue(12);
    none.bracketedOnly->setChecked(true);
    none.filter->setCurrentIndex(none.filter->findData(9));
    none.storeSettings();
    taskCreator again(nullptr);
    EXPECT_TRUE(again.singleOption->isChecked());
    EXPECT_EQ(again.maxCount->value(), 12);
    EXPECT_TRUE(again.bracketedOnly->isChecked());
    EXPECT_EQ(again.filter->currentText(), "JPEG 2000");
}

// Dropped files, a dropped folder, an empty source and a cancel.
TEST_F(TaskCreatorTest, SourcesBoxesAndLogLines)
{
    QTemporaryDir dir;
    const QString a = photo(dir.path(), "b.jpg");
    const QString b = photo(dir.path(), "A.jpg");
    testutil::writeFile(dir.filePath("notes.txt"), "x");
    taskCreator d(nullptr);

    // Dropped files: the source row hides, every known type is taken (the
    // empty folder is reported and needed no further).
    EXPECT_TRUE(ask(d, QString(), {a, dir.filePath("notes.txt")}));
    EXPECT_TRUE(d.sourceRow->isHidden());
    EXPECT_EQ(files, QStringList({a}));
    EXPECT_TRUE(log.contains("filterFormat = -1\n"));
    EXPECT_EQ(boxes, QStringList({"The directory doesn't exist!"}));
    boxes.clear();

    // A dropped folder: the row shows, disabled, with the folder; the
    // listing is sorted ignoring case.
    log.clear();
    d.singleOption->setChecked(true);
    EXPECT_TRUE(ask(d, dir.path(), {}));
    EXPECT_FALSE(d.sourceRow->isHidden());
    EXPECT_FALSE(d.sourceRow->isEnabled());
    EXPECT_EQ(files, QStringList({b, a}));
    EXPECT_EQ(folder, dir.path());
    EXPECT_EQ(options->batch.createTask_LastDir, dir.path());
    EXPECT_TRUE(log.contains(QString("Creating task list, ldr=1, fixed=0, auto=0, %1...\n").arg(dir.path())));
    EXPECT_TRUE(log.contains("filterFormat = -1\n"));
    EXPECT_TRUE(boxes.isEmpty());

    // The button: the last folder comes back; a filter with no match.
    d.filter->setCurrentIndex(d.filter->findData(7));
    EXPECT_FALSE(ask(d, QString(), {}));
    EXPECT_TRUE(d.sourceRow->isEnabled());
    EXPECT_EQ(d.sourceEdit->lineEdit->text(), QDir::toNativeSeparators(dir.path()));
    EXPECT_EQ(boxes, QStringList({"No valid files found."}));

    // An empty source folder: both boxes, nothing listed.
    boxes.clear();
    options->batch.createTask_LastDir.clear();
    d.sourceEdit->lineEdit->clear();
    EXPECT_FALSE(ask(d, QString(), {}));
    EXPECT_EQ(boxes, QStringList({"The directory doesn't exist!", "No valid files found."}));

    // Cancel: nothing stored, nothing listed.
    boxes.clear();
    options->batch.createTask_LastDir = "unchanged";
    EXPECT_FALSE(ask(d, dir.path(), {}, false));
    EXPECT_EQ(options->batch.createTask_LastDir, "unchanged");
    EXPECT_TRUE(boxes.isEmpty());
}

// "Break" ends the walk after the current file; the open group is still
// emitted when the mode says so, and finished() comes once.
TEST_F(TaskCreatorTest, BreakEndsAfterTheCurrentFile)
{
    QTemporaryDir dir;
    QStringList names;
    const int seconds[] = {0, 1, 10, 11, 12};
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        names << photo(dir.path(), n);
    taskPhotoSource_t source;
    source.metadata = [&](const QString& path, exiftoolInfo_t* info) {
        info->captureSeconds = seconds[names.indexOf(path)];
        return true;
    };
    addTasksWorker w;
    w.fileList = names;
    w.sourceOverride = &source;
    QStringList groups;
    int finished = 0;
    QObject::connect(&w, &addTasksWorker::finishedSingle, [&](QList<batchTaskItemCore_t>& g) {
        QStringList n;
        for (const batchTaskItemCore_t& p : g)
            n << QFileInfo(p.path).baseName();
        groups << n.join(' ');
        w.stopRequested = true;
    });
    QObject::connect(&w, &addTasksWorker::finished, [&]() { ++finished; });
    w.createTasks();
    EXPECT_EQ(groups, QStringList({"a b", "c"}));
    EXPECT_EQ(finished, 1);

    // A new walk starts afresh.
    groups.clear();
    w.options.mode = taskGroupingOptions_t::modeFixed;
    w.options.fixedCount = 2;
    w.createTasks();
    EXPECT_EQ(groups, QStringList({"a b"}));
}
