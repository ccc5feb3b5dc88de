// One preset item on its own: thumbnail and caption sizes, the selection
// band, the menus of the three kinds of item, the looks shared through the
// grid, the drawn names, the rename editor, an item shown in a grid out of
// view and the mouse buttons.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/globals.h"
#include "app/settings.h"
#include "presets/presetlibrary.h"
#include "presets/ui/presetitem.h"

namespace {

QStringList menuEntries(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            out << "---";
        else
            out << a->text() + (a->isEnabled() ? "" : " (off)");
    }
    return out;
}

} // namespace

class PresetItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->pixelRatio = 1.0;
        options->activeScale = 2;
        options->scaleDPI = 1.0;
        globalOptions = options.get();
        host = std::make_unique<QWidget>();
        combo = new QComboBox(host.get());
        combo->setObjectName("presetGroupCombo");
        combo->addItems({"Not grouped", "Alps", "Coast"});
    }
    void TearDown() override
    {
        host.reset();
        globalOptions = saved;
    }

    presetItem* make(int id, bool readOnly, const QString& path, const QString& name)
    {
        return new presetItem(host.get(), id, readOnly, path, name, true);
    }

    programOptionsSettings* saved = nullptr;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<QWidget> host;
    QComboBox* combo = nullptr;
};

TEST_F(PresetItemTest, ThumbnailAndCaptionFitTheWidth)
{
    presetItem* item = make(32768, true, "/b/x.bvsx", "x");
    QFont font = item->caption->font();
    font.setPixelSize(16);
    item->caption->setFont(font);
    item->setFixedWidth(200);
    ASSERT_EQ(QFontInfo(item->caption->font()).pixelSize(), 16);

    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    item->setThumbnail(&wide, 0, 0);
    EXPECT_TRUE(item->hasThumbnail);
    EXPECT_EQ(item->thumbnailLabel->size(), QSize(174, 87));
    EXPECT_EQ(item->caption->width(), 174);

    QImage tall(60, 120, QImage::Format_RGB32);
    item->setThumbnail(&tall, 0, 0);
    EXPECT_EQ(item->thumbnailLabel->size(), QSize(87, 174));
    EXPECT_EQ(item->caption->width(), 200 - 16 - 10);

    // A placeholder keeps its size and no image.
    item->setThumbnail(nullptr, presetPlaceholderWidth, presetPlaceholderHeight);
    EXPECT_FALSE(item->hasThumbnail);
    EXPECT_EQ(item->thumbnail, nullptr);
    EXPECT_EQ(item->thumbnailLabel->size(), QSize(174, int(111 * 174.0 / 148)));
}

TEST_F(PresetItemTest, SelectionBandStops)
{
    presetItem* item = make(3, false, "/u/presets/a.bvsx", "a");
    item->setProperty("imageItemSelected", true);
    host->show();
    item->resize(200, 150);
    item->show();
    const QString sheet = item->styleSheet();
    EXPECT_TRUE(sheet.contains("QFrame[imageItemSelected=\"true\"]")) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains("x1: 1, y1: 0, x2: 0, y2: 0")) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains("stop: 0 #28b253, stop: 0.035 #189243, stop: 0.036 #505050")) << sheet.toStdString();
    item->resize(350, 150);
    EXPECT_TRUE(item->styleSheet().contains("stop: 0.02 #189243, stop: 0.021 #505050"));
}

// Only the selected item carries the band's sheet: a width change of another
// item gives it none, and moving the selection moves the sheet and the band
// drawn at the item's edge.
TEST_F(PresetItemTest, TheBandFollowsTheSelection)
{
    host->show();
    presetItem* a = make(3, false, "/u/presets/a.bvsx", "a");
    presetItem* b = make(4, false, "/u/presets/b.bvsx", "b");
    for (presetItem* item : {a, b}) {
        item->resize(200, 150);
        item->show();
        item->resize(240, 150);
    }
    auto green = [](presetItem* item) {
        const QColor c = item->grab().toImage().pixelColor(item->width() - 4, item->height() / 2);
        return c.green() > c.red() + 60 && c.green() > c.blue() + 30;
    };
    EXPECT_TRUE(a->styleSheet().isEmpty());
    EXPECT_TRUE(b->styleSheet().isEmpty());
    EXPECT_FALSE(green(a));

    a->setProperty("imageItemSelected", true);
    EXPECT_TRUE(a->styleSheet().contains("stop: 0.0291667 #189243")) << a->styleSheet().toStdString();
    EXPECT_TRUE(b->styleSheet().isEmpty());
    EXPECT_TRUE(green(a));
    EXPECT_FALSE(green(b));

    a->setProperty("imageItemSelected", false);
    b->setProperty("imageItemSelected", true);
    EXPECT_TRUE(a->styleSheet().isEmpty());
    EXPECT_TRUE(b->styleSheet().contains("stop: 0.0291667 #189243")) << b->styleSheet().toStdString();
    EXPECT_FALSE(green(a));
    EXPECT_TRUE(green(b));
}

TEST_F(PresetItemTest, MenusOfTheThreeKinds)
{
    presetItem* builtIn = make(32770, true, "/b/x.bvsx", "x");
    EXPECT_EQ(menuEntries(builtIn->thumbnailLabel->withMenu()->menu), QStringList({"Set as default"}));
    EXPECT_EQ(builtIn->thumbnailLabel->withMenu()->menu->property("popup").toString(), "true");
    EXPECT_EQ(menuEntries(make(presetLastUsedId, true, "/u/presets/___last.bvsx", "last used")->thumbnailLabel->withMenu()->menu),
              QStringList({"Set as default (off)"}));
    presetItem* def = make(presetDefaultId, true, "/b/default.bvsx", "default");
    EXPECT_EQ(menuEntries(def->thumbnailLabel->withMenu()->menu), QStringList({"Reset default"}));
    EXPECT_EQ(def->thumbnailLabel->toolTip(), "/b/default.bvsx");

    presetItem* user = make(4, false, "/u/presets/Alps/a.bvsx", "a");
    user->setGroup("Alps");
    EXPECT_EQ(menuEntries(user->thumbnailLabel->withMenu()->menu),
              QStringList({"Rename", "Replace", "---", "Remove", "---", "Move to group...", "---", "Set as default"}));
    QMenu* groups = user->thumbnailLabel->withMenu()->groupMenu;
    emit groups->aboutToShow();
    EXPECT_EQ(menuEntries(groups), QStringList({"Not grouped", "---", "Alps (off)", "Coast"}));
    EXPECT_EQ(groups->property("popup").toString(), "true");
    // A choice goes out to the window as "<id>\u00CD<group>".
    QSignalSpy move(user, &presetItem::moveToUserGroup);
    groups->actions().at(3)->trigger();
    ASSERT_EQ(move.size(), 1);
    EXPECT_EQ(move.at(0).at(0).toString(), QString("4") + QChar(0x00CD) + "Coast");

    // The default choices name the file and tell the library.
    QSignalSpy regenerate(user, &presetItem::defaultRegenerateNeeded);
    user->thumbnailLabel->withMenu()->defaultAction->trigger();
    EXPECT_EQ(options->misc.defaultToneMappingSettings, "/u/presets/Alps/a.bvsx");
    def->thumbnailLabel->withMenu()->defaultAction->trigger();
    EXPECT_TRUE(options->misc.defaultToneMappingSettings.endsWith("/default.bvsx"));
    EXPECT_NE(options->misc.defaultToneMappingSettings, "/b/default.bvsx");
    ASSERT_EQ(regenerate.size(), 1);
    EXPECT_EQ(regenerate.at(0).at(0).toInt(), 4);
}

// The kinds' captions and the thumbnails' background come from one sheet on
// the grid, none on the items: italic with the user icon for user presets,
// bold for the special ones, plain for the other built-in ones.
TEST_F(PresetItemTest, CaptionsOfTheKinds)
{
    presetItem* user = make(4, false, "/u/presets/a.bvsx", "a");
    presetItem* neutral = make(32771, true, "/b/None.bvsx", "neutral");
    presetItem* plain = make(32772, true, "/b/x.bvsx", "x");
    presetItem* def = make(presetDefaultId, true, "/b/default.bvsx", "default");
    host->ensurePolished();
    for (presetItem* item : {user, neutral, plain, def}) {
        EXPECT_TRUE(item->styleSheet().isEmpty());
        EXPECT_TRUE(item->caption->styleSheet().isEmpty());
        EXPECT_TRUE(item->thumbnailLabel->styleSheet().isEmpty());
    }
    struct {
        presetItem* item;
        bool italic;
        bool bold;
    } kinds[] = {{user, true, false}, {neutral, false, true}, {plain, false, false}, {def, false, true}};
    for (const auto& k : kinds) {
        const QFontInfo font(k.item->caption->font());
        EXPECT_EQ(font.italic(), k.italic) << k.item->caption->text().toStdString();
        EXPECT_EQ(font.bold(), k.bold) << k.item->caption->text().toStdString();
        if (k.bold) {
            EXPECT_EQ(font.pixelSize(), 14);
        }
    }
    ASSERT_NE(user->icon, nullptr);
    EXPECT_EQ(user->icon->parentWidget(), user->caption);
    EXPECT_EQ(user->icon->width(), QFontInfo(user->caption->font()).pixelSize());
    EXPECT_EQ(user->icon->pos(), QPoint(0, (user->caption->height() - user->icon->height()) / 2));
    EXPECT_EQ(neutral->icon, nullptr);
    EXPECT_EQ(plain->icon, nullptr);
    EXPECT_EQ(user->caption->cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(plain->caption->cursor().shape(), Qt::PointingHandCursor);

    // The caption is as high as the editor that replaces it.
    QLineEdit editor(host.get());
    EXPECT_EQ(user->caption->height(), editor.sizeHint().height());

    // A thumbnail not rendered yet shows the dark background.
    plain->setFixedWidth(200);
    plain->setThumbnail(nullptr, presetPlaceholderWidth, presetPlaceholderHeight);
    const QImage shot = plain->thumbnailLabel->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor("#383838"));
}

// A name is drawn, not shown by an editor (none exists before a rename):
// in the middle of its caption, a name too long for it cut short inside
// it, and only a user preset's name lit under the mouse.
TEST_F(PresetItemTest, NamesAreDrawnInTheirCaptions)
{
    host->show();
    presetItem* user = make(4, false, "/u/presets/dawn.bvsx", "Alpine dawn");
    presetItem* plain = make(32772, true, "/b/dawn.bvsx", "Alpine dawn");
    presetItem* longName = make(32773, true, "/b/long.bvsx", QString(40, 'W'));
    for (presetItem* item : {user, plain, longName}) {
        item->setFixedWidth(200);
        item->setThumbnail(nullptr, presetPlaceholderWidth, presetPlaceholderHeight);
        item->show();
        EXPECT_TRUE(item->findChildren<QLineEdit*>().isEmpty());
    }
    // The first and last columns where the caption's picture differs from
    // its top left corner.
    const auto ink = [](QWidget* caption) {
        const QImage shot = caption->grab().toImage();
        const QColor ground = shot.pixelColor(0, 0);
        int left = shot.width(), right = -1;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) > 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return std::make_pair(left, right);
    };
    const auto [left, right] = ink(plain->caption);
    ASSERT_LT(left, right);
    EXPECT_LE(std::abs((left + right) / 2 - plain->caption->width() / 2), 2);
    const auto [longLeft, longRight] = ink(longName->caption);
    EXPECT_GE(longLeft, 2);
    EXPECT_LT(longRight, longName->caption->width() - 2);
    EXPECT_GT(longRight - longLeft, longName->caption->width() / 2);

    const QColor lit("#4a4a4a");
    for (presetItem* item : {user, plain}) {
        item->caption->setAttribute(Qt::WA_UnderMouse, true);
        const QImage shot = item->caption->grab().toImage();
        EXPECT_EQ(shot.pixelColor(shot.width() - 1, shot.height() / 2) == lit, item == user)
            << item->caption->text().toStdString();
        item->caption->setAttribute(Qt::WA_UnderMouse, false);
        EXPECT_NE(item->caption->grab().toImage().pixelColor(shot.width() - 1, shot.height() / 2), lit);
    }
}

TEST_F(PresetItemTest, RenameEditor)
{
    host->show();
    presetItem* item = make(4, false, "/u/presets/a.bvsx", "a");
    item->setFixedWidth(200);
    QImage wide(200, 100, QImage::Format_RGB32);
    item->setThumbnail(&wide, 0, 0);
    item->show();
    QSignalSpy renamed(item, &presetItem::itemRenamed);
    // Made at the first rename, below the caption and as wide.
    EXPECT_EQ(item->nameEditor, nullptr);
    item->enterRenameMode();
    ASSERT_NE(item->nameEditor, nullptr);
    EXPECT_EQ(item->layout()->indexOf(item->nameEditor), item->layout()->indexOf(item->caption) + 1);
    EXPECT_EQ(item->nameEditor->width(), item->caption->width());
    EXPECT_TRUE(item->caption->isHidden());
    EXPECT_FALSE(item->nameEditor->isHidden());
    EXPECT_EQ(item->nameEditor->selectedText(), "a");

    // An emptied name comes back and nothing is asked.
    item->nameEditor->clear();
    QTest::keyClick(item->nameEditor, Qt::Key_Return);
    EXPECT_EQ(renamed.size(), 0);
    EXPECT_FALSE(item->caption->isHidden());
    EXPECT_EQ(item->nameEditor->text(), "a");

    // At most 40 characters; Return hands the name on once.
    item->enterRenameMode();
    item->nameEditor->clear();
    QTest::keyClicks(item->nameEditor, QString(45, 'n'));
    EXPECT_EQ(item->nameEditor->text().size(), 40);
    QTest::keyClick(item->nameEditor, Qt::Key_Return);
    ASSERT_EQ(renamed.size(), 1);
    EXPECT_EQ(renamed.at(0).at(1).toString(), QString(40, 'n'));
    item->nameEditor->clearFocus();
    EXPECT_EQ(renamed.size(), 1);

    // A click on a user preset's caption renames; on a built-in one selects.
    QTest::mouseClick(item->caption, Qt::LeftButton);
    EXPECT_TRUE(item->renaming);
    presetItem* builtIn = make(32770, true, "/b/x.bvsx", "x");
    QSignalSpy selected(builtIn, &presetItem::itemSelected);
    emit builtIn->caption->clicked();
    EXPECT_EQ(selected.size(), 1);

    // setName renames the item without touching files, with or without an editor.
    item->setName("Dusk");
    EXPECT_EQ(item->path, "/u/presets/Dusk.bvsx");
    EXPECT_EQ(item->caption->text(), "Dusk");
    EXPECT_EQ(item->nameEditor->text(), "Dusk");
    presetItem* fresh = make(5, false, "/u/presets/b.bvsx", "b");
    fresh->setName("Dawn");
    EXPECT_EQ(fresh->nameEditor, nullptr);
    EXPECT_EQ(fresh->caption->text(), "Dawn");
    fresh->show();
    fresh->enterRenameMode();
    EXPECT_EQ(fresh->nameEditor->text(), "Dawn");
}

// An item shown while its grid is out of view is shown (not hidden) but
// neither polished nor laid out until the grid comes into view; then it is
// drawn like any other, and hiding and showing it again work as usual.
TEST_F(PresetItemTest, ShownInAGridOutOfView)
{
    QWidget grid(host.get());
    auto* box = new QVBoxLayout(&grid);
    // The grid is polished before its items come, as the window's is.
    QCoreApplication::processEvents();
    ASSERT_TRUE(grid.testAttribute(Qt::WA_WState_Polished));
    presetItem* item = new presetItem(&grid, 4, false, "/u/presets/a.bvsx", "a", true);
    box->addWidget(item);
    item->setFixedWidth(200);
    item->setThumbnail(nullptr, presetPlaceholderWidth, presetPlaceholderHeight);
    item->show();
    // Not even at the next turn of the event loop, when new widgets ask for it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(item->isHidden());
    EXPECT_FALSE(item->isVisible());
    for (QWidget* part : {static_cast<QWidget*>(item), static_cast<QWidget*>(item->thumbnailLabel),
                          static_cast<QWidget*>(item->caption), static_cast<QWidget*>(item->icon)})
        EXPECT_FALSE(part->testAttribute(Qt::WA_WState_Polished)) << part->metaObject()->className();
    item->show();
    item->hide();
    EXPECT_TRUE(item->isHidden());
    item->show();

    host->show();
    EXPECT_TRUE(item->isVisible());
    EXPECT_TRUE(item->caption->isVisible());
    EXPECT_TRUE(item->testAttribute(Qt::WA_WState_Polished));
    EXPECT_TRUE(QFontInfo(item->caption->font()).italic());
    EXPECT_EQ(item->icon->width(), QFontInfo(item->caption->font()).pixelSize());
    EXPECT_GT(item->height(), item->thumbnailLabel->height());
    EXPECT_EQ(item->width(), 200);
    EXPECT_TRUE(item->caption->geometry().top() >= item->thumbnailLabel->geometry().bottom());

    item->hide();
    EXPECT_FALSE(item->isVisible());
    item->show();
    EXPECT_TRUE(item->isVisible());

    // An item made while its grid is in view shows at once.
    presetItem* late = new presetItem(&grid, 5, false, "/u/presets/b.bvsx", "b", true);
    box->addWidget(late);
    late->show();
    EXPECT_TRUE(late->isVisible());
    EXPECT_TRUE(late->testAttribute(Qt::WA_WState_Polished));
}

TEST_F(PresetItemTest, OnlyTheLeftButtonSelects)
{
    host->show();
    presetItem* item = make(4, false, "/u/presets/a.bvsx", "a");
    item->resize(200, 150);
    item->show();
    QSignalSpy selected(item, &presetItem::itemSelected);
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(selected.size(), 1);
    // The menu is made at the first click that wants it.
    EXPECT_EQ(item->thumbnailLabel->menu, nullptr);
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        QTest::mouseClick(item, button, {}, QPoint(5, 5));
        EXPECT_EQ(selected.size(), 1);
        ASSERT_NE(item->thumbnailLabel->menu, nullptr);
        EXPECT_TRUE(item->thumbnailLabel->menu->isVisible());
        item->thumbnailLabel->menu->hide();
    }
}
