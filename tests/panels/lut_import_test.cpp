// "Import 3d LUT files": subfolder names, the buttons they allow, copying
// files in, removing, the dialog's result and opening the library.
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>

#include "panels/lut_fixture.h"

class LutImportTest : public LutTest {
protected:
    void SetUp() override
    {
        LutTest::SetUp();
        build();
        dialog = std::make_unique<lutImport>(nullptr, tool.get());
    }
    void TearDown() override
    {
        dialog.reset();
        LutTest::TearDown();
    }

    // Only the edit text changes, so each call depends on the dialog reacting to that change by
    // re-checking the name, its buttons and the file list.
    void type(const QString& text) { dialog->subfolderBox->setEditText(text); }

    // Create, subfolder Remove, Add, file Remove, file list.
    QString enabled() const
    {
        QString s;
        // Gives five characters in the order named above, for example "01101" for an existing
        // subfolder: subfolder Remove, Add and the list on, Create and file Remove off.
        for (QWidget* w : std::initializer_list<QWidget*>{dialog->createButton, dialog->removeSubButton,
                                                         dialog->addButton, dialog->removeFilesButton,
                                                         dialog->fileList})
            s += w->isEnabled() ? '1' : '0';
        return s;
    }
    // Returns the entries in the list's own order, so each expected list spells out the dialog's
    // order, for example B.CUBE ahead of a.cube.
    QStringList listed() const
    {
        QStringList out;
        for (int i = 0; i < dialog->fileList->count(); ++i)
            out << dialog->fileList->item(i)->text();
        return out;
    }

    std::unique_ptr<lutImport> dialog;
};

TEST_F(LutImportTest, NamesDecideTheActions)
{
    put("LUTs/a.cube", lutfiles::identity(9));
    put("LUTs/B.CUBE", lutfiles::identity(9));
    put("LUTs/notes.txt", "x");
    put("top.cube", lutfiles::identity(9));
    dialog->show();
    // The box offers "." first and then the one subfolder. The unnumbered entry at the library's
    // root shows up only under ".".
    const QStringList boxItems = {".", "LUTs"};
    ASSERT_EQ(dialog->subfolderBox->count(), 2);
    EXPECT_EQ(dialog->subfolderBox->itemText(1), boxItems.at(1));

    struct nameCase_t {
        QString name;
        QString enabled;
        QStringList files;
    };
    // A valid new name enables only Create. An existing one enables everything except file Remove.
    // A name of 48 characters is accepted and one of 49 is refused. An empty name, a leading dot,
    // '/', ':' and '\' all switch everything off and empty the list.
    const nameCase_t cases[] = {
        {"LUTs", "01101", {"B.CUBE", "a.cube"}},
        {"Fresh", "10000", {}},
        {QString(48, 'n'), "10000", {}},
        {"", "00000", {}},
        {".hidden", "00000", {}},
        {"a/b", "00000", {}},
        {"a:b", "00000", {}},
        {"a\\b", "00000", {}},
        {QString(49, 'n'), "00000", {}},
    };
    for (const nameCase_t& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        type("LUTs"); // a filled list first, so an invalid name must empty it
        type(c.name);
        EXPECT_EQ(enabled(), c.enabled);
        EXPECT_EQ(listed(), c.files);
    }

    // "." is the library itself: never removable, typed or chosen.
    dialog->subfolderBox->setCurrentIndex(0);
    // Choosing "." lists the root's top.cube and allows adding files there, but it never offers
    // Create or subfolder Remove.
    EXPECT_EQ(enabled(), "00101");
    EXPECT_EQ(listed(), QStringList({"top.cube"}));
    dialog->subfolderBox->setCurrentIndex(1);
    // Typing "." gives the same result as choosing it from the box.
    type(".");
    EXPECT_EQ(enabled(), "00101");
    // Calls the slot directly, past the disabled button, to show that the library's root is still
    // left in place and nothing is marked as changed.
    dialog->deleteSubSlot();
    EXPECT_TRUE(QFileInfo(library + "/top.cube").isFile());
    EXPECT_FALSE(dialog->filesChanged);

    // Selecting files enables their Remove.
    type("LUTs");
    dialog->fileList->item(0)->setSelected(true);
    EXPECT_EQ(enabled(), "01111");
}

TEST_F(LutImportTest, CreatingAddingAndRemovingTellTheBrowserToRescan)
{
    // The source lies outside the library, so Add has to copy it in.
    const QString outside = user.path() + "/elsewhere/look.cube";
    ASSERT_TRUE(testutil::writeFile(outside, lutfiles::warm(9)));
    dialog->show();
    type("Looks");
    dialog->createButton->click();
    EXPECT_TRUE(QFileInfo(library + "/Looks").isDir());
    EXPECT_EQ(dialog->subfolderBox->currentText(), "Looks");
    EXPECT_EQ(enabled(), "01101");

    // The same file twice: the second copy fails and the first stays.
    chosen = {{outside}, {outside}};
    dialog->addButton->click();
    EXPECT_EQ(listed(), QStringList({"look.cube"}));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Import 3d LUT files");
    EXPECT_EQ(requests[0].filter, "3d LUT cube files (*.cube)");
    // Overwriting the source lets the check below tell that the library's copy was not replaced.
    ASSERT_TRUE(testutil::writeFile(outside, "changed"));
    expectBoxes();
    dialog->addButton->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, styledMessageBox::Error);
    EXPECT_EQ(shown[0].text, QString("Could not copy file %1 to %2.<br><br>File exists")
                                 .arg(outside, library + "/Looks/look.cube"));
    EXPECT_EQ(testutil::readFile(library + "/Looks/look.cube"), lutfiles::warm(9));

    // No to a deletion changes nothing; Yes deletes.
    dialog->filesChanged = false;
    shown.clear();
    // Every box is answered No, so the file removal and the subfolder removal below are both asked
    // about and both declined, which gives two boxes.
    expectBoxes(styledMessageBox::No);
    dialog->fileList->item(0)->setSelected(true);
    dialog->removeFilesButton->click();
    dialog->removeSubButton->click();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_TRUE(QFileInfo(library + "/Looks/look.cube").isFile());
    EXPECT_FALSE(dialog->filesChanged);
    expectBoxes(styledMessageBox::Yes);
    dialog->removeFilesButton->click();
    EXPECT_FALSE(QFileInfo(library + "/Looks/look.cube").exists());
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_TRUE(dialog->filesChanged);
    // With its only file gone, the subfolder is removed, leaving "." as the box's single entry.
    dialog->removeSubButton->click();
    EXPECT_FALSE(QFileInfo(library + "/Looks").exists());
    EXPECT_TRUE(QFileInfo(library).isDir());
    EXPECT_EQ(dialog->subfolderBox->count(), 1);

    dialog->closeButton->click();
    // Any change made during the session makes closing count as acceptance.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    // A fresh show starts unchanged; closing at once rejects.
    dialog->show();
    EXPECT_FALSE(dialog->filesChanged);
    dialog->closeButton->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(LutImportTest, ShowingTheLibraryCreatesAndOpensIt)
{
    QList<QUrl> opened;
    bool allow = true;
    // Records each URL and returns allow, which decides whether opening counts as a success.
    lutImport::setUrlOpenerForTests([&](const QUrl& url) {
        opened.append(url);
        return allow;
    });
    dialog->show();
    EXPECT_EQ(dialog->showButton->text(), "Show imported files in the file manager");
    // The library does not exist yet; the click has to create it before opening it.
    ASSERT_FALSE(QFileInfo(library).exists());
    dialog->showButton->click();
    EXPECT_TRUE(QFileInfo(library).isDir());
    EXPECT_EQ(opened, QList<QUrl>({QUrl::fromLocalFile(library)}));

    // A failed open shows one box naming the library path, with the text about access rights.
    allow = false;
    expectBoxes();
    dialog->showButton->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              "Unable to access: '" + library + "'.<br><br>Brivalo may not have the rights to access the folder. You "
              "should either grant the rights in your Operating System's security settings or change the location of "
              "the User Folder in the Brivalo's Options.");
}
