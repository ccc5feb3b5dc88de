// The writers of the program's own smaller files and folders: the .bvmx mask
// file, the display profile copy, ICC profile files and mask undo dumps, the
// logo copy of the program options, LUT imports, preset renames and moves,
// group folders and the folders the program makes. Each works in a folder
// reached through a link "presets" in a sticky, world-writable folder:
// another user's link is refused with its reason and nothing changes where
// it points; the user's own link is followed; the link switched while the
// step runs changes nothing (all of it lands where the path first led); a
// link of the user's own at the very name is followed by a writer that
// replaces a file and kept by one that takes only a free name. The removals
// (LUT files and subfolders, presets, preset groups, old sessions and the
// removers themselves) go by the same rule, and a link at the very name, or
// inside a folder removed with its content, goes itself: what it names stays.
#include "mainwindow/window_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <cstring>

#include <lcms2.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "app/filecopy.h"
#include "app/paths.h"
#include "app/textutil.h"
#include "common/test_util.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/rawbuffer.h"
#include "core/tonemap/tmsettings.h"
#include "hdr/ghostmaskfile.h"
#include "mainwindow/docks.h"
#include "mainwindow/options/programoptions.h"
#include "panels/lutimport.h"
#include "panels/lutlibrary.h"
#include "presets/ui/presetitem.h"
#include "presets/ui/setupusergroups.h"
#include "widgets/pathedit.h"

using testutil::readFile;
using testutil::writeFile;

namespace {

const QString notFollowed = "Permission denied: a link another user made in a shared folder is not followed";
const uid_t otherUser = 4321, sharedFolderOwner = 4322;

// Every entry below root (links not followed): its path, and a file's
// content, "<folder>" or "-> <link target>".
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> out;
    QFileInfo top(root);
    if (top.isSymLink()) {
        out[""] = "-> " + QFile::encodeName(top.symLinkTarget());
        return out;
    }
    else if (top.isFile())
        out[""] = readFile(root);
    else if (top.isDir())
        out[""] = "<folder>";
    else
        return out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = path.mid(root.size() + 1);
        QByteArray link(4096, '\0');
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), link.data(), size_t(link.size()));
        if (n >= 0)
            out[name] = "-> " + link.left(int(n));
        else if (it.fileInfo().isDir())
            out[name] = "<folder>";
        else
            out[name] = readFile(path);
    }
    return out;
}

class groupsHost_t : public presetGroupsHost {
public:
    QString folder;
    QStringList groups;
    QString presetsFolder() override { return folder; }
    QStringList presetGroups() override { return groups; }
    void presetFileMoved(const QString&, const QString&, const QString&) override {}
    void presetGroupRenamed(const QString&, const QString&) override {}
};

class OwnWritersTest;

enum class atName { replaced, kept };

struct writerRow_t {
    const char* what;
    // The file or folder the step makes or replaces, relative to its folder.
    const char* made;
    // What a link of the user's own at that name gets.
    atName link;
    // Files the step works on, put in its folder; "" for none. A replacing
    // writer's target holds "old" before.
    std::function<void(OwnWritersTest*, const QString& folder)> prepare;
    // Runs the step on folder (named "presets"): what it told the user, ""
    // when it succeeded.
    std::function<QString(OwnWritersTest*, const QString& folder)> run;
    // The switch of a link is looked for while the folders are walked.
    bool switchOnWalk = false;
    // What the step tells when the link switched between its steps ("" when
    // it has one).
    const char* toldAfterSwitch = "";
};

class OwnWritersTest : public MainWindowTest {
protected:
    // The writers, each as one step of the program.
    static const std::vector<writerRow_t>& writerRows();

    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(QDir(base.path()).mkdir("built-in"));
        setBuiltInPresetsFolderForTests(base.path() + "/built-in");
        tmSettings_t s;
        setNeutralTmSettings(&s);
        ASSERT_TRUE(mainWindow::saveSettings(base.path() + "/built-in/default.bvsx", &s));
        ASSERT_TRUE(mainWindow::saveSettings(base.path() + "/built-in/none.bvsx", &s));
        options->misc.defaultToneMappingSettings = base.path() + "/built-in/default.bvsx";
        programOptions::setDiskSpaceForTests([](const QString&) { return programOptions::diskSpace_t{4096, 8192}; });
        setTemporaryMadeHookForTests([this](const QString&) { switchNow(); });
        setFoldersHeldHookForTests([this]() { switchNow(); });
        setWalkHookForTests([this](const QString& name) {
            if (switchOnWalk && name == "first")
                switchNow();
        });

        // Sources the copies read, and what the writers are given.
        QImage logo(6, 4, QImage::Format_ARGB32);
        logo.fill(qRgba(10, 200, 30, 128));
        ASSERT_TRUE(QDir().mkpath(base.path() + "/src"));
        ASSERT_TRUE(logo.save(base.path() + "/src/logo.png"));
        ASSERT_TRUE(writeFile(base.path() + "/src/look.cube", "TITLE \"look\"\nLUT_3D_SIZE 9\n"));
        srgb = cmsCreate_sRGBProfile();
        cmsUInt32Number size = 0;
        ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &size));
        profileBytes.resize(int(size));
        ASSERT_TRUE(cmsSaveProfileToMem(srgb, profileBytes.data(), &size));
        ASSERT_TRUE(allocPyramid(&undoMask, 16, 8, 1, pyramidTypeU8, 1));
        for (int i = 0; i < 16 * 8; ++i)
            static_cast<uint8_t*>(undoMask.levels[0].data)[i] = uint8_t(i * 7);
    }

    void TearDown() override
    {
        setTemporaryMadeHookForTests({});
        setFoldersHeldHookForTests({});
        setWalkHookForTests({});
        window.reset();
        freePyramid(&undoMask);
        cmsCloseProfile(srgb);
        programOptions::setDiskSpaceForTests({});
        setBuiltInPresetsFolderForTests(QString());
        MainWindowTest::TearDown();
    }

    // The step is about to run: boxes and reasons from now on are its own,
    // and a switch that is asked for waits for the step's folders.
    void arm()
    {
        boxes.clear();
        clearSaveFailure();
        armed = switchWanted;
    }

    void switchNow()
    {
        if (!armed)
            return;
        armed = false;
        const QByteArray link = QFile::encodeName(base.path() + "/shared/presets");
        ASSERT_EQ(::unlink(link.constData()), 0);
        ASSERT_EQ(::symlink("../second", link.constData()), 0);
        switched = true;
    }

    // What the step told the user: the last box, else the reason it noted.
    QString outcome(bool ok) const
    {
        if (!boxes.empty())
            return boxes.back().text;
        return ok ? QString() : saveFailureReason();
    }

    // A window over the user folder holding folder (named "presets").
    mainWindow* windowOver(const QString& folder)
    {
        window.reset();
        options->userFolder = QFileInfo(folder).path();
        mainWindow* w = makeWindow();
        w->leftTabs->setEnabled(true);
        return w;
    }

    presetItem* item(const QString& caption) const
    {
        for (presetItem* i : window->presetItems) {
            if (i->caption->text() == caption)
                return i;
        }
        return nullptr;
    }

    // A window of its own, its user folder apart from the folders under test.
    mainWindow* anyWindow()
    {
        if (!window) {
            options->userFolder = base.path() + "/user";
            makeWindow();
        }
        return window.get();
    }

    processingProject* maskProject()
    {
        anyWindow();
        processingProject* p = window->project;
        p->previewWidth = 5;
        p->previewHeight = 3;
        freePyramid(&p->ghostMask);
        EXPECT_TRUE(allocPyramid(&p->ghostMask, 5, 3, 1, pyramidTypeU8, 1));
        std::memset(p->ghostMask.levels[0].data, 1, 15);
        p->photos.clear();
        imageInfo_t photo;
        photo.id = 0;
        photo.path = "/photos/a.jpg";
        p->photos.append(photo);
        return p;
    }

    static void writePreset(const QString& path)
    {
        tmSettings_t s;
        setNeutralTmSettings(&s);
        s.compression = 0.7;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(mainWindow::saveSettings(path, &s));
    }

    QTemporaryDir base;
    cmsHPROFILE srgb = nullptr;
    QByteArray profileBytes;
    pyramid_t undoMask;
    groupsHost_t host;
    bool switchWanted = false, armed = false, switched = false, switchOnWalk = false;
};

const std::vector<writerRow_t>& OwnWritersTest::writerRows()
{
    static const std::vector<writerRow_t> rows = {
        {"mask file (.bvmx)", "m.bvmx", atName::replaced, {},
         [](OwnWritersTest* t, const QString& folder) {
             processingProject* p = t->maskProject();
             t->arm();
             return t->outcome(writeGhostMaskFile(p, folder + "/m.bvmx") == ghostMaskFileResult::ok);
         }},
        {"display profile copy", "display-profile.icc", atName::replaced, {},
         [](OwnWritersTest* t, const QString& folder) {
             t->arm();
             const QString path = folder + "/display-profile.icc";
             return t->outcome(keepDisplayProfileCopy(t->profileBytes, path) == path);
         }},
        {"ICC profile file", "p.icc", atName::replaced, {},
         [](OwnWritersTest* t, const QString& folder) {
             t->arm();
             return t->outcome(saveIccProfileToFile(t->srgb, folder + "/p.icc"));
         }},
        {"mask undo dump", "undo.raw", atName::replaced, {},
         [](OwnWritersTest* t, const QString& folder) {
             t->arm();
             return t->outcome(dumpRawData_b1(&t->undoMask, folder + "/undo.raw"));
         }},
        {"logo copy of the program options", "logo.png", atName::replaced, {},
         [](OwnWritersTest* t, const QString& folder) {
             t->anyWindow();
             t->options->userFolder = folder;
             t->answers[QString()] = styledMessageBox::Yes;
             bool ran = false;
             t->whenModal([&](QWidget* modal) {
                 auto* d = static_cast<programOptions*>(modal);
                 d->logoPath->lineEdit->setText(t->base.path() + "/src/logo.png");
                 t->arm();
                 d->okButton->click();
                 ran = true;
             });
             t->window->showProgramOptions(-1);
             t->answers.clear();
             EXPECT_TRUE(ran);
             for (const shownBox_t& b : t->boxes) {
                 if (b.text.startsWith("Copying failed."))
                     return b.text;
             }
             return QString();
         }},
        {"LUT import", "look.cube", atName::kept, {},
         [](OwnWritersTest* t, const QString& folder) {
             t->arm();
             return t->outcome(copyFileSafely(t->base.path() + "/src/look.cube", folder + "/look.cube"));
         }},
        {"preset rename", "new.bvsx", atName::kept,
         [](OwnWritersTest*, const QString& folder) { OwnWritersTest::writePreset(folder + "/old.bvsx"); },
         [](OwnWritersTest* t, const QString& folder) {
             t->windowOver(folder);
             presetItem* old = t->item("old");
             EXPECT_NE(old, nullptr);
             if (!old)
                 return QString("no item");
             t->arm();
             t->window->presetItemRename(old->id, "new");
             return t->outcome(true);
         }},
        {"preset moved to a group", "grp/p.bvsx", atName::kept,
         [](OwnWritersTest*, const QString& folder) {
             OwnWritersTest::writePreset(folder + "/p.bvsx");
             ASSERT_TRUE(QDir().mkpath(folder + "/grp"));
         },
         [](OwnWritersTest* t, const QString& folder) {
             t->windowOver(folder);
             presetItem* p = t->item("p");
             EXPECT_NE(p, nullptr);
             if (!p)
                 return QString("no item");
             t->arm();
             t->window->moveToUserGroup(QString::number(p->id) + QChar(0x00CD) + "grp");
             return t->outcome(true);
         }},
        {"new group folder", "grp", atName::kept, {},
         [](OwnWritersTest* t, const QString& folder) {
             t->host.folder = folder;
             t->host.groups.clear();
             setupUserGroups d(nullptr, &t->host);
             d.nameEdit->setText("grp");
             t->arm();
             d.createButton->click();
             return t->outcome(true);
         }},
        {"renamed group folder", "grp", atName::kept,
         [](OwnWritersTest*, const QString& folder) { OwnWritersTest::writePreset(folder + "/old/x.bvsx"); },
         [](OwnWritersTest* t, const QString& folder) {
             t->host.folder = folder;
             t->host.groups = QStringList{"old"};
             setupUserGroups d(nullptr, &t->host);
             t->arm();
             d.model->findItems("old").first()->setText("grp");
             return t->outcome(true);
         }},
        {"preset moved out of a removed group", "p.bvsx", atName::kept,
         [](OwnWritersTest*, const QString& folder) { OwnWritersTest::writePreset(folder + "/grp/p.bvsx"); },
         [](OwnWritersTest* t, const QString& folder) {
             t->host.folder = folder;
             t->host.groups = QStringList{"grp"};
             setupUserGroups d(nullptr, &t->host);
             d.groupList->selectionModel()->select(d.model->index(0, 0), QItemSelectionModel::ClearAndSelect);
             // "No": the presets move up into the presets folder.
             t->answers[QString()] = styledMessageBox::No;
             t->arm();
             d.removeButton->click();
             t->answers.clear();
             EXPECT_FALSE(t->boxes.empty());
             if (!t->boxes.empty())
                 t->boxes.erase(t->boxes.begin()); // the question
             return t->outcome(!QFileInfo::exists(folder + "/grp/p.bvsx"));
         },
         false,
         // The group folder is removed in a step of its own, walked anew: the
         // other one, not empty, stays with its row.
         "Operation failed.<br><br>Directory not empty"},
        {"folders made with their parents", "new", atName::replaced, {},
         [](OwnWritersTest* t, const QString& folder) {
             t->arm();
             return t->outcome(makeFolders(folder + "/new"));
         },
         true},
        {"one folder made", "new", atName::kept, {},
         [](OwnWritersTest* t, const QString& folder) {
             t->arm();
             return t->outcome(makeDir(folder + "/new"));
         }},
    };
    return rows;
}

// The folders of one case: "shared" (sticky, world-writable) with the link
// "presets" to "first"; "second", where a switched link points; "mine", where
// a link at the very name points.
struct caseFolders_t {
    QString base, shared, first, second, mine;
    explicit caseFolders_t(const QString& b)
        : base(b), shared(b + "/shared"), first(b + "/first"), second(b + "/second"), mine(b + "/mine")
    {
    }

    // The four folders made anew, "shared" sticky and world-writable (owned
    // by its own user when the suite can give it one).
    void makeFresh() const
    {
        for (const QString& f : {shared, first, second, mine}) {
            QDir(f).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(f));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), sharedFolderOwner, sharedFolderOwner), 0);
        }
    }

    // "presets" in "shared", a link to "first" owned by linkOwner (-1: the user).
    void plantLink(uid_t linkOwner) const
    {
        const QByteArray link = QFile::encodeName(shared + "/presets");
        ASSERT_EQ(::symlink("../first", link.constData()), 0);
        if (linkOwner != uid_t(-1)) {
            ASSERT_EQ(::lchown(link.constData(), linkOwner, linkOwner), 0);
        }
    }
};

class OwnWritersTable : public OwnWritersTest {
protected:
    // Sets up one row's folders; linkOwner owns "presets" (-1: the user).
    void lay(const writerRow_t& row, uid_t linkOwner, bool linkAtName)
    {
        c.makeFresh();
        for (const QString& f : {c.first, c.second}) {
            if (row.prepare)
                row.prepare(this, f);
            if (row.link == atName::replaced && !QString(row.made).contains('/') && QString(row.made).contains('.')) {
                ASSERT_TRUE(writeFile(f + "/" + row.made, "old"));
            }
        }
        if (linkAtName) {
            const QString at = c.first + "/" + row.made;
            QFile::remove(at);
            ASSERT_EQ(::symlink(QFile::encodeName(c.mine + "/" + QFileInfo(row.made).fileName()).constData(),
                                QFile::encodeName(at).constData()),
                      0);
            if (row.link == atName::replaced && QString(row.made).contains('.')) {
                ASSERT_TRUE(writeFile(c.mine + "/" + row.made, "old"));
            }
        }
        c.plantLink(linkOwner);
        switched = false;
        switchWanted = false;
        switchOnWalk = false;
    }

    // What the step leaves when nothing is in its way.
    QMap<QString, QByteArray> expected(const writerRow_t& row)
    {
        const QString folder = base.path() + "/ref/presets";
        QDir(folder).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(folder));
        if (row.prepare)
            row.prepare(this, folder);
        if (row.link == atName::replaced && QString(row.made).contains('.')) {
            EXPECT_TRUE(writeFile(folder + "/" + row.made, "old"));
        }
        EXPECT_EQ(row.run(this, folder), QString()) << row.what;
        window.reset();
        const QMap<QString, QByteArray> made = snapshot(folder + "/" + row.made);
        EXPECT_FALSE(made.isEmpty()) << row.what;
        EXPECT_NE(made.value(""), "old") << row.what;
        return made;
    }

    caseFolders_t c{base.path()};
};

} // namespace

TEST_F(OwnWritersTable, AnotherUsersLinkInASharedFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user can only be made by root (lchown); the suite runs as root in CI";
    for (const writerRow_t& row : writerRows()) {
        SCOPED_TRACE(row.what);
        lay(row, otherUser, false);
        const QMap<QString, QByteArray> first = snapshot(c.first), second = snapshot(c.second);
        const QString told = row.run(this, c.shared + "/presets");
        window.reset();
        EXPECT_TRUE(told.contains(notFollowed)) << told.toStdString();
        EXPECT_EQ(snapshot(c.first), first);
        EXPECT_EQ(snapshot(c.second), second);
        EXPECT_TRUE(QFileInfo(c.shared + "/presets").isSymLink());
    }
}

TEST_F(OwnWritersTable, TheUsersOwnLinksAreFollowedAsResultsFollowThem)
{
    for (const writerRow_t& row : writerRows()) {
        SCOPED_TRACE(row.what);
        const QMap<QString, QByteArray> made = expected(row);
        // A folder link of the user's own in the shared folder.
        lay(row, uid_t(-1), false);
        const QMap<QString, QByteArray> second = snapshot(c.second);
        EXPECT_EQ(row.run(this, c.shared + "/presets"), QString());
        window.reset();
        EXPECT_EQ(snapshot(c.first + "/" + row.made), made);
        EXPECT_EQ(snapshot(c.second), second);

        // A link of the user's own at the very name: a writer that replaces
        // writes the file it names and the link stays; one that takes only
        // a free name keeps it and fails.
        lay(row, uid_t(-1), true);
        const QMap<QString, QByteArray> mine = snapshot(c.mine);
        const QString at = c.first + "/" + row.made;
        const QByteArray link = snapshot(at).value("");
        const QString told = row.run(this, c.shared + "/presets");
        window.reset();
        EXPECT_EQ(snapshot(at).value(""), link);
        if (row.link == atName::replaced) {
            EXPECT_EQ(told, QString());
            EXPECT_EQ(snapshot(c.mine + "/" + QFileInfo(row.made).fileName()), made);
        } else {
            EXPECT_FALSE(told.isEmpty());
            EXPECT_EQ(snapshot(c.mine), mine);
        }
    }
}

TEST_F(OwnWritersTable, ALinkSwitchedDuringTheStepChangesNothing)
{
    for (const writerRow_t& row : writerRows()) {
        SCOPED_TRACE(row.what);
        const QMap<QString, QByteArray> made = expected(row);
        lay(row, uid_t(-1), false);
        const QMap<QString, QByteArray> second = snapshot(c.second);
        switchWanted = true;
        switchOnWalk = row.switchOnWalk;
        const QString told = row.run(this, c.shared + "/presets");
        switchWanted = false;
        window.reset();
        EXPECT_TRUE(switched);
        EXPECT_EQ(told, QString(row.toldAfterSwitch));
        EXPECT_EQ(snapshot(c.first + "/" + row.made), made);
        EXPECT_EQ(snapshot(c.second), second);
    }
}

namespace {

class OwnRemoversTable;

enum class linkAt { removed, kept };

struct removerRow_t {
    const char* what;
    // What the step removes, relative to its folder.
    const char* gone;
    // What a link of the user's own at that name gets: it goes itself, or the
    // step leaves it.
    linkAt link;
    // Puts what the step works on in folder (named "presets").
    std::function<void(OwnRemoversTable*, const QString& folder)> prepare;
    // Runs the step on folder: what it told the user, "" when it succeeded.
    std::function<QString(OwnRemoversTable*, const QString& folder)> run;
    // The step walks its path once (a switch of the link meanwhile leads
    // nowhere else).
    bool oneWalk = true;
};

const char* const sessionName = "~brivalotmp20200101000000_000";

// A folder "tree" with files that are no LUTs, a subfolder and a link out
// of it to outside.
void putTree(const QString& folder, const QString& outside)
{
    ASSERT_TRUE(writeFile(folder + "/tree/a.cube", "TITLE \"a\"\n"));
    ASSERT_TRUE(writeFile(folder + "/tree/notes.txt", "not a LUT"));
    ASSERT_TRUE(writeFile(folder + "/tree/sub/deep.txt", "deep"));
    const QByteArray link = QFile::encodeName(folder + "/tree/sub/out");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), link.constData()), 0);
}

class OwnRemoversTable : public OwnWritersTest {
protected:
    static const std::vector<removerRow_t>& removerRows();

    // The step's question answered Yes, and left out of what it told.
    QString answeredYes(const std::function<void()>& step, bool ok)
    {
        answers[QString()] = styledMessageBox::Yes;
        arm();
        step();
        answers.clear();
        if (!boxes.empty() && boxes.front().type == styledMessageBox::Confirmation)
            boxes.erase(boxes.begin());
        return outcome(ok);
    }

    // "Import 3d LUT files" over the user folder folder, "Looks" chosen;
    // file "" removes the subfolder, else that file.
    QString lutStep(const QString& folder, const QString& file)
    {
        options->userFolder = folder;
        lutImport d(nullptr, nullptr);
        d.show();
        d.subfolderBox->setCurrentIndex(d.subfolderBox->findText("Looks"));
        if (file.isEmpty())
            return answeredYes([&]() { d.removeSubButton->click(); }, true);
        const QList<QListWidgetItem*> items = d.fileList->findItems(file, Qt::MatchExactly);
        EXPECT_EQ(items.size(), 1);
        if (items.size() != 1)
            return QString("no item");
        items.first()->setSelected(true);
        return answeredYes([&]() { d.removeFilesButton->click(); }, true);
    }

    void lay(const removerRow_t& row, uid_t linkOwner)
    {
        c.makeFresh();
        ASSERT_TRUE(writeFile(c.mine + "/kept.txt", "mine"));
        for (const QString& f : {c.first, c.second})
            row.prepare(this, f);
        c.plantLink(linkOwner);
        switched = false;
        switchWanted = false;
        switchOnWalk = false;
    }

    // What the step leaves of before: all of it but what it removes.
    static QMap<QString, QByteArray> without(QMap<QString, QByteArray> before, const QString& gone)
    {
        for (auto it = before.begin(); it != before.end();) {
            if (it.key() == gone || it.key().startsWith(gone + "/"))
                it = before.erase(it);
            else
                ++it;
        }
        return before;
    }

    // The entries of after that were there before (a window may add files of
    // its own).
    static QMap<QString, QByteArray> keptOf(const QMap<QString, QByteArray>& after,
                                           const QMap<QString, QByteArray>& before)
    {
        QMap<QString, QByteArray> kept;
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (after.contains(it.key()))
                kept[it.key()] = after.value(it.key());
        }
        return kept;
    }

    caseFolders_t c{base.path()};
};

const std::vector<removerRow_t>& OwnRemoversTable::removerRows()
{
    static const std::vector<removerRow_t> rows = {
        {"imported LUT file", "3dLUT-imports/Looks/a.cube", linkAt::removed,
         [](OwnRemoversTable*, const QString& folder) {
             ASSERT_TRUE(writeFile(folder + "/3dLUT-imports/Looks/a.cube", "TITLE \"a\"\n"));
             ASSERT_TRUE(writeFile(folder + "/3dLUT-imports/Looks/b.cube", "TITLE \"b\"\n"));
         },
         [](OwnRemoversTable* t, const QString& folder) {
             return t->lutStep(folder, "a.cube");
         }},
        {"LUT subfolder", "3dLUT-imports/Looks", linkAt::removed,
         [](OwnRemoversTable* t, const QString& folder) {
             putTree(folder + "/3dLUT-imports", t->c.mine);
             ASSERT_TRUE(QDir(folder + "/3dLUT-imports").rename("tree", "Looks"));
             ASSERT_TRUE(writeFile(folder + "/3dLUT-imports/Other/c.cube", "TITLE \"c\"\n"));
         },
         [](OwnRemoversTable* t, const QString& folder) {
             return t->lutStep(folder, QString());
         }},
        {"preset", "p.bvsx", linkAt::removed,
         [](OwnRemoversTable*, const QString& folder) {
             OwnWritersTest::writePreset(folder + "/p.bvsx");
             OwnWritersTest::writePreset(folder + "/q.bvsx");
         },
         [](OwnRemoversTable* t, const QString& folder) {
             t->windowOver(folder);
             presetItem* p = t->item("p");
             EXPECT_NE(p, nullptr);
             if (!p)
                 return QString("no item");
             return t->answeredYes(
                 [&]() { t->window->presetItemRemove(p->id); },
                 !QFileInfo::exists(folder + "/p.bvsx") && !QFileInfo(folder + "/p.bvsx").isSymLink());
         }},
        {"preset group with its presets deleted", "grp", linkAt::kept,
         [](OwnRemoversTable*, const QString& folder) {
             OwnWritersTest::writePreset(folder + "/grp/p.bvsx");
             OwnWritersTest::writePreset(folder + "/grp/q.bvsx");
             OwnWritersTest::writePreset(folder + "/other.bvsx");
         },
         [](OwnRemoversTable* t, const QString& folder) {
             t->host.folder = folder;
             t->host.groups = QStringList{"grp"};
             setupUserGroups d(nullptr, &t->host);
             d.groupList->selectionModel()->select(d.model->index(0, 0), QItemSelectionModel::ClearAndSelect);
             return t->answeredYes([&]() { d.removeButton->click(); }, true);
         },
         false},
        {"old session folder", sessionName, linkAt::kept,
         [](OwnRemoversTable*, const QString& folder) {
             ASSERT_TRUE(writeFile(folder + "/" + sessionName + "/XXab12", "scratch"));
             ASSERT_TRUE(writeFile(folder + "/notes.txt", "mine"));
         },
         [](OwnRemoversTable* t, const QString& folder) {
             t->options->scratchpad.pathCurrent = folder;
             t->arm();
             processingProject::cleanupSessions(sessionName, 0, true);
             const QString session = folder + "/" + sessionName;
             return t->outcome(!QFileInfo::exists(session) && !QFileInfo(session).isSymLink());
         },
         false},
        {"removeFile", "a.txt", linkAt::removed,
         [](OwnRemoversTable*, const QString& folder) {
             ASSERT_TRUE(writeFile(folder + "/a.txt", "a"));
             ASSERT_TRUE(writeFile(folder + "/b.txt", "b"));
         },
         [](OwnRemoversTable* t, const QString& folder) {
             t->arm();
             return t->outcome(removeFile(folder + "/a.txt"));
         }},
        {"removeFolderTree", "tree", linkAt::removed,
         [](OwnRemoversTable* t, const QString& folder) {
             putTree(folder, t->c.mine);
             ASSERT_TRUE(writeFile(folder + "/b.txt", "b"));
         },
         [](OwnRemoversTable* t, const QString& folder) {
             t->arm();
             return t->outcome(removeFolderTree(folder + "/tree"));
         }},
        {"removeDir", "empty", linkAt::kept,
         [](OwnRemoversTable*, const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder + "/empty"));
             ASSERT_TRUE(writeFile(folder + "/b.txt", "b"));
         },
         [](OwnRemoversTable* t, const QString& folder) {
             t->arm();
             return t->outcome(removeDir(folder + "/empty"));
         }},
    };
    return rows;
}

} // namespace

TEST_F(OwnRemoversTable, AnotherUsersLinkInASharedFolderIsRefusedAndNothingIsDeleted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user can only be made by root (lchown); the suite runs as root in CI";
    for (const removerRow_t& row : removerRows()) {
        SCOPED_TRACE(row.what);
        lay(row, otherUser);
        const QMap<QString, QByteArray> first = snapshot(c.first), second = snapshot(c.second),
                                        mine = snapshot(c.mine);
        const QString told = row.run(this, c.shared + "/presets");
        window.reset();
        EXPECT_TRUE(told.contains(notFollowed)) << told.toStdString();
        EXPECT_EQ(snapshot(c.first), first);
        EXPECT_EQ(snapshot(c.second), second);
        EXPECT_EQ(snapshot(c.mine), mine);
        EXPECT_TRUE(QFileInfo(c.shared + "/presets").isSymLink());
    }
}

TEST_F(OwnRemoversTable, TheUsersOwnLinksAreFollowedAndALinkInsideGoesItself)
{
    for (const removerRow_t& row : removerRows()) {
        SCOPED_TRACE(row.what);
        lay(row, uid_t(-1));
        const QMap<QString, QByteArray> first = snapshot(c.first), second = snapshot(c.second),
                                        mine = snapshot(c.mine);
        EXPECT_EQ(row.run(this, c.shared + "/presets"), QString());
        window.reset();
        const QMap<QString, QByteArray> left = snapshot(c.first);
        EXPECT_EQ(keptOf(left, first), without(first, row.gone));
        EXPECT_EQ(snapshot(c.second), second);
        // "tree/sub/out" led to "mine": removed itself, never followed.
        EXPECT_EQ(snapshot(c.mine), mine);

        // A link of the user's own at the very name: it goes itself, or the
        // step leaves it; what it names stays.
        lay(row, uid_t(-1));
        const QString at = c.first + "/" + row.gone;
        const QString aside = c.mine + "/" + QFileInfo(row.gone).fileName();
        ASSERT_TRUE(QDir().rename(at, aside));
        ASSERT_EQ(::symlink(QFile::encodeName(aside).constData(), QFile::encodeName(at).constData()), 0);
        const QMap<QString, QByteArray> named = snapshot(c.mine), before = snapshot(c.first);
        const QString told = row.run(this, c.shared + "/presets");
        window.reset();
        EXPECT_EQ(snapshot(c.mine), named);
        if (row.link == linkAt::removed) {
            EXPECT_EQ(told, QString());
            EXPECT_EQ(keptOf(snapshot(c.first), before), without(before, row.gone));
        } else {
            EXPECT_EQ(keptOf(snapshot(c.first), before), before);
        }
    }
}

TEST_F(OwnRemoversTable, ALinkSwitchedDuringTheStepChangesNothingElsewhere)
{
    for (const removerRow_t& row : removerRows()) {
        if (!row.oneWalk)
            continue;
        SCOPED_TRACE(row.what);
        lay(row, uid_t(-1));
        const QMap<QString, QByteArray> first = snapshot(c.first), second = snapshot(c.second);
        switchWanted = true;
        const QString told = row.run(this, c.shared + "/presets");
        switchWanted = false;
        window.reset();
        EXPECT_TRUE(switched);
        EXPECT_EQ(told, QString());
        EXPECT_EQ(keptOf(snapshot(c.first), first), without(first, row.gone));
        EXPECT_EQ(snapshot(c.second), second);
    }
}
