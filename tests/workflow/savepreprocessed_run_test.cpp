// Saving the aligned photos of a project: names, the files written, the
// metadata and profile copied by the real ExifTool, and failures.
#include "mainwindow/photos_fixture.h"
#include "formats/exiftool_test_support.h"

#include <QColorSpace>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>

#include <cerrno>
#include <cstring>

#include "app/filebeside.h"
#include "formats/hdrwrite.h"

#include "mainwindow/progressbar.h"
#include "mainwindow/statusmessages.h"
#include "widgets/pathedit.h"
#include "widgets/saveoptions.h"
#include "workflow/savepreprocesseddialog.h"
#include "workflow/savepreprocessedworker.h"

namespace {

const char* const exifFailedId = "{8D2E1A9C-536E-473F-83A9-D5BAF153F693}";

class AlignedPhotosTest : public PhotosTest {
protected:
    void TearDown() override
    {
        savePreprocessedWorker::setWriteHookForTests({});
        PhotosTest::TearDown();
    }

    // Tagged JPEGs in the photos' folder (or sub-folders), loaded.
    QStringList loadTagged(const QStringList& names, bool withProfile = false)
    {
        QStringList paths;
        int level = 40;
        for (const QString& name : names) {
            QDir().mkpath(QFileInfo(files.filePath(name)).path());
            const QString path = files.filePath(name);
            QImage photo = picture(64, 48, level += 40);
            if (withProfile)
                photo.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
            EXPECT_TRUE(photo.save(path, "JPG", 95));
            tag(path, shotTags("1/100") + QStringList({"-Make=SourceMaker"}));
            paths << path;
        }
        EXPECT_TRUE(addAndWait(paths));
        EXPECT_EQ(window->project->photos.size(), paths.size());
        return paths;
    }

    // Runs File > "Save preprocessed input photos..." with the dialog answered
    // through its members; returns the folder the dialog started in.
    QString save(const QString& folder, bool prefix, int format, const QString& text = "preprocessed")
    {
        QString start;
        whenModal([&](QWidget* modal) {
            auto* d = qobject_cast<savePreprocessedDialog*>(modal);
            ASSERT_NE(d, nullptr);
            start = d->folderEdit->lineEdit->text();
            d->folderEdit->checkPath(folder, false, true);
            (prefix ? d->prefixButton : d->suffixButton)->setChecked(true);
            d->prefixSuffixEdit->setText(text);
            d->formatBox->setCurrentIndex(d->formatBox->findData(format));
            d->jpegOptions->exif->dpi->setValue(240);
            d->tiffOptions->exif->dpi->setValue(240);
            d->saveButton->click();
        });
        window->savePreprocessedSlot();
        EXPECT_TRUE(waitFor([this]() { return window->preprocessedSaveWorker == nullptr; }, 60000));
        return start;
    }

    // save with a fake metadata tool: one that crashes at every command, or
    // (refused given) one that refuses the tag copy of those source photos
    // (file names) only, as the real tool answers a write it could not do.
    void saveWithFakeTool(const QString& folder, const QStringList& refused = {})
    {
        exiftoolFake fake(refused.isEmpty() ? "crash" : "");
        for (const QString& name : refused)
            testutil::writeFile(fake.dir.filePath("answer-" + name),
                                "    0 image files updated\n    1 files weren't updated due to errors\n");
        exiftoolDaemon failing;
        waitForVersionPoll(&failing);
        exiftoolDaemon* real = window->project->exiftool;
        window->project->exiftool = &failing;
        save(folder, false, 0, "s");
        window->project->exiftool = real;
    }

    static QString exif(const QString& path, const QString& tag)
    {
        const testutil::processResult_t r =
            testutil::runProcess(QStandardPaths::findExecutable("exiftool"), {"-s3", "-" + tag, path});
        return QString::fromUtf8(r.out).trimmed();
    }

    // The output name of project photo i for the suffix "_s" as JPEG.
    QString outputOf(int i) const
    {
        return QFileInfo(window->project->photos.at(i).path).completeBaseName().section('.', 0, 0) + "_s.jpg";
    }

    static QStringList listing(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

} // namespace

TEST(AlignedPhotoNames, AffixExtensionAndCounter)
{
    QTemporaryDir dir;
    const QString f = dir.path();
    const struct {
        QString prefix, photo, suffix;
        int format;
        QString expected;
    } cases[] = {
        {"preprocessed_", "/p/IMG_0001.CR2", "", 1, "preprocessed_IMG_0001.tif"},
        {"", "/p/IMG_0001.CR2", "_preprocessed", 1, "IMG_0001_preprocessed.tif"},
        {"", "/p/a.b.jpg", "_x", 0, "a.b_x.jpg"},
        {"", "/p/a.jpg-bvpx", "_x", 2, "a_x.png"},
        {"", "/p/a.tif", "_x", 3, "a_x.jp2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preprocessedFileName(f, c.prefix, c.photo, c.suffix, c.format), f + "/" + c.expected);

    // Taken names (also by a dangling link) move the counter on; a hidden
    // temporary file beside a name and a "<name>~" file do not take it.
    testutil::writeFile(f + "/IMG_s.tif", "x");
    EXPECT_EQ(preprocessedFileName(f, "", "/p/IMG.nef", "_s", 1), f + "/IMG_s_1.tif");
    testutil::writeFile(f + "/IMG_s_1.tif~", "x");
    EXPECT_FALSE(makeTemporaryBeside(f + "/IMG_s_1.tif").isEmpty());
    EXPECT_EQ(preprocessedFileName(f, "", "/p/IMG.nef", "_s", 1), f + "/IMG_s_1.tif");
    QFile::link(f + "/gone", f + "/IMG_s_1.tif");
    EXPECT_EQ(preprocessedFileName(f, "", "/p/IMG.nef", "_s", 1), f + "/IMG_s_2.tif");

    EXPECT_EQ(preprocessedAffix("a/b\\c\td"), "a_b_c_d");
    EXPECT_EQ(preprocessedAffix(QString(40, 'x')).size(), 32);
}

// Prefix and suffix runs, the counter over earlier runs, equal base names
// from two folders, and the metadata of each source in its file.
TEST_F(AlignedPhotosTest, WritesEveryPhotoWithItsMetadata)
{
    makeWindow();
    loadTagged({"IMG_0001.jpg", "IMG_0002.jpg", "other/IMG_0001.jpg"});
    QTemporaryDir out;

    save(out.path(), true, 1);
    EXPECT_EQ(listing(out.path()),
              QStringList({"preprocessed_IMG_0001.tif", "preprocessed_IMG_0001_1.tif", "preprocessed_IMG_0002.tif"}));
    const QString first = out.filePath("preprocessed_IMG_0001.tif");
    EXPECT_EQ(exif(first, "Make"), "SourceMaker");
    EXPECT_TRUE(exif(first, "Software").startsWith("Brivalo")) << exif(first, "Software").toStdString();
    EXPECT_TRUE(exif(first, "Description").startsWith("Image preprocessed with"));
    EXPECT_EQ(exif(first, "XResolution"), "240");
    EXPECT_EQ(exif(first, "ImageSize"), "64x48");
    EXPECT_TRUE(exif(first, "ICC_Profile:ProfileDescription").isEmpty()); // colour management off

    // The next run starts in the folder used last; existing files stay.
    EXPECT_EQ(save(out.path(), false, 1), QDir::toNativeSeparators(out.path()));
    save(out.path(), false, 1);
    EXPECT_EQ(listing(out.path()).filter("_preprocessed").size(), 6);
    EXPECT_TRUE(QFile::exists(out.filePath("IMG_0002_preprocessed_1.tif")));
    EXPECT_TRUE(QFile::exists(out.filePath("IMG_0001_preprocessed_2.tif")));
    EXPECT_TRUE(listing(out.path()).filter(QRegularExpression("^\\.|~$")).isEmpty());
    EXPECT_TRUE(boxes.empty());

    // PNG: the metadata without a resolution.
    save(out.path(), true, 2, "p");
    const QString png = out.filePath("p_IMG_0002.png");
    ASSERT_TRUE(QFile::exists(png));
    EXPECT_EQ(exif(png, "Make"), "SourceMaker");
    EXPECT_NE(exif(png, "XResolution"), "240");

    // JPEG 2000 in its JP2 container.
    save(out.path(), true, 3, "j");
    const QByteArray jp2 = testutil::readFile(out.filePath("j_IMG_0002.jp2"));
    EXPECT_TRUE(jp2.startsWith(QByteArray("\0\0\0\x0cjP  ", 8)));
    EXPECT_TRUE(listing(out.path()).filter(QRegularExpression("^\\.|~$")).isEmpty());

    // A new project forgets the folder.
    window->newProject(true, false);
    EXPECT_TRUE(window->lastPreprocessedDir.isEmpty());
}

// A photo whose file takes the longest name a file may have: the tool copies
// the metadata and embeds the profile through a short name of its own, and
// nothing else stays in the folder.
TEST_F(AlignedPhotosTest, TheLongestNameIsTagged)
{
    options->colorManagementEnabled = true;
    makeWindow();
    // The photo's own name leaves room for the tool's temporary name when it
    // is tagged; the suffix fills the output name up.
    QString stem = QString::fromUtf8("\xc3\xa9t\xc3\xa9-");
    while (QFile::encodeName(stem).size() < 238)
        stem += 'x';
    loadTagged({stem + ".jpg"}, true);
    QTemporaryDir out;
    save(out.path(), false, 0, "longestnames");
    const QString name = stem + "_longestnames.jpg";
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    EXPECT_EQ(listing(out.path()), QStringList{name});
    EXPECT_EQ(exif(out.filePath(name), "Make"), "SourceMaker");
    EXPECT_EQ(exif(out.filePath(name), "ICC_Profile:RedMatrixColumn"), "0.60973 0.3111 0.01947");
    EXPECT_TRUE(boxes.empty());
}

// One write of five fails: the other four are saved with their metadata,
// those before the failure as those after it, the box names the file that
// failed and nothing half-written stays.
TEST_F(AlignedPhotosTest, AFailedWriteLeavesTheOthersSavedWithTheirMetadata)
{
    makeWindow();
    loadTagged({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    QTemporaryDir out;
    savePreprocessedWorker::setWriteHookForTests([](int index, const QString&) { return index != 2; });
    save(out.path(), false, 0, "s");
    QStringList expected = {"a_s.jpg", "b_s.jpg", "c_s.jpg", "d_s.jpg", "e_s.jpg"};
    const QString failed = outputOf(2);
    expected.removeOne(failed);
    EXPECT_EQ(listing(out.path()), expected);
    for (const QString& name : expected) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(exif(out.filePath(name), "Make"), "SourceMaker");
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, int(styledMessageBox::Error));
    EXPECT_EQ(boxes[0].text, "Cannot write file: " + QDir::toNativeSeparators(out.filePath(failed))
                                 + ". You may not have the required permissions.<br><br>"
                                   "The unicode characters in path or file name may also be the problem.");
    EXPECT_TRUE(window->progressBar->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A folder link on the way switched while the photos are written: each
// photo goes whole to the folder the link led to when its file was made.
TEST_F(AlignedPhotosTest, AFolderLinkSwitchedDuringTheWriteMovesNoPhoto)
{
    makeWindow();
    loadTagged({"a.jpg", "b.jpg"});
    QTemporaryDir out;
    ASSERT_TRUE(QDir(out.path()).mkdir("first") && QDir(out.path()).mkdir("second"));
    const QByteArray folder = QFile::encodeName(out.filePath("folder"));
    ASSERT_EQ(::symlink("first", folder.constData()), 0);
    savePreprocessedWorker::setWriteHookForTests([&](int index, const QString&) {
        return ::unlink(folder.constData()) == 0 && ::symlink(index == 0 ? "second" : "first", folder.constData()) == 0;
    });
    save(out.filePath("folder"), false, 1, "s");
    // The first photo's file was made in first, the second's in second.
    const QStringList first = listing(out.filePath("first")), second = listing(out.filePath("second"));
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(first[0], QString(outputOf(0)).replace(".jpg", ".tif"));
    EXPECT_EQ(second[0], QString(outputOf(1)).replace(".jpg", ".tif"));
    EXPECT_TRUE(testutil::readFile(out.filePath("first/" + first[0])).startsWith("II*"));
    EXPECT_TRUE(testutil::readFile(out.filePath("second/" + second[0])).startsWith("II*"));
}

// A tag copy the tool does not answer keeps the written files and brings the
// warning.
TEST_F(AlignedPhotosTest, FailedTagCopyWarns)
{
    makeWindow();
    loadTagged({"a.jpg", "b.jpg"});
    QTemporaryDir out;
    saveWithFakeTool(out.path());
    EXPECT_EQ(listing(out.path()), QStringList({"a_s.jpg", "b_s.jpg"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, int(styledMessageBox::Warning));
    EXPECT_EQ(boxes[0].identifier, exifFailedId);
    // Each photo on a line of its own, in the project's order.
    EXPECT_EQ(boxes[0].text, "EXIF transfer failed.<br>" + QDir::toNativeSeparators(out.filePath(outputOf(0)))
                                 + "<br>" + QDir::toNativeSeparators(out.filePath(outputOf(1))));
}

// Every photo written and placed, but the tool refuses the tags of some: the
// warning names each of those photos on a line of its own, in order, escaped,
// and no other.
TEST_F(AlignedPhotosTest, PlacedPhotosWithoutMetadataAreNamedInTheWarning)
{
    makeWindow();
    loadTagged({"a.jpg", "b.jpg", "x&y.jpg", "d.jpg"});
    for (const QStringList& refused : {QStringList{"b.jpg"}, QStringList{"x&y.jpg", "b.jpg"}}) {
        SCOPED_TRACE(refused.join(",").toStdString());
        boxes.clear();
        QTemporaryDir out;
        saveWithFakeTool(out.path(), refused);
        EXPECT_EQ(listing(out.path()).size(), 4);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, int(styledMessageBox::Warning));
        EXPECT_EQ(boxes[0].identifier, exifFailedId);
        // In the photos' order, whatever order the tool refused them in.
        QString expected = "EXIF transfer failed.";
        for (int i = 0; i < window->project->photos.size(); ++i)
            if (refused.contains(QFileInfo(window->project->photos.at(i).path).fileName()))
                expected += "<br>" + QDir::toNativeSeparators(out.filePath(outputOf(i))).toHtmlEscaped();
        EXPECT_EQ(boxes[0].text, expected);
        EXPECT_EQ(boxes[0].text.count("<br>"), refused.size());
    }
    EXPECT_TRUE(boxes[0].text.contains("x&amp;y_s.jpg"));
}

// The box escapes the names of its rich text; the window's status bar and
// message list show them as they are, as plain text.
TEST_F(AlignedPhotosTest, TheStatusListShowsTheNamesAsTheyAre)
{
    makeWindow();
    loadTagged({"a.jpg", "b.jpg"});
    QTemporaryDir out;
    const QString folder = out.filePath("R&D");
    ASSERT_TRUE(QDir().mkpath(folder));
    saveWithFakeTool(folder, {"b.jpg"});
    // The photos load side by side: b.jpg is not always the project's second.
    const int b = QFileInfo(window->project->photos.at(0).path).fileName() == "b.jpg" ? 0 : 1;
    const QString name = QDir::toNativeSeparators(folder + "/" + outputOf(b));
    EXPECT_TRUE(name.endsWith("/R&D/b_s.jpg"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "EXIF transfer failed.<br>" + name.toHtmlEscaped());
    const QString shown = "EXIF transfer failed. " + name;
    EXPECT_EQ(window->statusMessageItem->text(), shown);
    EXPECT_EQ(window->statusMessageItem->textLabel->textFormat(), Qt::PlainText);
    ASSERT_GT(window->messageList->messageCount(), 0);
    const statusMessage* line = window->messageList->messageAt(window->messageList->messageCount() - 1);
    EXPECT_EQ(line->identifier, exifFailedId);
    EXPECT_EQ(line->textLabel->text(), shown);
    EXPECT_EQ(line->textLabel->textFormat(), Qt::PlainText);
}

// A failed write and a tool that does not answer: the error names the photo
// not written and, below, the photos saved without their metadata; names
// are escaped in the lines of the box.
TEST_F(AlignedPhotosTest, PhotosSavedWithoutMetadataAreNamedInTheError)
{
    makeWindow();
    loadTagged({"a.jpg", "b.jpg", "x&y.jpg"});
    QTemporaryDir out;
    savePreprocessedWorker::setWriteHookForTests([](int index, const QString&) { return index != 1; });
    saveWithFakeTool(out.path());
    const auto shown = [&](int i) { return QDir::toNativeSeparators(out.filePath(outputOf(i))).toHtmlEscaped(); };
    EXPECT_EQ(listing(out.path()).size(), 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, int(styledMessageBox::Error));
    EXPECT_EQ(boxes[0].text, "Cannot write file: " + shown(1)
                                 + ". You may not have the required permissions.<br><br>"
                                   "The unicode characters in path or file name may also be the problem.<br><br>"
                                   "EXIF transfer failed.<br>"
                                 + shown(0) + "<br>" + shown(2));
    EXPECT_TRUE(boxes[0].text.contains("x&amp;y_s.jpg"));
}

// Photos of a project file take their metadata from the carrier files in the
// session folder; with colour management on the photo's profile is embedded.
TEST_F(AlignedPhotosTest, ProjectPhotosUseTheirCarriersAndProfiles)
{
    options->colorManagementEnabled = true;
    makeWindow();
    loadTagged({"a.jpg", "b.jpg"}, true);
    ASSERT_TRUE(boxes.empty());
    processingProject* p = window->project;
    ASSERT_TRUE(p->colorManagementActive);
    // Each photo's place in the project file differs from its place in the
    // list: the carrier follows the place in the file.
    const int n = p->photos.size();
    for (int i = 0; i < n; ++i) {
        p->photos[i].projectData.index = n - 1 - i;
        const QString carrier = p->getExifFileName(n - 1 - i);
        ASSERT_TRUE(picture(8, 8, 10).save(carrier, "JPG"));
        tag(carrier, {"-Make=Carrier" + QFileInfo(p->photos[i].path).completeBaseName()});
        p->photos[i].path += "-bvpx";
    }
    QTemporaryDir out;
    save(out.path(), false, 0, "s");
    EXPECT_EQ(exif(out.filePath("a_s.jpg"), "Make"), "Carriera");
    EXPECT_EQ(exif(out.filePath("b_s.jpg"), "Make"), "Carrierb");
    // The photos' own Adobe RGB profile (red column), not sRGB's.
    EXPECT_EQ(exif(out.filePath("b_s.jpg"), "ICC_Profile:RedMatrixColumn"), "0.60973 0.3111 0.01947");
    EXPECT_TRUE(boxes.empty());
}

// A file system with neither the no-replace flag nor hard links (some FUSE
// and network mounts): every photo is saved with its metadata, names taken
// before or during the run move the counter on, and nothing else stays.
TEST_F(AlignedPhotosTest, AFileSystemWithoutTheNoReplaceFlagOrHardLinksTakesEveryPhoto)
{
    struct restore_t {
        ~restore_t() { setFlagAndHardLinksMissingForTests(false); }
    } restore;
    makeWindow();
    loadTagged({"IMG_0001.jpg", "IMG_0002.jpg", "other/IMG_0001.jpg"});
    QTemporaryDir out;
    ASSERT_TRUE(testutil::writeFile(out.filePath("IMG_0002_s.tif"), "mine"));
    setFlagAndHardLinksMissingForTests(true);
    // A name taken once the photos are written, before they take names.
    savePreprocessedWorker::setWriteHookForTests([&](int index, const QString&) {
        return index != 2 || testutil::writeFile(out.filePath("IMG_0001_s_1.tif"), "late");
    });
    save(out.path(), false, 1, "s");
    EXPECT_EQ(listing(out.path()), QStringList({"IMG_0001_s.tif", "IMG_0001_s_1.tif", "IMG_0001_s_2.tif",
                                                "IMG_0002_s.tif", "IMG_0002_s_1.tif"}));
    EXPECT_EQ(testutil::readFile(out.filePath("IMG_0002_s.tif")), "mine");
    EXPECT_EQ(testutil::readFile(out.filePath("IMG_0001_s_1.tif")), "late");
    for (const char* name : {"IMG_0001_s.tif", "IMG_0001_s_2.tif", "IMG_0002_s_1.tif"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(exif(out.filePath(name), "Make"), "SourceMaker");
        EXPECT_EQ(exif(out.filePath(name), "XResolution"), "240");
    }
    EXPECT_TRUE(boxes.empty());
}

// A photo whose name no file system takes (one byte past the longest): the
// error names it with the reason; the other photo is saved with its
// metadata, and no file of the program's own stays.
TEST_F(AlignedPhotosTest, ANameTooLongIsNamedInTheErrorWithTheReason)
{
    makeWindow();
    QString stem = QString::fromUtf8("\xc3\xa9t\xc3\xa9-");
    while (QFile::encodeName(stem).size() < 238)
        stem += 'x';
    loadTagged({"a.jpg", stem + ".jpg"});
    QTemporaryDir out;
    save(out.path(), false, 0, "longestnamess");
    const QString tooLong = out.filePath(stem + "_longestnamess.jpg");
    ASSERT_EQ(QFile::encodeName(QFileInfo(tooLong).fileName()).size(), 256);
    EXPECT_EQ(listing(out.path()), QStringList{"a_longestnamess.jpg"});
    EXPECT_EQ(exif(out.filePath("a_longestnamess.jpg"), "Make"), "SourceMaker");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, int(styledMessageBox::Error));
    EXPECT_EQ(boxes[0].text, "Cannot write file: " + QDir::toNativeSeparators(tooLong) + ": "
                                 + QString::fromLocal8Bit(strerror(ENAMETOOLONG)) + ".");
    EXPECT_TRUE(window->progressBar->isHidden());
}

// Written photos that no way can give their names (no flag, no hard links
// and no name can be claimed), around one whose write failed: the error
// names every photo in order, each with its reason, and no file of the
// program's own stays behind.
TEST_F(AlignedPhotosTest, EveryPhotoNoNameCanKeepIsNamedInTheError)
{
    struct restore_t {
        ~restore_t() { setFlagAndHardLinksMissingForTests(false); }
    } restore;
    makeWindow();
    loadTagged({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    QTemporaryDir out;
    setFlagAndHardLinksMissingForTests(true, true);
    savePreprocessedWorker::setWriteHookForTests([](int index, const QString&) { return index != 1; });
    save(out.path(), false, 1, "s");
    EXPECT_TRUE(listing(out.path()).isEmpty());
    const auto tif = [&](int i) {
        return QDir::toNativeSeparators(out.filePath(QString(outputOf(i)).replace(".jpg", ".tif")));
    };
    const auto refused = [&](int i) {
        return "Cannot write file: " + tif(i) + ": " + QString::fromLocal8Bit(strerror(EPERM)) + ".";
    };
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, int(styledMessageBox::Error));
    EXPECT_EQ(boxes[0].text, refused(0) + "<br>Cannot write file: " + tif(1)
                                 + ". You may not have the required permissions.<br>" + refused(2) + "<br>"
                                 + refused(3)
                                 + "<br><br>The unicode characters in path or file name may also be the problem.");
    EXPECT_TRUE(window->progressBar->isHidden());
}
