// Warnings and errors of the message boxes listed in the main window; the
// compact status-bar item and silenced notices turned back on.
#include "window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include "app/icons.h"
#include "mainwindow/statusmessages.h"

namespace {

// One identifier shared by the boxes below. The same identifier lets a newer entry replace an
// older one, and it forms the "Dialog/" settings key that silences a box.
const QString guid = "{0BF7D85F-449A-4154-9DBB-FA869F6F18F5}";

// Builds a message for appendStatusMessage or addMessage. The tests use type 1 for Info, 2 for
// Warning, 3 for Error and 0 for any other type.
dialogMessage_t message(int type, const QString& text, const QString& id = QString(), bool showAsDialog = true)
{
    dialogMessage_t m;
    m.type = type;
    m.text = text;
    m.identifier = id;
    m.showAsDialog = showAsDialog;
    return m;
}

} // namespace

TEST_F(MainWindowTest, BoxesReachTheStatusList)
{
    mainWindow* w = makeWindow();
    {
        styledMessageBox box(w, styledMessageBox::Warning, guid, "First warning.", styledMessageBox::Ok);
        box.exec();
    }
    {
        styledMessageBox box(w, styledMessageBox::Warning, guid, "Second warning.", styledMessageBox::Ok);
        box.exec();
    }
    // One identifier: the newer replaces the older.
    ASSERT_EQ(w->messageList->messageCount(), 1);
    EXPECT_EQ(w->messageList->messageAt(0)->text(), "Second warning.");
    EXPECT_EQ(w->statusMessageItem->text(), "Second warning.");
    // Shown as a dialog: the button is there, and off.
    ASSERT_NE(w->messageList->messageAt(0)->showDialogButton, nullptr);
    // The button is present because the entry has an identifier. It is disabled because the box
    // was actually shown.
    EXPECT_FALSE(w->messageList->messageAt(0)->showDialogButton->isEnabled());

    // Without an identifier nothing is replaced, and there is no button.
    for (const char* text : {"An error.", "An error."}) {
        styledMessageBox box(w, styledMessageBox::Error, text, styledMessageBox::Ok);
        box.exec();
    }
    ASSERT_EQ(w->messageList->messageCount(), 3);
    EXPECT_EQ(w->messageList->messageAt(2)->showDialogButton, nullptr);
    // The window's statusMessages collection keeps the same count as the visible list.
    EXPECT_EQ(w->statusMessages.size(), 3);
    // Information boxes are not listed.
    {
        styledMessageBox box(w, styledMessageBox::Information, "Just so you know.", styledMessageBox::Ok);
        box.exec();
    }
    // Information boxes are not added, so the count stays at three.
    EXPECT_EQ(w->messageList->messageCount(), 3);
}

TEST_F(MainWindowTest, SilencedNoticeCanBeTurnedBackOn)
{
    mainWindow* w = makeWindow();
    {
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        // Writing false under "Dialog/" plus the identifier silences that box before any box is
        // built.
        s.setValue("Dialog/" + guid, false);
    }
    // Silenced: not shown, listed with the button on.
    for (int i = 0; i < 2; ++i) {
        styledMessageBox box(w, styledMessageBox::Warning, guid, "Silenced.", styledMessageBox::Ok);
        // A silenced box returns 0 without being shown, so nothing reaches boxes. Its two runs
        // still leave a single entry, because they share one identifier.
        EXPECT_EQ(box.exec(), 0);
    }
    EXPECT_TRUE(boxes.empty());
    // A second entry with a different identifier and showAsDialog false also gets an enabled
    // button.
    w->appendStatusMessage(message(3, "Other.", "{11111111-2222-3333-4444-555555555555}", false));
    ASSERT_EQ(w->messageList->messageCount(), 2);
    statusMessage* item = w->messageList->messageAt(0);
    ASSERT_NE(item->showDialogButton, nullptr);
    EXPECT_TRUE(item->showDialogButton->isEnabled());
    EXPECT_EQ(item->showDialogButton->toolTip(), "Show dialog window for this message.");

    // Clicking the button turns the notice back on. The setting becomes true and only this entry's
    // button is disabled; the entry with the other identifier keeps its button enabled.
    item->showDialogButton->click();
    EXPECT_FALSE(item->showDialogButton->isEnabled());
    EXPECT_TRUE(w->messageList->messageAt(1)->showDialogButton->isEnabled());
    {
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        EXPECT_TRUE(s.value("Dialog/" + guid).toBool());
    }
    // Shown again as a dialog from now on.
    styledMessageBox box(w, styledMessageBox::Warning, guid, "Silenced.", styledMessageBox::Ok);
    box.exec();
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(MainWindowTest, CompactItemClicksAndTypes)
{
    mainWindow* w = makeWindow();
    statusMessage* item = w->statusMessageItem;
    // Empty: clicks do nothing.
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_TRUE(w->messageList->isHidden());
    w->appendStatusMessage(message(2, "Look here."));
    // Once the item has a message, each click toggles the list.
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_FALSE(w->messageList->isHidden());
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_TRUE(w->messageList->isHidden());
    EXPECT_EQ(item->toolTip(), "Last error/warning message. Click to show, or hide details.");
    EXPECT_EQ(item->cursor().shape(), Qt::PointingHandCursor);

    const struct {
        int type;
        const char* name;
        const char* icon;
        QColor tint;
    } types[] = {
        {1, "Info", ":/resources/_info_icon.png", QColor(140, 140, 160)},
        {2, "Warning", ":/resources/_warn_icon.png", QColor(150, 150, 128)},
        {3, "Error", ":/resources/_error_icon.png", QColor(150, 128, 128)},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(t.name);
        w->appendStatusMessage(message(t.type, "Text"));
        // Checks both the compact item and the newest list entry. Each one gets a messageType
        // property naming the type and an icon tinted for that type, sized lineHeight by
        // lineHeight.
        for (statusMessage* m : {item, w->messageList->messageAt(w->messageList->messageCount() - 1)}) {
            EXPECT_EQ(m->textLabel->property("messageType").toString(), t.name);
            ASSERT_FALSE(m->iconLabel->pixmap(Qt::ReturnByValue).isNull());
            const QImage expected =
                makeTintedIcon(t.icon, t.tint, 0).pixmap(m->lineHeight, m->lineHeight).toImage();
            EXPECT_EQ(m->iconLabel->pixmap(Qt::ReturnByValue).toImage(), expected);
        }
    }
    // Another type clears the icon and keeps the colour.
    item->setMessage(message(0, "Plain"));
    EXPECT_TRUE(item->iconLabel->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(item->textLabel->property("messageType").toString(), "Error");

    // A new project empties everything.
    w->newProject(true);
    EXPECT_EQ(w->messageList->messageCount(), 0);
    EXPECT_TRUE(w->statusMessageItem->text().isEmpty());
    EXPECT_TRUE(w->statusMessageItem->isHidden()) << w->statusMessageItem->text().toStdString();
}

TEST_F(MainWindowTest, ListSizeScrollAndElidedText)
{
    const struct {
        double scale;
        int height;
    } scales[] = {{1.0, 85}, {0.9, 76}, {1.1, 93}, {1.2, 102}};
    for (const auto& s : scales) {
        options->scaleDPI = s.scale;
        // Each list is built after the scale is set, because its height is taken at construction.
        statusMessageList list(nullptr);
        EXPECT_EQ(list.height(), s.height) << s.scale;
        EXPECT_EQ(list.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
    // The scale is restored so the lists below and later tests use 1.0.
    options->scaleDPI = 1.0;

    // The newest line is in view.
    statusMessageList list(nullptr);
    // At this height, twelve lines overflow, so the scroll bar gets a range.
    list.resize(400, 85);
    list.show();
    for (int i = 0; i < 12; ++i)
        list.addMessage(message(2, QString("Warning number %1").arg(i)));
    QScrollBar* bar = list.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    // Adding a message leaves the scroll bar at its bottom.
    EXPECT_EQ(bar->value(), bar->maximum());
    list.clear();
    EXPECT_EQ(list.messageCount(), 0);

    // The compact item cuts a long text with an ellipsis and re-cuts it when
    // it gets wider.
    statusMessage item;
    const QString text = "A rather long warning about something that went wrong while saving the result.";
    item.setMessage(message(2, text));
    item.resize(150, 20);
    item.show();
    // Processing events lets the resize be handled before the elided text is read.
    QCoreApplication::processEvents();
    // U+2026 is the horizontal ellipsis that ends the cut text.
    EXPECT_TRUE(item.textLabel->text().endsWith(QChar(0x2026))) << item.textLabel->text().toStdString();
    EXPECT_LT(item.textLabel->text().size(), text.size());
    item.resize(1500, 20);
    QCoreApplication::processEvents();
    // At 1500 pixels the label is cut again from the full text and shows it whole.
    EXPECT_EQ(item.textLabel->text(), text);
    EXPECT_EQ(item.text(), text);
}
