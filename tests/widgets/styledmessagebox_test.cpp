/*
 * Tests styledMessageBox, whose exec() returns the flag of the button chosen or 0 when no button
 * was chosen. A static test hook stands in for the user and picks the answer before the box would
 * show. A static recorder stands in for the main window's status list and collects every posted
 * dialogMessage_t into `posted`. Stored choices are read back from the INI settings file under
 * "Dialog/<id>". The tests cover the real modal loop, the look and width of the box, the
 * don't-show-again storage, the plain text that gets posted, unattended mode, and the delayed,
 * offset Ok button.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSettings>
#include "qt_test_shim.h"
#include <QTimer>

#include <vector>

#include "app/log.h"
#include "app/settings.h"
#include "widget_options.h"
#include "widgets/styledmessagebox.h"

namespace {

// Opens the settings file anew on each call so it sees what a box has just written. It returns an
// invalid QVariant when nothing is stored, which is how the tests prove that no choice was saved.
QVariant storedChoice(const QString& id)
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    return s.value("Dialog/" + id);
}

// Records what boxes post, standing in for the main window's status list.
class StyledMessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Boxes built while a recorder is set connect their message signal to it (see
        // NothingConnectedWithoutMainWindow), so posts arrive in `posted` in the order they were
        // made.
        styledMessageBox::setStatusRecorderForTests([this](const dialogMessage_t& m) { posted.push_back(m); });
    }
    void TearDown() override
    {
        // The recorder, the hook and the unattended flag are all static, so each must be cleared
        // here or the next test would inherit it.
        styledMessageBox::setStatusRecorderForTests({});
        styledMessageBox::setTestHook({});
        styledMessageBox::setUnattended(false);
    }
    // The hook answers with flag, ticking the check box first when asked.
    static void answer(int flag, bool tick = false)
    {
        // The hook is handed the box before it would be shown. Boxes built without an identifier
        // have no check box (see LookOfEachType), so the tick is skipped for them.
        styledMessageBox::setTestHook([flag, tick](styledMessageBox& b) {
            if (tick && b.dontShowAgainBox())
                b.dontShowAgainBox()->setChecked(true);
            return flag;
        });
    }
    std::vector<dialogMessage_t> posted;
};

// The result table in HookAnswersActLikeClicks expects Ok, Cancel, Yes and No to come back as 1,
// 2, 4 and 8, so this mask is 15.
const int allButtons = styledMessageBox::Ok | styledMessageBox::Cancel | styledMessageBox::Yes | styledMessageBox::No;

} // namespace

// No hook is set here, so exec() enters a real nested event loop that only a timer can end.
TEST_F(StyledMessageBoxTest, RealModalLoopReturnsButtonOrZero)
{
    // One run of the real nested loop: a timer presses the button.
    auto pressWhenShown = [](std::function<void(styledMessageBox*)> fn) {
        // The timer has no parent and polls every 10 ms. It must be started before exec(), because
        // exec() blocks.
        auto* t = new QTimer();
        t->setInterval(10);
        QObject::connect(t, &QTimer::timeout, [t, fn]() {
            // Before exec() shows the box, the active modal widget is null or hidden, so this tick
            // returns and the timer tries again. Stopping and deleteLater() make it act once per
            // box.
            auto* box = qobject_cast<styledMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            t->stop();
            t->deleteLater();
            fn(box);
        });
        t->start();
    };
    {
        styledMessageBox box(nullptr, styledMessageBox::Confirmation, "Question?", allButtons);
        pressWhenShown([](styledMessageBox* b) { b->button(styledMessageBox::No)->click(); });
        EXPECT_EQ(box.exec(), styledMessageBox::No);
    }
    {
        styledMessageBox box(nullptr, styledMessageBox::Confirmation, "Question?",
                             styledMessageBox::Yes | styledMessageBox::No);
        // Escape on a box without a Cancel button gives 0, not a button flag.
        pressWhenShown([](styledMessageBox* b) { qtest::keyClick(b, Qt::Key_Escape); });
        EXPECT_EQ(box.exec(), 0);
    }
    {
        styledMessageBox box(nullptr, styledMessageBox::Information, "Note", styledMessageBox::Ok);
        // Closing the window also counts as no answer.
        pressWhenShown([](styledMessageBox* b) { b->close(); });
        EXPECT_EQ(box.exec(), 0);
    }
}

TEST_F(StyledMessageBoxTest, HookAnswersActLikeClicks)
{
    const struct {
        int answer;
        int result;
    } cases[] = {{styledMessageBox::Ok, 1}, {styledMessageBox::Cancel, 2}, {styledMessageBox::Yes, 4},
                 {styledMessageBox::No, 8}, {0, 0}};
    for (const auto& c : cases) {
        answer(c.answer);
        styledMessageBox box(nullptr, styledMessageBox::Confirmation, "Question?", allButtons);
        EXPECT_EQ(box.exec(), c.result) << c.answer;
    }
    // A button the box does not have is no answer.
    answer(styledMessageBox::Yes);
    // The hook answers Yes, but this box has only Ok, so exec() returns 0.
    styledMessageBox box(nullptr, styledMessageBox::Error, "Oops", styledMessageBox::Ok);
    EXPECT_EQ(box.exec(), 0);
    // Neither the Confirmation boxes nor this Error box that got no valid answer posted anything.
    EXPECT_TRUE(posted.empty());
}

TEST_F(StyledMessageBoxTest, LookOfEachType)
{
    scopedWidgetOptions opts;
    const struct {
        int type;
        const char* title;
    } cases[] = {{1, "Information"}, {2, "Warning"}, {3, "Error"}, {4, "Confirmation"}};
    for (const auto& c : cases) {
        styledMessageBox box(nullptr, c.type, "Text", styledMessageBox::Ok);
        EXPECT_EQ(box.windowTitle(), c.title);
        auto* icon = box.findChild<QLabel*>("iconLabel");
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->width(), 48);
        EXPECT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull());
    }
    // Type 0 has no icon label. Only the requested buttons exist, so Cancel is null here.
    styledMessageBox none(nullptr, 0, "Text", styledMessageBox::Ok);
    EXPECT_EQ(none.findChild<QLabel*>("iconLabel"), nullptr);
    EXPECT_EQ(none.button(styledMessageBox::Ok)->text(), "Ok");
    EXPECT_EQ(none.button(styledMessageBox::Cancel), nullptr);
    EXPECT_EQ(none.dontShowAgainBox(), nullptr);
    // A type outside 1 to 4 still gets an icon label, but its title stays empty.
    styledMessageBox odd(nullptr, 7, "Text", styledMessageBox::Ok);
    ASSERT_NE(odd.findChild<QLabel*>("iconLabel"), nullptr);
    EXPECT_TRUE(odd.windowTitle().isEmpty());
}

TEST_F(StyledMessageBoxTest, TextWidthFollowsLengthScaleAndNarrow)
{
    scopedWidgetOptions opts(4); // 1.2
    const QString t63(63, 'x');
    const QString t64(64, 'x');
    styledMessageBox a(nullptr, 1, t63, styledMessageBox::Ok);
    styledMessageBox b(nullptr, 1, t64, styledMessageBox::Ok);
    styledMessageBox c(nullptr, 1, t64, styledMessageBox::Ok, 0, 0, 0, true);
    // With scale 1.2, 63 characters give a minimum of int(300*1.2) = 360, while 64 characters
    // cross into the wider 540. The eighth constructor argument set to true keeps the minimum at
    // 360, and the maximum is 840 in every case.
    EXPECT_EQ(a.textLabelWidget()->minimumWidth(), int(300 * 1.2));
    EXPECT_EQ(b.textLabelWidget()->minimumWidth(), int(450 * 1.2));
    EXPECT_EQ(c.textLabelWidget()->minimumWidth(), int(300 * 1.2));
    EXPECT_EQ(a.textLabelWidget()->maximumWidth(), int(700 * 1.2));
}

TEST_F(StyledMessageBoxTest, DontShowAgainStoresAndPosts)
{
    const QString id = "{8D2E1A9C-536E-473F-83A9-D5BAF153F693}";
    const QString text = "EXIF<br>transfer\nfailed.";

    // Cancel and No store and post nothing, even ticked.
    for (int flag : {styledMessageBox::Cancel, styledMessageBox::No}) {
        answer(flag, true);
        // This constructor takes the identifier before the text.
        styledMessageBox box(nullptr, styledMessageBox::Warning, id, text, allButtons);
        EXPECT_EQ(box.exec(), flag);
    }
    // Neither Cancel nor No stored anything, even with the box ticked.
    EXPECT_FALSE(storedChoice(id).isValid());
    EXPECT_TRUE(posted.empty());

    // Ok without the tick: stored true, posted with showDialog true.
    answer(styledMessageBox::Ok);
    {
        styledMessageBox box(nullptr, styledMessageBox::Warning, id, text, styledMessageBox::Ok);
        EXPECT_EQ(box.exec(), 1);
    }
    EXPECT_EQ(storedChoice(id).toBool(), true);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].identifier, id);
    // Type 2 is Warning, as the titles in LookOfEachType show.
    EXPECT_EQ(posted[0].type, 2);
    // Both "<br>" and "\n" become a single space in the posted text.
    EXPECT_EQ(posted[0].text, "EXIF transfer failed.");
    EXPECT_TRUE(posted[0].showAsDialog);

    // Ticked and Ok: stored false, posted with showDialog false.
    answer(styledMessageBox::Ok, true);
    {
        styledMessageBox box(nullptr, styledMessageBox::Warning, id, text, styledMessageBox::Ok);
        EXPECT_EQ(box.exec(), 1);
    }
    EXPECT_EQ(storedChoice(id).toBool(), false);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_FALSE(posted[1].showAsDialog);

    // Silenced: the hook is never asked, 0 at once, still posted.
    bool asked = false;
    // This hook would answer 1 if it were asked, so a 0 result proves it was skipped.
    styledMessageBox::setTestHook([&asked](styledMessageBox&) {
        asked = true;
        return 1;
    });
    {
        styledMessageBox box(nullptr, styledMessageBox::Warning, id, text, styledMessageBox::Ok);
        // Once false is stored, a new box for the same identifier arrives with its check box
        // already ticked.
        EXPECT_TRUE(box.dontShowAgainBox()->isChecked());
        EXPECT_EQ(box.exec(), 0);
    }
    EXPECT_FALSE(asked);
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[2].identifier, id);
    EXPECT_FALSE(posted[2].showAsDialog);
    // shouldShow reports the stored false for this identifier.
    EXPECT_FALSE(styledMessageBox::shouldShow(id));
}

// The box shows a rich text (names escaped in it) as it is; the status list
// gets the text as the user reads it, plain: tags gone, entities decoded.
TEST_F(StyledMessageBoxTest, PostsTheTextAsItReads)
{
    const struct {
        const char* shown;
        const char* posted;
    } rows[] = {
        {"EXIF transfer failed.<br>/photos/R&amp;D/a_s.jpg<br>/photos/R&amp;D/b_s.jpg",
         "EXIF transfer failed. /photos/R&D/a_s.jpg /photos/R&D/b_s.jpg"},
        {"Cannot write file: /p/a&lt;b&gt;.tif.<br><br>Disk &quot;x&quot; full.",
         "Cannot write file: /p/a<b>.tif.  Disk \"x\" full."},
        {"The frame <i>'/p/R&amp;D.tif'</i> (<b>ISO : 100</b>)\ndoes not match.",
         "The frame '/p/R&D.tif' (ISO : 100) does not match."},
        {"<html>See <a href=\"https://example.org/?a=1&amp;b=2\">the page</a> &amp; more.</html>",
         "See the page & more."},
        // Plain text stays as it is, "&amp;" included.
        {"R&D full\nR&amp;D too", "R&D full R&amp;D too"},
    };
    answer(styledMessageBox::Ok);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        // Cleared per row so each row is checked against exactly one post.
        posted.clear();
        styledMessageBox box(nullptr, styledMessageBox::Error, row.shown, styledMessageBox::Ok);
        // The label shows the given text unchanged; only the posted copy is made plain.
        EXPECT_EQ(box.textLabelWidget()->text(), row.shown);
        box.exec();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].text, row.posted);
    }
}

TEST_F(StyledMessageBoxTest, InformationAndConfirmationNeverPost)
{
    const QString id = "{11111111-2222-3333-4444-555555555555}";
    answer(styledMessageBox::Ok, true);
    {
        styledMessageBox box(nullptr, styledMessageBox::Information, id, "Note", styledMessageBox::Ok);
        EXPECT_EQ(box.exec(), 1);
    }
    // The Information box stored the ticked choice as false, yet it posted nothing.
    EXPECT_EQ(storedChoice(id).toBool(), false);
    answer(styledMessageBox::Yes);
    styledMessageBox q(nullptr, styledMessageBox::Confirmation, "Sure?", styledMessageBox::Yes | styledMessageBox::No);
    EXPECT_EQ(q.exec(), 4);
    EXPECT_TRUE(posted.empty());

    // An error without identifier posts an empty GUID each time.
    answer(styledMessageBox::Ok);
    for (int i = 0; i < 2; ++i) {
        styledMessageBox e(nullptr, styledMessageBox::Error, "Broken", styledMessageBox::Ok);
        e.exec();
    }
    ASSERT_EQ(posted.size(), 2u);
    // An Error box without an identifier posts on every exec(), with an empty identifier, and is
    // never silenced.
    EXPECT_TRUE(posted[1].identifier.isEmpty());
    EXPECT_EQ(posted[1].type, 3);
    EXPECT_TRUE(posted[1].showAsDialog);
}

TEST_F(StyledMessageBoxTest, NothingConnectedWithoutMainWindow)
{
    // The subclass exists only to reach QObject::receivers(), which is protected.
    struct probeBox : styledMessageBox {
        using styledMessageBox::styledMessageBox;
        int listeners() const { return receivers(SIGNAL(message(dialogMessage_t))); }
    };
    // Clears the recorder that SetUp installed, to show that a box then connects its signal to
    // nothing.
    styledMessageBox::setStatusRecorderForTests({});
    probeBox box(nullptr, styledMessageBox::Error, "Broken", styledMessageBox::Ok);
    EXPECT_EQ(box.listeners(), 0);
    styledMessageBox::setStatusRecorderForTests([](const dialogMessage_t&) {});
    probeBox recorded(nullptr, styledMessageBox::Error, "Broken", styledMessageBox::Ok);
    EXPECT_EQ(recorded.listeners(), 1);
}

TEST_F(StyledMessageBoxTest, UnattendedShowsNothingLogsAndPosts)
{
    styledMessageBox::setUnattended(true);
    QStringList log;
    setLogCaptureForTests(&log);
    styledMessageBox w(nullptr, styledMessageBox::Warning, "Disk<br>full", styledMessageBox::Ok);
    // When unattended, a Warning box returns Ok without being shown, while a Confirmation box
    // returns 0.
    EXPECT_EQ(w.exec(), 1);
    styledMessageBox q(nullptr, styledMessageBox::Confirmation, "Sure?", styledMessageBox::Yes | styledMessageBox::No);
    EXPECT_EQ(q.exec(), 0);
    setLogCaptureForTests(nullptr);
    // The log line carries the plain text, with "<br>" turned into a space.
    EXPECT_TRUE(log.contains("styledMessageBox: unattended, not shown: Disk full\n")) << log.join("|").toStdString();
    // Only the Warning box posted; the Confirmation box did not.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].text, "Disk full");
    EXPECT_FALSE(w.isVisible());
}

TEST_F(StyledMessageBoxTest, OkDelayAndOffset)
{
    styledMessageBox plain(nullptr, styledMessageBox::Information, "Wait", styledMessageBox::Ok);
    plain.show();
    // Taken as the reference position of a box shown without an offset.
    const QPoint centred = plain.pos();
    plain.hide();

    // The last three arguments are 1500, 0 and -220; the test shows a 1500 ms disable of Ok and a
    // 220-pixel upward shift.
    styledMessageBox box(nullptr, styledMessageBox::Information, "Wait", styledMessageBox::Ok, 1500, 0, -220);
    // The delay starts at show(), not at construction.
    EXPECT_TRUE(box.button(styledMessageBox::Ok)->isEnabled());
    box.show();
    EXPECT_EQ(box.pos(), centred + QPoint(0, -220));
    EXPECT_FALSE(box.button(styledMessageBox::Ok)->isEnabled());
    qtest::qWait(1000);
    // Still disabled at 1 s; re-enabled within the 3 s wait.
    EXPECT_FALSE(box.button(styledMessageBox::Ok)->isEnabled());
    EXPECT_TRUE(qtest::qWaitFor([&box]() { return box.button(styledMessageBox::Ok)->isEnabled(); }, 3000));
}
