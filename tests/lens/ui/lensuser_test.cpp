// Favourite marks and user lens entries in the lens-correction dialog: the
// star buttons and their keys, "New from current settings" with its dialog,
// questions and files, the two folder commands and the reload, on tagged
// photos and a small database of the test's own.
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QUrl>
#include <QXmlStreamReader>

#include <deque>

#include "app/icons.h"
#include "lens/lensuserentry.h"
#include "lens/ui/lensdialog_fixture.h"
#include "lens/ui/lensfilteroptions.h"
#include "lens/ui/newuserentry.h"
#include "widgets/slider.h"

namespace {

// Tail that the error boxes add after "<br><br>" when a user folder cannot be created, written or
// accessed. The tests compare whole box texts, so it must match the dialog's wording character for
// character.
const QString rights = "Brivalo may not have the rights to access the folder. You should either grant the rights in "
                       "your Operating System's security settings or change the location of the User Folder in the "
                       "Brivalo's Options.";

// Compares the pixels of 16x16 renderings of the icon and of the resource's icon. A null icon
// fails first, so a button with no icon never counts as carrying the star or the user mark.
bool hasIcon(const QIcon& icon, const char* resource)
{
    return !icon.isNull() && icon.pixmap(16, 16).toImage() == makeIcon(resource).pixmap(16, 16).toImage();
}

// Collects the text of every start element with the given name, at any depth and in document
// order. A maker written once under camera and once under lens therefore gives two items.
// readElementText moves the reader past the element's end.
QStringList texts(const QByteArray& bytes, const QString& name)
{
    QStringList out;
    QXmlStreamReader r(bytes);
    while (!r.atEnd())
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == name)
            out << r.readElementText();
    return out;
}

// Receives the folders the desktop services are asked to open.
class urlRecorder : public QObject {
    Q_OBJECT
public:
    // Kept in the order of the requests, so the folder test can tell the user folder (first) from
    // the database folder (second).
    QList<QUrl> urls;
public slots:
    // Must stay a slot named "open", because QDesktopServices::setUrlHandler is given that name as
    // a string and calls it by name.
    void open(const QUrl& url) { urls << url; }
};

// Routes every message box and every new-entry dialog through hooks. The commands then run to
// their end without modal loops, and the test sees which boxes came up and what was answered.
class LensUser : public LensDialogFixture {
protected:
    void SetUp() override
    {
        LensDialogFixture::SetUp();
        // The user folder must exist before the options point at it; the dialog's user entries are
        // expected in userLensFolder, one level below it.
        ASSERT_TRUE(userDir.isValid());
        options->userFolder = userDir.path();
        userLensFolder = userDir.path() + "/lensfun-user";
        // Every box is recorded. Boxes other than confirmations are answered Ok, and a
        // confirmation takes the next queued answer. A question with nothing queued fails the test
        // and is answered No, so the command still ends.
        styledMessageBox::setTestHook([this](styledMessageBox& b) {
            boxes.push_back({b.identifier(), b.text(), b.type()});
            if (b.type() != styledMessageBox::Confirmation)
                return int(styledMessageBox::Ok);
            if (answers.empty()) {
                ADD_FAILURE() << "unexpected question: " << b.text().toStdString();
                return int(styledMessageBox::No);
            }
            // Answers are used front first, so a queue of {Yes} answers only the first question of
            // a command.
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
        // With no editEntry the dialog is rejected as if Cancel were pressed. Otherwise editEntry
        // may read and change the fields, and its result decides Accepted or Rejected.
        newUserEntry::setExecHookForTests([this](newUserEntry& e) {
            ++entryDialogs;
            if (!editEntry)
                return int(QDialog::Rejected);
            return editEntry(e) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
    }
    void TearDown() override
    {
        // The hook captures this, so it is cleared before the fixture is gone. The file fault is
        // reset too, in case a test stopped inside its fault loop.
        newUserEntry::setExecHookForTests({});
        setLensUserFileFaultForTests(lensUserFileFault::none);
        LensDialogFixture::TearDown();
    }

    // Generic mounts first and last, two records of one camera, crop factors
    // 1.6, 1.6129032, 1.534 and 1.0, a compact camera with its lens.
    QString writeDb()
    {
        const QString dir = dbDir.path();
        // In name order a-generic.xml comes first and slr-more.xml last. This gives the mount list
        // the new-entry test expects: Generic, the mount of slr-canon.xml, then Generic again.
        testutil::writeFile(dir + "/a-generic.xml", R"(<lensdatabase>
<mount><name>Generic</name></mount>
<camera><maker>Generic</maker><model>Crop-factor 1.0 (Full Frame)</model><mount>Generic</mount><cropfactor>1.0</cropfactor></camera>
<lens><maker>Generic</maker><model>Rectilinear 10-1000mm f/1.0</model><mount>Generic</mount><cropfactor>1</cropfactor></lens>
</lensdatabase>)");
        // Camera and lens share model and mount here, the case the compact test relies on.
        testutil::writeFile(dir + "/compact-canon.xml", R"(<lensdatabase>
<camera><maker>Canon</maker><model>Canon PowerShot G7 X</model><mount>canonG7X</mount><cropfactor>2.73</cropfactor></camera>
<lens><maker>Canon</maker><model>Canon PowerShot G7 X</model><mount>canonG7X</mount><cropfactor>2.73</cropfactor>
  <calibration><distortion model="poly3" focal="8.8" k1="0.01"/></calibration></lens>
</lensdatabase>)");
        // Holds the 1.6129032 and 1.534 cameras and a lens model with "/" in it, for the
        // favourite-key cases.
        testutil::writeFile(dir + "/slr-canon.xml", R"(<lensdatabase>
<mount><name>Canon EF-S</name><compat>Canon EF</compat></mount>
<camera><maker>Canon</maker><model>Canon EOS 80D</model><mount>Canon EF-S</mount><cropfactor>1.6</cropfactor></camera>
<camera><maker>Canon</maker><model>Canon EOS 7D</model><mount>Canon EF-S</mount><cropfactor>1.6129032</cropfactor></camera>
<camera><maker>Testco</maker><model>Testco T1534</model><mount>Canon EF-S</mount><cropfactor>1.534</cropfactor></camera>
<lens><maker>Canon</maker><model>Canon EF-S 18-55mm</model><mount>Canon EF-S</mount><cropfactor>1.6</cropfactor>
  <aspect-ratio>3:2</aspect-ratio>
  <calibration><distortion model="poly3" focal="18" k1="0.01"/></calibration></lens>
<lens><maker>X</maker><model>X 50mm f/2.8</model><mount>Canon EF-S</mount><cropfactor>1</cropfactor></lens>
</lensdatabase>)");
        // Repeats a camera of slr-canon.xml with the same crop factor, which forms the pair
        // cameraIndexes finds, and adds a camera with crop factor 1.
        testutil::writeFile(dir + "/slr-more.xml", R"(<lensdatabase>
<mount><name>Generic</name></mount>
<camera><maker>Canon</maker><model>Canon EOS 80D</model><mount>Canon EF-S</mount><cropfactor>1.6</cropfactor></camera>
<camera><maker>Nikon Corporation</maker><model>Nikon D800</model><mount>Nikon F AF</mount><cropfactor>1</cropfactor></camera>
</lensdatabase>)");
        return dir;
    }

    // The project on that database with one tagged photo, and the dialog shown.
    void openWith(const photoTags_t& tags)
    {
        // The tests read currentCamera right after this and expect the camera named in the photo's
        // tags.
        makeProject(writeDb());
        intake(writePhotos({"p.jpg"}, {tags}, 48, 32));
        makeDialog();
        showDialog();
    }

    // Returns every index whose model matches, in ascending order; a camera listed in two database
    // files gives two indexes.
    QList<int> cameraIndexes(const QString& model) const
    {
        QList<int> out;
        for (int i = 0; i < project->lensDb->cameras.size(); ++i)
            if (project->lensDb->cameras[i].model == model)
                out << i;
        return out;
    }

    bool favouriteKey(const QString& key) const
    {
        // Uses contains rather than value, so a key stored as false still counts; unmarking has to
        // remove the key.
        return QSettings(settingsFilePath(), QSettings::IniFormat).contains(key);
    }

    QStringList userFolderEntries() const
    {
        // Hidden and system files are listed too, so a leftover temporary file from a failed write
        // would show up in the comparisons.
        return QDir(userLensFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir userDir;
    QString userLensFolder;
    // Answers for confirmation boxes, used in order by the message-box hook.
    std::deque<int> answers;
    // Plays the user in the new-entry dialog; when empty, the dialog is cancelled.
    std::function<bool(newUserEntry&)> editEntry;
    int entryDialogs = 0;
};

// The focal length 18 and aperture 8 come back as the focal and aperture attributes of the entries
// written from this photo.
const photoTags_t canon80dTags = {"Canon", "Canon EOS 80D", "Canon EF-S 18-55mm", 18, 8, ""};

} // namespace

TEST_F(LensUser, StarsStoreKeysAndMarksComeBackAfterAReload)
{
    // A user entry of its own, to see that it keeps the user icon.
    ASSERT_TRUE(QDir().mkpath(userLensFolder));
    lensUserIdentity_t mine;
    mine.cameraMaker = "Mine";
    mine.camera = "Mine M1";
    mine.mount = "Generic";
    mine.lensMaker = "Mine";
    mine.lens = "Mine 35mm";
    // Written before makeProject, so the database load already sees it as a user entry; its
    // calibration is empty.
    ASSERT_TRUE(writeLensUserFile(userLensFolder + "/Mine M1#Mine 35mm.xml", lensUserEntryXml(mine, {})));
    makeProject(writeDb());
    lensCorrection* d = makeDialog();
    // The key joins maker, model and crop factor with "|"; a crop factor of 1.6 is written as it
    // is.
    const QString key80d = "LensFun/Favourite/Camera/Canon|Canon EOS 80D|1.6";

    const QList<int> twins = cameraIndexes("Canon EOS 80D");
    ASSERT_EQ(twins.size(), 2);
    // Selects the first record of the pair, and the star is then clicked on that one.
    d->cameraSelectedSlot(twins[0], false);
    EXPECT_FALSE(d->cameraStar->isChecked());
    d->cameraStar->click();
    EXPECT_TRUE(QSettings(settingsFilePath(), QSettings::IniFormat).value(key80d).toBool());
    EXPECT_TRUE(d->currentCamera.favourite);
    EXPECT_TRUE(project->lensDb->cameras[twins[0]].favourite);
    EXPECT_FALSE(project->lensDb->cameras[twins[1]].favourite) << "only the record with the current id";
    EXPECT_TRUE(hasIcon(d->cameraButton->icon(), ":/resources/star-filled.png"));

    // Unmarking leaves no key, not even a false one.
    d->cameraStar->click();
    EXPECT_FALSE(favouriteKey(key80d));
    EXPECT_FALSE(project->lensDb->cameras[twins[0]].favourite);
    EXPECT_TRUE(d->cameraButton->icon().isNull());
    // Marked again so that the reload below finds the key.
    d->cameraStar->click();

    // Crop factors in their shortest form; "/" becomes "-".
    d->cameraSelectedSlot(cameraIndex("Nikon D800"), false);
    d->cameraStar->click();
    // A crop factor of 1 gives "1" in the key.
    EXPECT_TRUE(favouriteKey("LensFun/Favourite/Camera/Nikon|Nikon D800|1"));
    d->cameraSelectedSlot(cameraIndex("Canon EOS 7D"), false);
    d->cameraStar->click();
    // A crop factor of 1.6129032 appears in the key as 1.6129.
    EXPECT_TRUE(favouriteKey("LensFun/Favourite/Camera/Canon|Canon EOS 7D|1.6129"));
    d->lensSelectedSlot(lensIndex("X 50mm f/2.8"));
    d->lensStar->click();
    // "/" is the group separator of QSettings, so "f/2.8" is stored as "f-2.8" and the key stays
    // one entry rather than becoming a subgroup.
    EXPECT_TRUE(favouriteKey("LensFun/Favourite/Lens/X|X 50mm f-2.8|1"));
    EXPECT_TRUE(hasIcon(d->lensButton->icon(), ":/resources/star-filled.png"));

    // A user entry marked as favourite keeps its user icon.
    d->cameraSelectedSlot(cameraIndex("Mine M1"), false);
    // This is the user entry from the file written at the start.
    ASSERT_TRUE(d->currentCamera.userEntry);
    d->cameraStar->click();
    EXPECT_TRUE(d->currentCamera.favourite);
    EXPECT_TRUE(hasIcon(d->cameraButton->icon(), ":/resources/user.png"));

    // The settings record, written as the program does at its end, keeps them.
    options->writeSettings();
    EXPECT_TRUE(favouriteKey(key80d));

    // After a reload the marks come from the keys: both twins are marked.
    d->reloadLensfunDb();
    // The key holds no record index, only maker, model and crop factor, so the second record of
    // the pair is marked as well, though it was never clicked.
    for (int i : cameraIndexes("Canon EOS 80D"))
        EXPECT_TRUE(project->lensDb->cameras[i].favourite) << i;
    EXPECT_TRUE(project->lensDb->cameras[cameraIndex("Nikon D800")].favourite);
    EXPECT_TRUE(project->lensDb->cameras[cameraIndex("Canon EOS 7D")].favourite);
    // Never starred, although it shares the mount of the starred cameras.
    EXPECT_FALSE(project->lensDb->cameras[cameraIndex("Testco T1534")].favourite);
    EXPECT_TRUE(project->lensDb->lenses[lensIndex("X 50mm f/2.8")].favourite);
    EXPECT_FALSE(project->lensDb->lenses[lensIndex("Canon EF-S 18-55mm")].favourite);

    // The lens list limited to favourites and user entries.
    d->filterDialog->favouritesOnly->setChecked(true);
    d->filterDialog->compatibleOnly->setChecked(false);
    d->selectLensSlot();
    QStringList shown;
    for (QAction* a : d->lensMenu->actions())
        for (QAction* e : a->menu()->actions())
            shown << e->text();
    // The user lens is listed although it was never starred. The starred lens shows its model with
    // "/" as in the database, not as in its key.
    EXPECT_EQ(shown, QStringList({"Mine 35mm", "X 50mm f/2.8"}));
}

TEST_F(LensUser, NewEntryDialogShowsTheDetectedValues)
{
    photoTags_t tags = canon80dTags;
    tags.focal = 200;
    tags.aperture = 80; // above the box's maximum
    openWith(tags);
    lensCorrection* d = dialog;
    // The dialog's current camera and lens give crop factors and aspect ratio.
    d->cameraSelectedSlot(cameraIndex("Testco T1534"), false);
    d->lensSelectedSlot(lensIndex("Canon EF-S 18-55mm"));
    bool looked = false;
    editEntry = [&](newUserEntry& e) {
        looked = true;
        EXPECT_EQ(e.windowTitle(), "LensFun database: New from current settings");
        EXPECT_EQ(e.cameraEdit->text(), "Canon EOS 80D");
        EXPECT_EQ(e.lensEdit->text(), "Canon EF-S 18-55mm");
        // A focal length of 200 lies far outside the lens's 18-55 range, yet it is shown as it is,
        // with one decimal.
        EXPECT_EQ(e.focalLengthBox->text(), "200.0 mm");
        // The tag's 80 is clamped to the box's maximum, 60.
        EXPECT_EQ(e.apertureBox->value(), 60.0);
        EXPECT_EQ(e.cropCameraBox->text(), "1.534");
        EXPECT_EQ(e.cropLensBox->text(), "1.600");
        EXPECT_EQ(e.aspectRatioBox->text(), "1.500");
        EXPECT_FALSE(e.compactBox->isChecked());
        // Database mounts in order; the list opens on the last "Generic".
        QStringList mounts;
        for (int i = 0; i < e.mountBox->count(); ++i)
            mounts << e.mountBox->itemText(i);
        EXPECT_EQ(mounts, QStringList({"Generic", "Canon EF-S", "Generic"}));
        // The last Generic is at index 2, the end of the list.
        EXPECT_EQ(e.compactMountIndex, 2);
        EXPECT_EQ(e.mountBox->currentIndex(), 2);
        EXPECT_TRUE(e.mountBox->isEnabled());
        // Compact: the list is off and on Generic; unticked it keeps that.
        e.mountBox->setCurrentIndex(1);
        // Ticking compact disables the list and moves it from index 1 back to the last Generic.
        e.compactBox->click();
        EXPECT_FALSE(e.mountBox->isEnabled());
        EXPECT_EQ(e.mountBox->currentIndex(), 2);
        e.compactBox->click();
        EXPECT_TRUE(e.mountBox->isEnabled());
        EXPECT_EQ(e.mountBox->currentIndex(), 2);
        return false; // Cancel
    };
    d->newLensfunUser();
    EXPECT_TRUE(looked);
    // The dialog was cancelled before any question, so not even the user folder is made.
    EXPECT_FALSE(QFileInfo::exists(userLensFolder)) << "Cancel ends the command";

    // A photo without metadata: Generic lens, focal length 1, aperture 0.
    delete dialog;
    dialog = nullptr;
    project.reset();
    // Maker, model and lens are empty, and focal length and aperture are 0.
    openWith({"", "", "", 0, 0, ""});
    looked = false;
    editEntry = [&](newUserEntry& e) {
        looked = true;
        EXPECT_EQ(e.cameraEdit->text(), "");
        EXPECT_EQ(e.lensEdit->text(), "Generic");
        // A focal length of 0 is shown as 1.0 mm.
        EXPECT_EQ(e.focalLengthBox->text(), "1.0 mm");
        EXPECT_EQ(e.apertureBox->value(), 0.0);
        return false;
    };
    dialog->newLensfunUser();
    EXPECT_TRUE(looked);
}

TEST_F(LensUser, CreatedEntryIsListedAndDetectedAtOnce)
{
    openWith(canon80dTags);
    lensCorrection* d = dialog;
    // Before the user entry exists, the tags match a system record.
    ASSERT_FALSE(d->currentCamera.userEntry);
    ASSERT_EQ(d->currentCamera.model, "Canon EOS 80D");
    const QString path = userLensFolder + "/Canon EOS 80D#Canon EF-S 18-55mm.xml";
    // The values set by hand.
    d->distortionGroup->setChecked(true);
    // Models are picked by item data: data 2 is written as poly5, and the TCA box's data 1 as
    // poly3.
    d->distortionModelBox->setCurrentIndex(d->distortionModelBox->findData(2));
    d->poly5K1Slider->setValue(0.0123);
    d->poly5K2Slider->setValue(-0.002);
    d->tcaGroup->setChecked(true);
    d->tcaModelBox->setCurrentIndex(d->tcaModelBox->findData(1));
    d->brSlider->setValue(0.0001);
    d->vrSlider->setValue(1.0002);
    d->bbSlider->setValue(-0.0003);
    d->vbSlider->setValue(0.9996);
    d->vignettingGroup->setChecked(true);
    d->vignettingK1Slider->setValue(-0.3);
    d->vignettingK2Slider->setValue(0.1);
    d->vignettingK3Slider->setValue(0.0123);
    // Accepts the dialog with the detected values unchanged.
    editEntry = [](newUserEntry&) { return true; };

    // No: nothing written, yet the folder is there.
    answers = {styledMessageBox::No};
    // The user folder is made before the question, and the file only after Yes.
    d->newLensfunUser();
    EXPECT_TRUE(QFileInfo(userLensFolder).isDir());
    EXPECT_TRUE(userFolderEntries().isEmpty());
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().type, styledMessageBox::Confirmation);
    // The question names the full path of the file to be written.
    EXPECT_EQ(boxes.back().text,
              QString("Do you want to create user LensFun entry for the camera: 'Canon EOS 80D' and lens: 'Canon EF-S "
                      "18-55mm' from the current settings? They will be stored under the following file name:<br><br>"
                      "'%1'.")
                  .arg(path));

    // Yes: the file, the reload, the menu entry with the user icon, and
    // detection preferring the user entry over the equal system ones.
    answers = {styledMessageBox::Yes};
    d->newLensfunUser();
    // Nothing else is in the folder, so the write leaves no temporary file behind.
    ASSERT_EQ(userFolderEntries(), QStringList{"Canon EOS 80D#Canon EF-S 18-55mm.xml"});
    const QByteArray bytes = testutil::readFile(path);
    // Coefficients are written with seven decimals, 0.0123 as 0.0123000 and -0.002 as -0.0020000;
    // focal 18 and aperture 8 come from the photo's tags.
    EXPECT_TRUE(bytes.contains("<distortion model=\"poly5\" focal=\"18\" k1=\"0.0123000\" k2=\"-0.0020000\"/>"))
        << bytes.constData();
    EXPECT_TRUE(bytes.contains(
        "<tca model=\"poly3\" focal=\"18\" br=\"0.0001000\" vr=\"1.0002000\" bb=\"-0.0003000\" vb=\"0.9996000\"/>"));
    // Vignetting coefficients take four decimals, so -0.3 is written as -0.3000.
    EXPECT_TRUE(bytes.contains("<vignetting model=\"pa\" focal=\"18\" aperture=\"8\" distance=\"10\" k1=\"-0.3000\" "
                               "k2=\"0.1000\" k3=\"0.0123\"/>"));
    // Maker, mount and crop factor appear once in the camera and once in the lens. The mount is
    // the list's default, the last Generic, and crop factors take three decimals.
    EXPECT_EQ(texts(bytes, "maker"), QStringList({"Canon", "Canon"}));
    EXPECT_EQ(texts(bytes, "mount"), QStringList({"Generic", "Generic"}));
    EXPECT_EQ(texts(bytes, "cropfactor"), QStringList({"1.600", "1.600"}));
    // The reload lists user files by name, without their folder.
    EXPECT_EQ(project->lensDb->userFiles, QStringList{"Canon EOS 80D#Canon EF-S 18-55mm.xml"});
    // Builds the camera menu. The camera must appear exactly once with the user icon under its
    // maker's submenu.
    d->selectCameraSlot();
    int userItems = 0;
    for (QAction* a : d->cameraMenu->actions())
        if (a->text() == "Canon")
            for (QAction* e : a->menu()->actions())
                if (e->text() == "Canon EOS 80D" && hasIcon(e->icon(), ":/resources/user.png"))
                    ++userItems;
    EXPECT_EQ(userItems, 1);
    // Detection now picks the user records, even though system records with the same names and
    // crop factor exist.
    EXPECT_TRUE(d->currentCamera.userEntry);
    EXPECT_EQ(d->currentCamera.model, "Canon EOS 80D");
    EXPECT_TRUE(d->currentLens.userEntry);
    EXPECT_EQ(d->currentLens.model, "Canon EF-S 18-55mm");
    EXPECT_TRUE(hasIcon(d->cameraButton->icon(), ":/resources/user.png"));
    // The detected entry brings the written values back into the controls.
    EXPECT_EQ(d->distortionModelBox->currentData().toInt(), 2);
    EXPECT_NEAR(d->poly5K1Slider->value(), 0.0123, 1e-9);
    EXPECT_NEAR(d->vbSlider->value(), 0.9996, 1e-9);
    EXPECT_NEAR(d->vignettingK3Slider->value(), 0.0123, 1e-9);
}

TEST_F(LensUser, CompactEntriesUpdatesAndWhatIsNotReloaded)
{
    // There is no lens tag, and the focal length 8.8 equals the compact lens's calibration focal.
    openWith({"Canon", "Canon PowerShot G7 X", "", 8.8, 4, ""});
    lensCorrection* d = dialog;
    ASSERT_TRUE(d->currentCamera.compact);
    // Only distortion is on, so the written entry has one distortion element and the later count
    // starts from one.
    d->distortionGroup->setChecked(true);
    d->tcaGroup->setChecked(false);
    d->vignettingGroup->setChecked(false);
    editEntry = [](newUserEntry& e) {
        // A compact camera's lens takes the camera's name.
        EXPECT_EQ(e.lensEdit->text(), "Canon PowerShot G7 X");
        EXPECT_TRUE(e.compactBox->isChecked());
        EXPECT_FALSE(e.mountBox->isEnabled());
        return true;
    };
    // A compact entry's file name starts with "compact#", and its lens carries the camera's name.
    const QString path = userLensFolder + "/compact#Canon PowerShot G7 X#Canon PowerShot G7 X.xml";
    answers = {styledMessageBox::Yes};
    d->newLensfunUser();
    ASSERT_TRUE(QFileInfo::exists(path));
    // The mount written is the camera's model with its spaces removed, in camera and lens alike,
    // not the database's mount name.
    EXPECT_EQ(texts(testutil::readFile(path), "mount"), QStringList({"CanonPowerShotG7X", "CanonPowerShotG7X"}));
    EXPECT_TRUE(d->currentCamera.userEntry);
    EXPECT_TRUE(d->currentCamera.compact);
    EXPECT_TRUE(d->currentLens.userEntry);

    // A later file dropped in the folder shows whether a reload happened.
    auto dropExtra = [&](const QString& name) {
        lensUserIdentity_t extra;
        extra.camera = name;
        extra.lens = name;
        EXPECT_TRUE(testutil::writeFile(userLensFolder + "/" + name + ".xml", lensUserEntryXml(extra, {})));
    };

    // The same name again asks to update; a file of another camera there is corrupt.
    const QByteArray good = testutil::readFile(path);
    QByteArray foreign = good;
    // Renames only the model inside the camera block, using the writer's exact indentation.
    // ASSERT_NE checks that the pattern was found, since replace leaves the bytes alone otherwise.
    foreign.replace("        <model>Canon PowerShot G7 X</model>\n        <mount>CanonPowerShotG7X</mount>\n        "
                    "<cropfactor>2.730</cropfactor>\n    </camera>",
                    "        <model>Other</model>\n        <mount>CanonPowerShotG7X</mount>\n        "
                    "<cropfactor>2.730</cropfactor>\n    </camera>");
    ASSERT_NE(foreign, good);
    ASSERT_TRUE(testutil::writeFile(path, foreign));
    dropExtra("Extra1");
    boxes.clear();
    answers = {styledMessageBox::Yes};
    d->newLensfunUser();
    // First comes the update question, then the error; the corrupt file is neither rewritten nor
    // reloaded.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Confirmation);
    EXPECT_EQ(boxes[0].text,
              "The user LensFun entry for the camera: 'Canon PowerShot G7 X' and lens: 'Canon PowerShot G7 X' already "
              "exists. Do you want to update and expand it with parameters for other aperture and focal length?"
              "<br><br>If you want to turn off chromatic aberration, distortion or vignetting, you need to do it "
              "manually in the XML file (remove tags), or just remove that user definition file before. The updation "
              "allows only parameter expansion or replacement and is mostly suitable for adding values for various "
              "zoom and aperture.");
    EXPECT_EQ(boxes[1].type, styledMessageBox::Error);
    EXPECT_EQ(boxes[1].text, QString("Failed to update: '%1'. The existing file is corrupt.").arg(path));
    EXPECT_EQ(testutil::readFile(path), foreign);
    EXPECT_FALSE(project->lensDb->userFiles.contains("Extra1.xml")) << "no reload";

    // No to the update: nothing changes.
    ASSERT_TRUE(testutil::writeFile(path, good));
    answers = {styledMessageBox::No};
    d->newLensfunUser();
    EXPECT_EQ(testutil::readFile(path), good);

    // A failed replacement: the old file stays whole, no temporary file, no reload.
    editEntry = [](newUserEntry& e) {
        // 20 differs from the stored 8.8, so the update has something to add.
        e.focalLengthBox->setValue(20); // another focal length adds entries
        return true;
    };
    // A write fault and a rename fault both end with the same message, and the folder then holds
    // only the old file and the extra file.
    for (lensUserFileFault fault : {lensUserFileFault::write, lensUserFileFault::rename}) {
        setLensUserFileFaultForTests(fault);
        boxes.clear();
        answers = {styledMessageBox::Yes};
        d->newLensfunUser();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].type, styledMessageBox::Error);
        EXPECT_EQ(boxes[1].text, QString("Unable to create: '%1'.<br><br>").arg(path) + rights);
        EXPECT_EQ(testutil::readFile(path), good);
        EXPECT_EQ(userFolderEntries(),
                  QStringList({"compact#Canon PowerShot G7 X#Canon PowerShot G7 X.xml", "Extra1.xml"}));
        EXPECT_FALSE(project->lensDb->userFiles.contains("Extra1.xml")) << "no reload";
    }
    setLensUserFileFaultForTests(lensUserFileFault::none);

    // The update written: one more distortion entry, and the reload.
    answers = {styledMessageBox::Yes};
    d->newLensfunUser();
    // One distortion element is for 8.8 and one for 20.
    EXPECT_EQ(testutil::readFile(path).count("<distortion "), 2);
    EXPECT_TRUE(project->lensDb->userFiles.contains("Extra1.xml"));

    // A new entry that cannot be written: the error, no file, no reload.
    dropExtra("Extra2");
    setLensUserFileFaultForTests(lensUserFileFault::rename);
    editEntry = [](newUserEntry& e) {
        // The "/" in the camera name becomes "_" in the file name; the rename fault is still on,
        // so this new file fails.
        e.cameraEdit->setText("Canon PowerShot G7 X/II");
        return true;
    };
    boxes.clear();
    answers = {styledMessageBox::Yes};
    d->newLensfunUser();
    ASSERT_EQ(boxes.size(), 2u);
    const QString failed = userLensFolder + "/compact#Canon PowerShot G7 X_II#Canon PowerShot G7 X.xml";
    EXPECT_EQ(boxes[1].text, QString("Unable to create: '%1'.<br><br>").arg(failed) + rights);
    // The failed new file is not left in the folder.
    EXPECT_FALSE(QFileInfo::exists(failed));
    EXPECT_FALSE(project->lensDb->userFiles.contains("Extra2.xml")) << "no reload";
}

TEST_F(LensUser, UpdateEntryResultsAndMessages)
{
    openWith(canon80dTags);
    lensCorrection* d = dialog;
    ASSERT_TRUE(QDir().mkpath(userLensFolder));
    const QString path = userLensFolder + "/Canon EOS 80D#Canon EF-S 18-55mm.xml";
    d->distortionGroup->setChecked(true);
    d->tcaGroup->setChecked(false);
    d->vignettingGroup->setChecked(false);
    // Uses the same identity as the stored entry except for the camera passed in. Focal length 35
    // differs from the stored 18, so a successful update adds an element.
    auto update = [&](const QString& file, const QString& camera) {
        return d->updateEntry(file, "Canon", camera, "Generic", "Canon", "Canon EF-S 18-55mm", 1.5, 1.6, 1.6, 35, 8,
                              false);
    };
    // Writes the first entry directly, with no question or dialog.
    ASSERT_TRUE(d->storeNewEntry(path, "Canon", "Canon EOS 80D", "Generic", "Canon", "Canon EF-S 18-55mm", 1.5, 1.6,
                                 1.6, 18, 8, false));
    const QByteArray stored = testutil::readFile(path);
    boxes.clear();

    QStringList log;
    setLogCaptureForTests(&log);
    // Returns -2 for a camera model other than the file's. There is only a log line and no box,
    // and the file is left untouched.
    EXPECT_EQ(update(path, "Canon EOS 90D"), -2);
    setLogCaptureForTests(nullptr);
    EXPECT_TRUE(log.contains("Bad camera model 'Canon EOS 80D' vs. 'Canon EOS 90D'\n"));
    EXPECT_EQ(testutil::readFile(path), stored);
    EXPECT_TRUE(boxes.empty());

    // A folder in the file's place cannot be read.
    const QString folderInstead = userLensFolder + "/folder.xml";
    ASSERT_TRUE(QDir().mkpath(folderInstead));
    // Returns -1 when the file cannot be opened, with the rights text in the box.
    EXPECT_EQ(update(folderInstead, "Canon EOS 80D"), -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Error);
    EXPECT_EQ(boxes[0].text, QString("Unable to open: '%1'.<br><br>").arg(folderInstead) + rights);

    // One undeclared Latin-1 byte in a maker: refused, the file kept byte for byte.
    QByteArray latin1 = stored;
    ASSERT_TRUE(latin1.contains("<maker>Canon</maker>"));
    latin1.replace("<maker>Canon</maker>", "<maker>Canon \xa9</maker>");
    ASSERT_TRUE(testutil::writeFile(path, latin1));
    boxes.clear();
    setLogCaptureForTests(&log);
    // Also returns -1, with the same box as for an unreadable file; the reason appears only in the
    // log.
    EXPECT_EQ(update(path, "Canon EOS 80D"), -1);
    setLogCaptureForTests(nullptr);
    EXPECT_TRUE(log.contains(QString("updateEntry: '%1' refused: not in UTF-8, US-ASCII, ISO-8859-1 or UTF-16 with "
                                     "a byte-order mark\n")
                                 .arg(path)));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString("Unable to open: '%1'.<br><br>").arg(path) + rights);
    EXPECT_EQ(testutil::readFile(path), latin1);
    // Restored so that the last call can succeed.
    ASSERT_TRUE(testutil::writeFile(path, stored));

    // Returns 0 on success: the 35 element joins the 18 one, and no other file is left.
    EXPECT_EQ(update(path, "Canon EOS 80D"), 0);
    EXPECT_EQ(testutil::readFile(path).count("<distortion "), 2);
    EXPECT_EQ(userFolderEntries(), QStringList{"Canon EOS 80D#Canon EF-S 18-55mm.xml"});
}

TEST_F(LensUser, FolderCommandsOpenTheFoldersOrSayWhy)
{
    openWith(canon80dTags);
    lensCorrection* d = dialog;
    urlRecorder recorder;
    // Routes QDesktopServices::openUrl for file URLs to recorder.open instead of the desktop.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    // The user-folder command creates the lens folder before opening it, as checked below.
    d->showLensfunUser();
    d->showLensfunDb();
    ASSERT_EQ(recorder.urls.size(), 2);
    EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(userLensFolder));
    EXPECT_TRUE(QFileInfo(userLensFolder).isDir());
    EXPECT_EQ(recorder.urls[1], QUrl::fromLocalFile(dbDir.path()));
    EXPECT_TRUE(boxes.empty());

    // A user folder that cannot hold the lens folder, a missing database folder.
    ASSERT_TRUE(QDir(userLensFolder).removeRecursively());
    // A plain file sits at the lens folder's path, so the folder cannot be made.
    ASSERT_TRUE(testutil::writeFile(userLensFolder, "a file"));
    // Saved and restored around the two calls, so later use of the project sees its real folder.
    const QString dbFolder = project->lensDb->dbFolder;
    project->lensDb->dbFolder = dbDir.path() + "/missing";
    d->showLensfunUser();
    d->showLensfunDb();
    project->lensDb->dbFolder = dbFolder;
    // Unset before any assertion can return early, since recorder lives on the stack.
    QDesktopServices::unsetUrlHandler("file");
    // Neither failure opens anything.
    EXPECT_EQ(recorder.urls.size(), 2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Error);
    EXPECT_EQ(boxes[0].text, QString("Unable to access: '%1'.<br><br>").arg(userLensFolder) + rights);
    // A missing database folder gets its own ending instead of the rights text.
    EXPECT_EQ(boxes[1].text,
              QString("Unable to access: '%1'.<br><br>Folder does not exist?").arg(dbDir.path() + "/missing"));
}

TEST_F(LensUser, ReloadListsNewFilesAndDetectsAgain)
{
    openWith(canon80dTags);
    lensCorrection* d = dialog;
    ASSERT_FALSE(d->currentCamera.userEntry);
    // Counted before the reload, to see the copied entry add one camera record.
    const int cameras = project->lensDb->cameras.size();
    // A file copied into the folder while the dialog is open.
    lensUserIdentity_t who;
    who.cameraMaker = "Canon";
    who.camera = "Canon EOS 80D";
    who.mount = "Generic";
    who.lensMaker = "Canon";
    who.lens = "Canon EF-S 18-55mm";
    // Uses the same crop factor as the system record, so detection has to choose between the two.
    who.cropCamera = who.cropLens = 1.6;
    lensUserCalibration_t values;
    values.distortion = true;
    values.distortionModel = 1;
    values.poly3K1 = 0.02;
    ASSERT_TRUE(QDir().mkpath(userLensFolder));
    // The file name follows no "camera#lens" pattern, and the entry is still loaded.
    ASSERT_TRUE(testutil::writeFile(userLensFolder + "/copied.xml", lensUserEntryXml(who, values)));
    // The reload runs detection again and loads the entry's values into the controls.
    d->reloadLensfunDb();
    EXPECT_EQ(project->lensDb->userFiles, QStringList{"copied.xml"});
    EXPECT_EQ(project->lensDb->cameras.size(), cameras + 1);
    EXPECT_TRUE(d->currentCamera.userEntry);
    EXPECT_TRUE(d->currentLens.userEntry);
    EXPECT_NEAR(d->poly3K1Slider->value(), 0.02, 1e-9);
}

#include "lensuser_test.moc"
