// The task column: plain, Shift and Ctrl selection, selectAll, and which
// drags it accepts.
#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "common/options_fixture.h"

namespace {

// Builds eight task items with ids 1 to 8, so the item at index i has id i + 1. Thumbnails are
// switched off in the global options before any item is made.
class listContainerTest : public globalOptionsTest {
protected:
    void SetUp() override
    {
        globalOptionsTest::SetUp();
        options->batch.generateThumbnails = false;
        list = std::make_unique<listContainer>(true);
        for (int id = 1; id <= 8; id++) {
            auto* item = new batchTaskItem(nullptr, id, {batchTaskItemCore_t{QString("/p/%1.jpg").arg(id)}}, "",
                                           QString("T%1").arg(id), 0, 60);
            list->addItem(item);
        }
        list->resize(700, 800);
        // lastClickedIndex is static, so it outlives a test. It is reset to 0 so that Shift ranges
        // in each test start from a known anchor.
        listContainer::lastClickedIndex = 0;
    }
    // The identifiers of the selected items.
    QList<int> selected() const
    {
        QList<int> ids;
        // The expectations compare against ascending lists, so they also check that selectedItems
        // returns items in list order.
        for (QWidget* w : list->selectedItems())
            ids.append(static_cast<batchTaskItem*>(w)->id);
        return ids;
    }
    std::unique_ptr<listContainer> list;
};

// Inclusive on both ends: range(3, 6) gives {3, 4, 5, 6}.
QList<int> range(int a, int b)
{
    QList<int> ids;
    for (int i = a; i <= b; i++)
        ids.append(i);
    return ids;
}

} // namespace

TEST_F(listContainerTest, ClicksSelectPlainRangesAndToggles)
{
    // Each of the three clicks below emits selectionChanged once, so the spy counts 3.
    QSignalSpy changed(list.get(), &listContainer::selectionChanged);
    list->selectItem(3, Qt::NoModifier);
    list->selectItem(6, Qt::ShiftModifier);
    EXPECT_EQ(selected(), range(3, 6));
    // The anchor is still id 3 after the first Shift click. Shift on id 1 therefore selects
    // backwards from index 2 to index 0, which joins the earlier run into 1..6 rather than
    // starting from id 6.
    list->selectItem(1, Qt::ShiftModifier);
    EXPECT_EQ(selected(), range(1, 6));
    EXPECT_EQ(changed.count(), 3);

    // Ctrl on a selected item deselects it and moves the anchor to the first item.
    list->selectItem(5, Qt::ControlModifier);
    EXPECT_EQ(selected(), (QList<int>{1, 2, 3, 4, 6}));
    // lastClickedIndex holds an index, not an id: Ctrl on an unselected id 8 stores 7.
    EXPECT_EQ(listContainer::lastClickedIndex, 0);
    list->selectItem(8, Qt::ControlModifier);
    EXPECT_EQ(listContainer::lastClickedIndex, 7);

    // Shift together with Ctrl is a plain click.
    list->selectItem(2, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(selected(), QList<int>{2});

    // An unknown identifier: a plain click deselects all, a range anchors at 0.
    list->selectItem(99, Qt::NoModifier);
    EXPECT_TRUE(selected().isEmpty());
    list->selectItem(4, Qt::NoModifier);
    list->selectItem(99, Qt::ShiftModifier);
    // The plain click on id 4 left the anchor at index 3. The unknown id counts as index 0, so the
    // range covers indexes 0..3, which are ids 1..4.
    EXPECT_EQ(selected(), range(1, 4));

    // Without multi-selection every click is plain.
    list->multiSelection = false;
    list->selectItem(7, Qt::ShiftModifier);
    EXPECT_EQ(selected(), QList<int>{7});
}

TEST_F(listContainerTest, RangeAnchoredPastTheEndStaysInTheList)
{
    // Selecting id 8 sets the anchor to index 7. Removing the last four items leaves indexes 0..3,
    // so the anchor now points past the end.
    list->selectItem(8, Qt::NoModifier);
    for (int i = 0; i < 4; i++) {
        QWidget* last = list->items().last();
        list->takeItem(last);
        delete last;
    }
    EXPECT_EQ(listContainer::lastClickedIndex, 7);
    // The range runs from index 1 up to the anchor, cut at the last remaining index 3, which gives
    // ids 2..4.
    list->selectItem(2, Qt::ShiftModifier);
    EXPECT_EQ(selected(), range(2, 4));
}

TEST_F(listContainerTest, RealClicksReadTheModifiersAndMarkTheItems)
{
    QList<QWidget*> items = list->items();
    list->show();
    // Clicks land at (5, 5) inside the widget. items[2] is id 3, so this pair selects 3..6 as in
    // the direct-call test.
    QTest::mouseClick(items[2], Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(items[5], Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 5));
    EXPECT_EQ(selected(), range(3, 6));
    QTest::mouseClick(items[3], Qt::LeftButton, Qt::ControlModifier, QPoint(5, 5));
    EXPECT_EQ(selected(), (QList<int>{3, 5, 6}));
    // A selected item draws its stripe; a deselected one keeps the property false.
    EXPECT_TRUE(items[2]->styleSheet().contains("#28b253"));
    EXPECT_FALSE(items[3]->property("imageItemSelected").toBool());
    // A right click selects nothing.
    QTest::mouseClick(items[0], Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(selected(), (QList<int>{3, 5, 6}));
    // The right click opened the item's context menu. It is closed so it does not stay open after
    // the test.
    static_cast<batchTaskItem*>(items[0])->contextMenu->close();
}

TEST_F(listContainerTest, SelectAllFromAnIdentifier)
{
    list->selectItem(1, Qt::NoModifier);
    // selectAll with an id selects from that id to the end, 5..8. Without an argument it selects
    // every item.
    list->selectAll(5);
    EXPECT_EQ(selected(), range(5, 8));
    list->selectAll();
    EXPECT_EQ(selected(), range(1, 8));
}

TEST_F(listContainerTest, InsertAndTakeKeepTheOrderAboveTheStretch)
{
    auto* item = new batchTaskItem(nullptr, 42, {batchTaskItemCore_t{"/p/x.jpg"}}, "", "X", 0, 60);
    list->insertItem(1, item);
    EXPECT_EQ(list->items().at(1), item);
    EXPECT_EQ(list->itemsLayout->indexOf(item), 1);
    // The layout holds the items followed by a trailing stretch, so its count is always the number
    // of items plus one. Inserting at 1 therefore lands above the stretch.
    EXPECT_EQ(list->itemsLayout->count(), 10); // nine items and the stretch
    list->takeItem(item);
    EXPECT_EQ(list->items().size(), 8);
    EXPECT_EQ(list->itemsLayout->indexOf(item), -1);
    // takeItem only detaches the item, so the test still owns it and deletes it.
    delete item;
}

TEST_F(listContainerTest, DragsOfOneFolderOrOfFilesOnly)
{
    QTemporaryDir dir;
    const QString a = dir.path() + "/a.jpg", b = dir.path() + "/b.jpg", c = dir.path() + "/c.jpg";
    for (const QString& path : {a, b, c}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto drag = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The event starts unaccepted, so the result reflects only what the list's own handling
        // decides.
        enter.setAccepted(false);
        QCoreApplication::sendEvent(list.get(), &enter);
        return enter.isAccepted();
    };
    // One folder alone is accepted, and so are several existing files. A folder mixed with files
    // is rejected in either order, as are a missing file, a non-local URL and an empty list.
    const struct {
        QList<QUrl> urls;
        bool accepted;
    } cases[] = {
        {{QUrl::fromLocalFile(dir.path())}, true},
        {{QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(a)}, false},
        {{QUrl::fromLocalFile(a), QUrl::fromLocalFile(dir.path())}, false},
        {{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)}, true},
        {{QUrl::fromLocalFile(dir.path() + "/missing.jpg")}, false},
        {{QUrl("https://example.com/a.jpg")}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drag(c.urls), c.accepted) << (c.urls.isEmpty() ? "none" : qPrintable(c.urls.first().toString()));

    QSignalSpy dropped(list.get(), &listContainer::dropped);
    QMimeData data;
    // The dropped signal carries the paths in the order they were dropped (c, a, b), not sorted.
    data.setUrls({QUrl::fromLocalFile(c), QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.get(), &drop);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.first().first().toStringList(), (QStringList{c, a, b}));

    QMimeData text;
    text.setText("no urls");
    QDropEvent none(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // A drop without URLs emits nothing, so the count stays at 1.
    QCoreApplication::sendEvent(list.get(), &none);
    EXPECT_EQ(dropped.count(), 1);
}
