// The batch run end to end: two tasks of tagged brackets through the main
// window's own steps, with the log, the results and the state left behind.
#include "batch/batch_fixture.h"

#include <QApplication>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Runs exiftool for the file's Make tag and returns its trimmed output. If exiftool is missing,
// fails or takes longer than 30 seconds, the result is empty or partial, so the check on the make
// tag fails rather than hangs.
QString exifMake(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-Make"), path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST_F(BatchTest, TwoTasksRunThroughTheWindowStepsWithTheirLog)
{
    const QStringList a = bracketOf(files.filePath("in"), "a");
    const QStringList b = bracketOf(files.filePath("in"), "b");
    const QString list = writeList({{"sunrise", a}, {"sunset", b}}, out);

    // No box waits during the run: the only modal windows are the batch
    // dialog and the merge dialog of the road, which runs by itself.
    QStringList strayModals;
    QTimer poll;
    // Samples the active modal widget every 50 ms while the run goes on. Anything other than the
    // batch dialog or a generateHDR instance is recorded by class name, so a stray box that would
    // wait for a click shows up in the failure message.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* m = QApplication::activeModalWidget();
        if (m && m != dlg && !m->inherits("generateHDR"))
            strayModals << m->metaObject()->className();
    });
    poll.start(50);
    runList(list);
    poll.stop();
    EXPECT_TRUE(strayModals.isEmpty()) << strayModals.join(",").toStdString();
    // boxes holds the message boxes the fixture caught; a run with valid inputs raises none.
    EXPECT_TRUE(boxes.empty());

    for (const QString& name : {QStringLiteral("sunrise"), QStringLiteral("sunset")}) {
        const QString path = out + "/" + name + ".jpg";
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        // Both results must exist as JPEGs of the expected 640x480 size and keep the maker tag of
        // the input brackets.
        EXPECT_EQ(QImage(path).size(), QSize(640, 480));
        EXPECT_EQ(exifMake(path), "TestMaker");
    }

    const QStringList t = logTexts();
    // at carries over between searches, so each logAt starts after the previous match. The log
    // lines must appear in exactly this order, once per task; a line that is missing or out of
    // place fails the ASSERT at that step.
    int at = 0;
    for (const QString& task : {QStringLiteral("New task #1/2: sunrise"), QStringLiteral("New task #2/2: sunset")}) {
        at = logAt(task, at);
        ASSERT_GE(at, 0) << task.toStdString() << "\n" << t.join("\n").toStdString();
        at = logAt("Available disk space - scratchpad: ", at);
        ASSERT_GE(at, 0);
        // The scratchpad and the destination free space are logged on one line.
        EXPECT_TRUE(t[at].contains(", destination: ")) << t[at].toStdString();
        at = logAt("Loading settings: " + absoluteNativePath(builtInDefaultPresetFile()), at);
        ASSERT_GE(at, 0) << t.join("\n").toStdString();
        at = logAt("Saving result...", at);
        ASSERT_GE(at, 0);
        at = logAt("Task completed successfully &nbsp; &nbsp; &nbsp; T = 00:0", at);
        ASSERT_GE(at, 0) << t.join("\n").toStdString();
        at = logAt("- - - - - - - - - - - - - - - - - - - - - - - - -<br>", at);
        ASSERT_GE(at, 0);
    }
    at = logAt("<h1>Done!</h1>", at);
    ASSERT_GE(at, 0);
    at = logAt("T = ", at);
    ASSERT_GE(at, 0);
    at = logAt("Tasks: 2, completed: 2, failed: 0, skipped: 0, not run: 0", at);
    ASSERT_GE(at, 0);
    // The summary line's entry in logLines must have 2 as its first member.
    EXPECT_EQ(dlg->logLines[at].first, 2);

    // Once the run is over, every run-time flag is cleared: no batch marked active or running, no
    // unattended message boxes, no photos left in the project, progress bar hidden and Close
    // enabled again.
    EXPECT_FALSE(window->project->batchActive);
    EXPECT_FALSE(dlg->batchRunning);
    EXPECT_FALSE(styledMessageBox::isUnattended());
    EXPECT_TRUE(window->project->photos.isEmpty());
    EXPECT_FALSE(dlg->runProgressBar->isVisible());
    EXPECT_TRUE(dlg->closeDialogButton->isEnabled());
}
