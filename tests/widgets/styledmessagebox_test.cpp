#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/settings.h"
#include "widgets/styledmessagebox.h"

namespace {

// Acts on the box once it is shown modally; returns the watcher to keep alive.
std::unique_ptr<QTimer> whenShown(std::function<void(styledMessageBox*)> fn, bool* seen)
{
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, fn, seen]() {
        auto* box = qobject_cast<styledMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        t->stop();
        *seen = true;
        fn(box);
    });
    t->start();
    return timer;
}

QVariant storedChoice(const QString& id)
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    return s.value("Dialog/" + id);
}

} // namespace

TEST(StyledMessageBox, ExecReturnsPressedFlag)
{
    const int all = styledMessageBox::Ok | styledMessageBox::Cancel | styledMessageBox::Yes | styledMessageBox::No;
    for (int flag : {styledMessageBox::Ok, styledMessageBox::Cancel, styledMessageBox::Yes, styledMessageBox::No}) {
        styledMessageBox box(nullptr, styledMessageBox::Confirmation, "Question?", all);
        bool seen = false;
        const auto w = whenShown([flag](styledMessageBox* b) { b->button(flag)->click(); }, &seen);
        EXPECT_EQ(box.exec(), flag);
        EXPECT_TRUE(seen);
    }
}

TEST(StyledMessageBox, OnlyRequestedButtonsAndCloseGivesZero)
{
    styledMessageBox box(nullptr, styledMessageBox::Information, "Note", styledMessageBox::Yes | styledMessageBox::No);
    EXPECT_NE(box.button(styledMessageBox::Yes), nullptr);
    EXPECT_NE(box.button(styledMessageBox::No), nullptr);
    EXPECT_EQ(box.button(styledMessageBox::Ok), nullptr);
    EXPECT_EQ(box.button(styledMessageBox::Cancel), nullptr);
    EXPECT_EQ(box.dontShowAgainBox(), nullptr);

    bool seen = false;
    const auto w = whenShown([](styledMessageBox* b) { b->close(); }, &seen);
    EXPECT_EQ(box.exec(), 0);
    EXPECT_TRUE(seen);
}

TEST(StyledMessageBox, DontShowAgainStoredAsInverseOfTick)
{
    const QString id = "{11111111-2222-3333-4444-555555555555}";
    EXPECT_FALSE(storedChoice(id).isValid());
    EXPECT_TRUE(styledMessageBox::shouldShow(id));

    {
        // Pressed without the tick: stored true, shown again next time.
        styledMessageBox box(nullptr, styledMessageBox::Warning, id, "Careful", styledMessageBox::Ok);
        ASSERT_NE(box.dontShowAgainBox(), nullptr);
        bool seen = false;
        const auto w = whenShown([](styledMessageBox* b) { b->button(styledMessageBox::Ok)->click(); }, &seen);
        EXPECT_EQ(box.exec(), styledMessageBox::Ok);
        EXPECT_TRUE(seen);
        EXPECT_EQ(storedChoice(id).toBool(), true);
    }
    {
        // Closed without a button: nothing stored beyond what was there.
        styledMessageBox box(nullptr, styledMessageBox::Warning, id, "Careful", styledMessageBox::Ok);
        bool seen = false;
        const auto w = whenShown(
            [](styledMessageBox* b) {
                b->dontShowAgainBox()->setChecked(true);
                b->close();
            },
            &seen);
        EXPECT_EQ(box.exec(), 0);
        EXPECT_TRUE(seen);
        EXPECT_EQ(storedChoice(id).toBool(), true);
    }
    {
        styledMessageBox box(nullptr, styledMessageBox::Warning, id, "Careful", styledMessageBox::Ok);
        bool seen = false;
        const auto w = whenShown(
            [](styledMessageBox* b) {
                b->dontShowAgainBox()->setChecked(true);
                b->button(styledMessageBox::Ok)->click();
            },
            &seen);
        EXPECT_EQ(box.exec(), styledMessageBox::Ok);
        EXPECT_EQ(storedChoice(id).toBool(), false);
    }
    {
        // Silenced: not shown at all, exec gives 0 at once.
        styledMessageBox box(nullptr, styledMessageBox::Warning, id, "Careful", styledMessageBox::Ok);
        bool seen = false;
        const auto w = whenShown([](styledMessageBox* b) { b->button(styledMessageBox::Ok)->click(); }, &seen);
        EXPECT_EQ(box.exec(), 0);
        EXPECT_FALSE(seen);
        EXPECT_FALSE(styledMessageBox::shouldShow(id));
    }
    // Another identifier is unaffected.
    EXPECT_TRUE(styledMessageBox::shouldShow("{other}"));
}

TEST(StyledMessageBox, OkDelayAndOffset)
{
    styledMessageBox box(nullptr, styledMessageBox::Information, "Wait", styledMessageBox::Ok, 50, 0, -220);
    bool seen = false;
    bool enabledAtFirst = true;
    const auto w = whenShown(
        [&](styledMessageBox* b) {
            enabledAtFirst = b->button(styledMessageBox::Ok)->isEnabled();
            // Pressing is possible once the delay is over.
            QTimer::singleShot(200, b, [b]() { b->button(styledMessageBox::Ok)->click(); });
        },
        &seen);
    EXPECT_EQ(box.exec(), styledMessageBox::Ok);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(enabledAtFirst);
}
