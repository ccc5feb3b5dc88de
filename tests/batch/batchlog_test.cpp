// The batch log's line colours and its time format.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QLabel>
#include <QTextEdit>

#include "batch/batch.h"
#include "batch/batchlogtext.h"
#include "common/options_fixture.h"

namespace {

// The colour and weight of the first character of the view's last paragraph.
QTextCharFormat lastFormat(QTextEdit& view)
{
    QTextCursor cursor(view.document()->lastBlock());
    cursor.movePosition(QTextCursor::NextCharacter);
    return cursor.charFormat();
}

class batchLogTest : public globalOptionsTest {};

} // namespace

TEST_F(batchLogTest, LevelsRenderInTheirColours)
{
    const struct {
        int level;
        const char* colour;
        bool bold;
    } cases[] = {
        {0, "#9090d0", true}, {1, "#c0c0c0", false}, {2, "#60a060", false}, {3, "#b0b060", false},
        {4, "#b06060", false}, {5, "#c0c0c0", false}, {-1, "#c0c0c0", false},
    };
    QTextEdit view;
    for (const auto& c : cases) {
        view.append(batchLogLine(c.level, "New task #1/2: Beach"));
        const QTextCharFormat format = lastFormat(view);
        EXPECT_EQ(format.foreground().color().name(), c.colour) << c.level;
        EXPECT_EQ(format.fontWeight() == QFont::Bold, c.bold) << c.level;
        EXPECT_EQ(view.document()->lastBlock().text(), "New task #1/2: Beach");
    }
    EXPECT_EQ(batchLogLine(0, "x"), "<b><font color=#9090d0>x</font></b>");
    EXPECT_EQ(batchLogLine(7, "x"), "<font color=#c0c0c0>x</font>");

    // Markup inside the text: the closing line is a heading in the success colour.
    view.append(batchLogLine(2, "<h1>Done!</h1>"));
    QTextBlock done = view.document()->lastBlock();
    while (done.isValid() && done.text() != "Done!")
        done = done.previous();
    ASSERT_TRUE(done.isValid());
    QTextCursor cursor(done);
    cursor.movePosition(QTextCursor::NextCharacter);
    EXPECT_GT(cursor.charFormat().intProperty(QTextFormat::FontSizeAdjustment), 0);
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(cursor.charFormat().foreground().color().name(), "#60a060");
}

TEST(batchLogTime, ElapsedTimeFormat)
{
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},        {999, "00:00:00"},        {59999, "00:00:59"},         {187000, "00:03:07"},
        {3600000, "01:00:00"}, {86399999, "23:59:59"}, {360000000, "100:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatElapsedTime(c.ms), c.text) << c.ms;
}

TEST_F(batchLogTest, DialogAppendsToItsLogViewAndShowsTheElapsedTime)
{
    batch dialog(nullptr, nullptr);
    ASSERT_TRUE(dialog.logView && dialog.elapsedLabel);
    dialog.addToLog(0, "New task #1/2: Beach");
    dialog.addToLog(4, "Task ended with error");
    EXPECT_EQ(dialog.logView->document()->lastBlock().text(), "Task ended with error");
    EXPECT_EQ(lastFormat(*dialog.logView).foreground().color().name(), "#b06060");
    EXPECT_EQ(dialog.logView->document()->firstBlock().text(), "New task #1/2: Beach");
    ASSERT_GE(dialog.logLines.size(), 2);
    EXPECT_EQ(dialog.logLines.last(), qMakePair(4, QString("Task ended with error")));

    EXPECT_EQ(dialog.formatTime(360000000), "100:00:00");
    dialog.updateElapsedTime(true);
    EXPECT_EQ(dialog.elapsedLabel->text(), " 00:00:00 ");
}
