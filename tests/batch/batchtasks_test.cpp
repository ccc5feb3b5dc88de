// Tasks made in the batch dialog: automatic creation from a dropped folder
// (the real metadata tool), ordinal prefixes, the new tasks selected, their
// thumbnails, and a creation stopped by "Break".
#include "batch/batch_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "batch/listcontainer.h"
#include "batch/taskcreator.h"
#include "batch/thumbsworker.h"

namespace {

class BatchTasksTest : public BatchTest {
protected:
    void TearDown() override
    {
        getThumbsWorker::setReaderForTests({});
        BatchTest::TearDown();
    }
    // createList with the creation dialog set up by fn and accepted.
    void create(const QString& dir, const QStringList& dropped, std::function<void(taskCreator*)> fn = {})
    {
        whenModal([fn](QWidget* w) {
            auto* d = qobject_cast<taskCreator*>(w);
            ASSERT_NE(d, nullptr);
            if (fn)
                fn(d);
            d->okButton->click();
        });
        dlg->createList(dir, dropped);
    }
    QStringList taskNames() const
    {
        QStringList names;
        for (batchTaskItem* t : dlg->taskItems)
            names << t->name();
        return names;
    }
};

} // namespace

TEST_F(BatchTasksTest, FolderBecomesTasksWithPrefixesAndThumbnails)
{
    const QString folder = files.filePath("shots");
    // Two brackets 1 s apart within, far apart between (the real tool reads
    // the capture times).
    const QStringList first = bracketOf(folder, "a");
    const QStringList second = bracketOf(folder, "b");
    for (int i = 0; i < 3; ++i)
        tag(second[i], {"-DateTimeOriginal=2024:05:06 09:00:0" + QString::number(i)});
    for (int i = 0; i < 3; ++i)
        tag(first[i], {"-DateTimeOriginal=2024:05:06 08:00:0" + QString::number(i)});
    options->batch.generateThumbnails = true;
    dlg->show();
    dlg->generateThumbsBox->setChecked(true);

    create(folder, {}, [](taskCreator* d) {
        d->automaticOption->setChecked(true);
        d->ordinalPrefix->setChecked(true);
    });
    ASSERT_EQ(dlg->taskItems.size(), 2);
    EXPECT_EQ(dlg->taskItems[0]->photos.size(), 3);
    EXPECT_TRUE(taskNames()[0].startsWith("0000_")) << taskNames()[0].toStdString();
    EXPECT_TRUE(taskNames()[1].startsWith("0001_"));
    EXPECT_EQ(dlg->selectedTasks().size(), 2);
    EXPECT_EQ(dlg->tasksWorker, nullptr);
    EXPECT_TRUE(dlg->createProgressBar->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(dlg->taskItems[1]->photos[0].metadata.imageWidth, 640);

    // Thumbnails reach every label; the slider re-scales them without
    // decoding again.
    ASSERT_TRUE(waitFor([&] { return dlg->thumbsWorker == nullptr && dlg->thumbs && !dlg->thumbs->running(); }));
    for (batchTaskItem* t : dlg->taskItems) {
        EXPECT_TRUE(t->thumbnailsGenerated);
        for (QLabel* l : t->thumbnailLabels)
            EXPECT_FALSE(l->pixmap(Qt::ReturnByValue).isNull());
    }
    int reads = 0;
    getThumbsWorker::setReaderForTests([&reads](const QString&, int, QImage**, int, int) {
        ++reads;
        return false;
    });
    dlg->thumbSizeSlider->setValue(dlg->thumbSizeSlider->value() == 40 ? 50 : 40);
    EXPECT_EQ(dlg->taskItems[0]->thumbnailLabels[0]->height(), dlg->thumbSizeSlider->value());
    dlg->startThumbsWorker();
    ASSERT_TRUE(waitFor([&] { return !dlg->thumbs->running(); }));
    EXPECT_EQ(reads, 0);

    // The task counter only grows: a second creation numbers on.
    create(QString(), {first[0]}, [](taskCreator* d) { d->singleOption->setChecked(true); });
    ASSERT_EQ(dlg->taskItems.size(), 3);
    EXPECT_TRUE(taskNames()[2].startsWith("0002_"));
    EXPECT_EQ(dlg->selectedTasks().size(), 1);
}

// "Break" ends the walk after the current file and keeps the tasks made.
TEST_F(BatchTasksTest, BreakKeepsTheTasksMadeSoFar)
{
    QStringList photos;
    for (int i = 0; i < 30; ++i)
        photos << png(QString("p%1.png").arg(i, 2, 10, QChar('0')), 40, 40, 10);
    dlg->show();
    int made = 0;
    auto stopper = QObject::connect(dlg, &batch::taskListUpdated, [&] { ++made; });
    // The first task breaks the walk, as a click on "Break" would.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [this] {
        if (dlg->taskItems.size() >= 2 && dlg->tasksWorker != nullptr)
            dlg->createBreakButton->click();
    });
    poll.start(0);
    create(QString(), photos, [](taskCreator* d) { d->singleOption->setChecked(true); });
    poll.stop();
    QObject::disconnect(stopper);
    EXPECT_GE(dlg->taskItems.size(), 2);
    EXPECT_LT(dlg->taskItems.size(), 30);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(dlg->tasksWorker, nullptr);
    EXPECT_TRUE(dlg->createBreakButton->isHidden());
}

// A loaded task reads its photos' metadata (for the thumbnails' tooltips)
// only while thumbnails are made.
TEST_F(BatchTasksTest, LoadedTasksReadMetadataOnlyForThumbnails)
{
    const QStringList shots = bracketOf(files.filePath("loaded"), "a");
    const QString list = writeList({{"Loaded", shots}}, QString());
    dlg->show();
    for (bool thumbnails : {false, true}) {
        SCOPED_TRACE(thumbnails);
        dlg->generateThumbsBox->setChecked(thumbnails);
        dlg->loadList(list);
        ASSERT_EQ(dlg->taskItems.size(), 1);
        ASSERT_EQ(dlg->taskItems[0]->photos.size(), 3);
        for (const batchTaskItemCore_t& p : dlg->taskItems[0]->photos)
            EXPECT_EQ(p.metadata.imageWidth, thumbnails ? 640 : 0);
        ASSERT_TRUE(waitFor([&] { return dlg->thumbsWorker == nullptr && (!dlg->thumbs || !dlg->thumbs->running()); }));
    }
}
