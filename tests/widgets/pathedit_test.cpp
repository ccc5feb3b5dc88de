/*
 * Drives pathEdit's validation, its browse flow and its filter strings through hooks instead of
 * real dialogs. boxRecorder answers every styledMessageBox with a fixed button and keeps each
 * box's text, and setFileDialogForTests replaces the file dialog with a function, so each test
 * installs its hook before the call that could show a dialog and clears it afterwards. Each
 * validation case builds a fresh pathEdit, sets the line edit's text and calls validatePath. It
 * then checks the returned flag, the line edit's "error" property, how often changed fired and the
 * last message shown.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include "qt_test_shim.h"

#include <vector>

#include "widget_options.h"
#include "widgets/pathedit.h"
#include "widgets/styledmessagebox.h"

namespace {

// Answers every box with a fixed button and records the texts.
struct boxRecorder {
    // The hook is set through a static call, so it answers every box shown until the destructor
    // clears it; the lambda captures this, so boxes must not appear after the recorder is gone.
    explicit boxRecorder(int answer)
    {
        styledMessageBox::setTestHook([this, answer](styledMessageBox& b) {
            // Texts are appended in the order the boxes appear; the cases compare only the last
            // one.
            texts.push_back(b.text());
            return answer;
        });
    }
    ~boxRecorder() { styledMessageBox::setTestHook({}); }
    std::vector<QString> texts;
};

// Creates an empty file; a failing ASSERT inside this void helper ends only the helper, not the
// calling test.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(PathEdit, Outcomes)
{
    scopedWidgetOptions opts;
    QTemporaryDir tmp;
    const QString root = tmp.path();
    // The upper-case suffix checks that kind 7 accepts .TIF whatever its case, photo.jpg exists
    // but has the wrong type, and master.tif is the existing file for the replace rows.
    touch(root + "/frame.TIF");
    touch(root + "/photo.jpg");
    touch(root + "/master.tif");
    // missingDir is never created before the table, so every row using it sees a missing folder.
    const QString missingDir = root + "/missing";

    // answer is the button every box returns, result is what validatePath must return, and an
    // empty message means no box may appear at all.
    const struct {
        const char* name;
        bool folderMode, existingMode;
        int kind;
        QString path;
        int answer;
        bool result;
        QString message;
    } cases[] = {
        {"empty", false, true, 7, "", styledMessageBox::Yes, false, ""},
        {"existing, missing folder", true, true, 0, missingDir, styledMessageBox::Yes, false, ""},
        {"write, create declined", true, false, 0, missingDir + "/a", styledMessageBox::No, false,
         "The directory doesn't exist! Do you want to create it?"},
        {"write, two levels", true, false, 0, missingDir + "/a/b", styledMessageBox::Yes, false,
         "The directory cannot be created!"},
        {"kind 7 upper case", false, true, 7, root + "/frame.TIF", styledMessageBox::Yes, true, ""},
        {"kind 7 wrong type", false, true, 7, root + "/photo.jpg", styledMessageBox::Yes, false,
         "Not a valid file name or file type."},
        {"existing file missing", false, true, 7, root + "/none.tif", styledMessageBox::Yes, false,
         "File does not exist."},
        {"replace refused", false, false, 7, root + "/master.tif", styledMessageBox::No, false,
         "File already exists. Do you want to replace it?"},
        {"replace closed", false, false, 7, root + "/master.tif", 0, true,
         "File already exists. Do you want to replace it?"},
        {"write new file", false, false, 2, root + "/out.exr", styledMessageBox::Yes, true, ""},
        {"folder exists", true, true, 0, root, styledMessageBox::Yes, true, ""},
    };
    // "write, two levels" answers Yes and still fails, because only one missing level is created;
    // "replace closed" answers 0, neither Yes nor No, and passes, so only an explicit No refuses a
    // replace.
    for (const auto& c : cases) {
        pathEdit edit(c.folderMode, c.existingMode, c.kind, QString(), true);
        boxRecorder boxes(c.answer);
        // Failing rows expect zero emissions, so setting the text alone never emits changed; only
        // a successful validatePath does.
        signalSpy changed(&edit, &pathEdit::changed);
        edit.lineEdit->setText(c.path);
        EXPECT_EQ(edit.validatePath(), c.result) << c.name;
        EXPECT_EQ(edit.lineEdit->property("error").toBool(), !c.result) << c.name;
        EXPECT_EQ(changed.count(), c.result ? 1 : 0) << c.name;
        if (c.message.isEmpty())
            EXPECT_TRUE(boxes.texts.empty()) << c.name;
        else
            EXPECT_EQ(boxes.texts.back(), c.message) << c.name;
    }

    // Yes creates exactly one missing level.
    {
        // A single missing level is created on Yes, and validDir(false) then reports it with
        // native separators.
        pathEdit edit(true, false, 0, QString(), true);
        boxRecorder boxes(styledMessageBox::Yes);
        edit.lineEdit->setText(missingDir);
        EXPECT_TRUE(edit.validatePath());
        EXPECT_TRUE(QDir(missingDir).exists());
        EXPECT_EQ(edit.validDir(false), QDir::toNativeSeparators(missingDir));
    }
    // Without error-if-empty an empty field is no error.
    pathEdit logo(false, true, 3, QString(), false);
    EXPECT_FALSE(logo.lineEdit->property("error").toBool());
    EXPECT_FALSE(logo.validatePath());
    EXPECT_FALSE(logo.lineEdit->property("error").toBool());
    pathEdit strict(false, true, 3, QString(), true);
    EXPECT_TRUE(strict.lineEdit->property("error").toBool());
}

TEST(PathEdit, EditingFinishedEmitsChangedTwice)
{
    scopedWidgetOptions opts;
    QTemporaryDir tmp;
    pathEdit edit(true, true, 0, QString(), true);
    signalSpy changed(&edit, &pathEdit::changed);
    edit.lineEdit->setText(tmp.path());
    // One editingFinished on a valid folder yields two emissions of changed, and the test holds
    // that count.
    emit edit.lineEdit->editingFinished();
    EXPECT_EQ(changed.count(), 2);
}

TEST(PathEdit, BrowseUsesTheReplaceableDialog)
{
    scopedWidgetOptions opts;
    QTemporaryDir tmp;
    touch(tmp.path() + "/a.hdr");
    std::vector<pathEdit::dialogRequest_t> asked;
    QString answer = tmp.path() + "/a.hdr";
    // The hook gets each request and returns the chosen path; an empty return acts as a cancelled
    // dialog.
    pathEdit::setFileDialogForTests([&](const pathEdit::dialogRequest_t& r) {
        asked.push_back(r);
        return answer;
    });
    pathEdit edit(false, true, 2, QString(), true);
    edit.browseStartFolder = tmp.path();
    signalSpy changed(&edit, &pathEdit::changed);
    // The line edit is still empty, so the first request starts at browseStartFolder and lists the
    // three kind-2 filters.
    edit.browse();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].mode, 1);
    EXPECT_EQ(asked[0].title, "Select file");
    EXPECT_EQ(asked[0].start, tmp.path());
    EXPECT_EQ(asked[0].filter, "OpenEXR (*.exr);;Radiance RGBE (*.hdr);;32-bit TIFF (*.tif)");
    EXPECT_EQ(edit.lineEdit->text(), QDir::toNativeSeparators(answer));
    EXPECT_EQ(changed.count(), 1);

    // After the first pick the text ends in .hdr, so the second request starts at that text and
    // preselects the matching filter; it adds a second emission of changed.
    edit.browse(); // the current suffix picks the preferred filter
    EXPECT_EQ(asked[1].selectedFilter, "Radiance RGBE (*.hdr)");
    EXPECT_EQ(asked[1].start, edit.lineEdit->text());

    answer.clear(); // cancelled: nothing changes
    edit.browse();
    EXPECT_EQ(changed.count(), 2);
    // The hook captures asked and answer by reference, so it is cleared before those locals go out
    // of scope.
    pathEdit::setFileDialogForTests({});
}

// Strings are compared exactly, leading space included; kind 5 makes the combined
// TIFF/FITS/PGM/RAW filter active, giving 31 extensions: tif, tiff, fit, fts, fits and pgm plus
// the 25 RAW suffixes.
TEST(PathEdit, FilterStringsAreExact)
{
    pathEdit edit(false, true, 5, QString(), true);
    const QString makers =
        "Canon RAW (*.crw *.cr2 *.cr3);;Nikon RAW (*.nef *.nrw);;Fuji RAW (*.raf);;Olympus RAW (*.orf);;"
        "Sony RAW (*.srf *.sr2 *.arw);;Samsung RAW (*.srw);;Pentax RAW (*.pef);;Minolta RAW (*.mrw *.mdc);;"
        "Kodak RAW (*.dcr *.dcs *.kdc);;Leica RAW (*.raw *.dng);;Sigma RAW (*.x3f);;Hasselblad RAW (*.3fr);;"
        "Epson RAW (*.erf);;Panasonic RAW (*.raw *.rw2 *.rwl);;GoPro RAW(*.gpr);;Adobe Digital Negative (*.dng);;";
    EXPECT_EQ(edit.settingsFilter, "Brivalo settings (*.bvsx)");
    EXPECT_EQ(edit.rawFilter, " (*.3fr *.raw *.rw2 *.crw *.cr2 *.cr3 *.mrw *.nef *.orf *.gpr *.dng *.pef *.arw "
                              "*.dcr *.kdc *.srf *.sr2 *.raf *.mdc *.erf *.x3f *.dcs *.rwl *.nrw *.srw);;" +
                                  makers);
    EXPECT_EQ(edit.tiffFitsFilter,
              " (*.tif *.tiff *.fit *.fts *.fits);;TIFF 8/16/32-bit (*.tif *.tiff);;FITS (*.fts *.fit *.fits)");
    EXPECT_EQ(edit.tiffFitsPgmRawFilter,
              " (*.tif *.tiff *.fit *.fts *.fits *.pgm *.3fr *.raw *.rw2 *.crw *.cr2 *.cr3 *.mrw *.nef *.orf *.gpr "
              "*.dng *.pef *.arw *.dcr *.kdc *.srf *.sr2 *.raf *.mdc *.erf *.x3f *.dcs *.rwl *.nrw *.srw);;"
              "TIFF 8/16/32-bit (*.tif *.tiff);;FITS (*.fts *.fit *.fits);;PGM (*.pgm);;" +
                  makers);
    EXPECT_EQ(edit.activeFilter, edit.tiffFitsPgmRawFilter);
    EXPECT_EQ(edit.acceptedExtensions.size(), 31);
}
