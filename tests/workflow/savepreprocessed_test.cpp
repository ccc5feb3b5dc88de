// The "Save preprocessed input photos" dialog: its defaults, the options per
// format, the checks on "Save" and what it stores.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "common/dialog_keys.h"
#include "common/gui_wait.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/saveoptions.h"
#include "workflow/savepreprocesseddialog.h"

namespace {

// The exact texts the message-box hook records; a change of wording in the dialog breaks every
// comparison against `boxes`.
const char* const missingFolder = "Error! The specified directory does not exist!";
const char* const badAffix = "Error! The prefix or suffix contains characters that cannot be used in file names.";

class SavePreprocessedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // `saved` keeps the global options pointer so TearDown can put it back. The settings file
        // is removed before the fresh settings object is built, so no file from an earlier run
        // exists when it is made.
        saved = globalOptions;
        QFile::remove(settingsFilePath());
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
        ASSERT_TRUE(folder.isValid());
        // Every message box goes to this hook instead of a real modal box. Its text is appended to
        // `boxes` and Ok is returned at once, so a Save click never waits for a user.
        styledMessageBox::setTestHook([this](styledMessageBox& b) {
            boxes.push_back(b.text());
            return int(styledMessageBox::Ok);
        });
    }
    void TearDown() override
    {
        // The hook is cleared and the pointer restored, so later tests never reach this fixture's
        // options object, which `options` frees with the fixture.
        styledMessageBox::setTestHook({});
        globalOptions = saved;
    }

    // Only a null QString selects the temporary folder. Passing "" would hand the dialog an empty
    // start path instead. The dialog is shown so that its visibility checks reflect the real
    // layout.
    std::unique_ptr<savePreprocessedDialog> open(const QString& start = QString())
    {
        auto d = std::make_unique<savePreprocessedDialog>(nullptr, nullptr, start.isNull() ? folder.path() : start);
        d->show();
        return d;
    }

    // Which option widgets show: "J" JPEG quality, "2" JPEG 2000 quality and
    // bit depth, "T" TIFF; "-" none.
    static QString shown(savePreprocessedDialog& d)
    {
        QString r;
        // isVisibleTo(&d) asks whether the widget shows within the dialog. "J" and "2" both need
        // the JPEG options group itself to be visible. "2" also needs both the JPEG 2000 slider
        // and the bit-depth box, and either one alone adds nothing. For example, TIFF selected
        // gives "T", and PNG gives "-".
        const bool jpeg = d.jpegOptions->isVisibleTo(&d);
        if (jpeg && d.jpegOptions->quality->isVisibleTo(&d))
            r += "J";
        if (jpeg && d.jpegOptions->quality2000->isVisibleTo(&d) && d.jpegOptions->bitDepthBox->isVisibleTo(&d))
            r += "2";
        if (d.tiffOptions->isVisibleTo(&d))
            r += "T";
        return r.isEmpty() ? "-" : r;
    }

    // `options` owns the settings object that the dialog reads through globalOptions; `saved` is
    // the pointer it displaced.
    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* saved = nullptr;
    QTemporaryDir folder;
    // Texts of the message boxes, in the order they appeared; a test clears the vector where it
    // counts boxes per click.
    std::vector<QString> boxes;
};

} // namespace

TEST_F(SavePreprocessedTest, DefaultsAndOptionsPerFormat)
{
    auto d = open();
    EXPECT_EQ(d->windowTitle(), "Save preprocessed input photos");
    EXPECT_EQ(d->prefixSuffixEdit->text(), "preprocessed");
    EXPECT_TRUE(d->suffixButton->isChecked());
    EXPECT_FALSE(d->prefixButton->isChecked());
    EXPECT_EQ(d->formatBox->currentText(), "JPEG");
    EXPECT_EQ(d->folderEdit->dir(), absoluteNativePath(folder.path()));
    EXPECT_EQ(shown(*d), "J");
    // The colour-space and metadata groups never show here.
    for (QWidget* w : std::initializer_list<QWidget*>{ d->jpegOptions->colorSpaceGroup, d->jpegOptions->exif,
                                                       d->tiffOptions->colorSpaceGroup, d->tiffOptions->exif })
        EXPECT_FALSE(w->isVisibleTo(d.get()));

    // The item data is the number stored as the format, and it is not the row index. JPEG 2000
    // sits at index 1 with data 3, TIFF at index 2 with data 1, and PNG at index 3 with data 2.
    const struct {
        const char* text;
        int data;
        const char* shown;
    } rows[] = { { "JPEG", 0, "J" }, { "JPEG 2000 (JP2)", 3, "2" }, { "TIFF", 1, "T" }, { "PNG", 2, "-" } };
    // Starting at index 0, setting index 0 first would be no change. Walking down from 3 makes
    // every step a real change of index, including the last one back to JPEG.
    for (int r = 3; r >= 0; --r) {
        d->formatBox->setCurrentIndex(r);
        EXPECT_EQ(d->formatBox->currentText(), rows[r].text);
        EXPECT_EQ(d->formatBox->currentData().toInt(), rows[r].data);
        EXPECT_EQ(shown(*d), rows[r].shown) << rows[r].text;
    }

    // The stored format picks its row; one no row carries gives JPEG.
    for (const auto& c : { std::pair<int, const char*>{ 1, "TIFF" }, { 3, "JPEG 2000 (JP2)" }, { 4, "JPEG" } }) {
        // The options are changed before open(), so each new dialog reads them when it is built.
        // The prefix choice and the text are checked for every format value, including the one
        // with no matching row.
        options->savePreprocessedFormat = c.first;
        options->savePreprocessedPrefix = true;
        options->savePreprocessedPrefixSuffix = "pre";
        auto e = open();
        EXPECT_EQ(e->formatBox->currentText(), c.second) << c.first;
        EXPECT_TRUE(e->prefixButton->isChecked());
        EXPECT_EQ(e->prefixSuffixEdit->text(), "pre");
    }
}

TEST_F(SavePreprocessedTest, SaveChecksAndStores)
{
    // Stored bit depths of 2 show as combo index 1, so the stored value is the index plus one.
    // Compression 1 shows as index 1, so compression is stored as the index itself.
    options->savingResultJpegQuality = 91;
    options->savingResultJpeg2000Quality = 88;
    options->savingResultJpeg2000BitDepth = 2;
    options->savingResultTiffBitDepth = 2;
    options->savingResultTiffCompression = 1;
    auto d = open();
    EXPECT_EQ(d->jpegOptions->quality->value(), 91);
    EXPECT_EQ(d->jpegOptions->quality2000->value(), 88);
    EXPECT_EQ(d->jpegOptions->bitDepth->currentIndex(), 1);
    EXPECT_EQ(d->tiffOptions->bitDepth->currentIndex(), 1);
    EXPECT_EQ(d->tiffOptions->compression->currentIndex(), 1);

    // An empty text becomes "_aligned" as a suffix; the dialog stays.
    d->prefixButton->setChecked(true);
    d->prefixSuffixEdit->clear();
    // The click neither closes the dialog nor stores anything. The stored text keeps its default
    // "preprocessed" while the field gets its replacement.
    d->saveButton->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->prefixSuffixEdit->text(), "_aligned");
    EXPECT_TRUE(d->suffixButton->isChecked());
    EXPECT_EQ(options->savePreprocessedPrefixSuffix, "preprocessed");

    // A missing folder: the error, nothing stored.
    d->folderEdit->checkPath(folder.path() + "/missing", true, true);
    d->formatBox->setCurrentIndex(2);
    d->saveButton->click();
    EXPECT_EQ(boxes, std::vector<QString>{ missingFolder });
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(options->savePreprocessedFormat, 0);

    // Text that would reach outside the file name is refused (nothing stored).
    d->folderEdit->checkPath(folder.path(), true, true);
    // The list holds a parent reference, both path separators, a control character, the bare "."
    // and "..", and a tab. `boxes` is cleared each time, so each click must raise exactly one
    // badAffix box.
    for (const QString& bad : QStringList{ "../x", "a/b", "a\\b", QString("a") + QChar(1) + "b", ".", "..", "a\tb" }) {
        boxes.clear();
        d->prefixSuffixEdit->setText(bad);
        d->saveButton->click();
        EXPECT_EQ(boxes, std::vector<QString>{ badAffix }) << bad.toStdString();
        EXPECT_TRUE(d->isVisible());
    }
    EXPECT_EQ(options->savePreprocessedPrefixSuffix, "preprocessed");
    EXPECT_EQ(options->savePreprocessedFormat, 0);

    // No more than 32 characters go in.
    d->prefixSuffixEdit->clear();
    // Typed one key at a time, 40 characters leave 32 in the field.
    QTest::keyClicks(d->prefixSuffixEdit, QString(40, 'x'));
    EXPECT_EQ(d->prefixSuffixEdit->text(), QString(32, 'x'));

    // TIFF stores its two boxes only.
    d->prefixSuffixEdit->setText("-al");
    d->prefixButton->setChecked(true);
    d->tiffOptions->bitDepth->setCurrentIndex(0);
    d->tiffOptions->compression->setCurrentIndex(2);
    d->jpegOptions->quality->setValue(75);
    d->saveButton->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(options->savePreprocessedPrefixSuffix, "-al");
    EXPECT_TRUE(options->savePreprocessedPrefix);
    EXPECT_EQ(options->savePreprocessedFormat, 1);
    EXPECT_EQ(options->savingResultTiffBitDepth, 1);
    EXPECT_EQ(options->savingResultTiffCompression, 2);
    EXPECT_EQ(options->savingResultJpegQuality, 91);

    // JPEG stores the JPEG 2000 choices as they stand too.
    auto j = open();
    j->jpegOptions->quality->setValue(80);
    j->jpegOptions->quality2000->setValue(72);
    j->jpegOptions->bitDepth->setCurrentIndex(0);
    j->formatBox->setCurrentIndex(0);
    j->saveButton->click();
    EXPECT_EQ(j->result(), QDialog::Accepted);
    EXPECT_EQ(options->savePreprocessedFormat, 0);
    EXPECT_EQ(options->savingResultJpegQuality, 80);
    EXPECT_EQ(options->savingResultJpeg2000Quality, 72);
    EXPECT_EQ(options->savingResultJpeg2000BitDepth, 1);

    // PNG leaves every "SavingResult" value alone.
    auto p = open();
    p->jpegOptions->quality->setValue(70);
    p->tiffOptions->compression->setCurrentIndex(0);
    // Index 3 is PNG, stored as 2. The widget changes to quality 70 and compression 0 are dropped,
    // so 80 and 2 from the earlier saves remain.
    p->formatBox->setCurrentIndex(3);
    p->saveButton->click();
    EXPECT_EQ(p->result(), QDialog::Accepted);
    EXPECT_EQ(options->savePreprocessedFormat, 2);
    EXPECT_EQ(options->savingResultJpegQuality, 80);
    EXPECT_EQ(options->savingResultTiffCompression, 2);

    // "Cancel" stores nothing.
    auto c = open();
    c->prefixSuffixEdit->setText("other");
    // The Cancel button is found by its object name. Its click hides the dialog, and the text
    // stays "-al" from the TIFF save.
    c->findChild<QPushButton*>("cancelButton")->click();
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(options->savePreprocessedPrefixSuffix, "-al");
}

// A quality typed and confirmed with Return: the next Return saves with it,
// whichever button the toolkit would take first; Escape still cancels.
TEST_F(SavePreprocessedTest, ASecondReturnAfterATypedQualitySaves)
{
    // Format index 1 is JPEG 2000. Its row ends with the keypad Enter key, and the other two rows
    // end with Return and Escape.
    const struct {
        const char* name;
        int format;
        bool jpeg2000;
        Qt::Key second;
    } rows[] = {
        {"JPEG", 0, false, Qt::Key_Return},
        {"JPEG 2000", 1, true, Qt::Key_Enter},
        {"Escape", 0, false, Qt::Key_Escape},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        options->savingResultJpegQuality = 91;
        options->savingResultJpeg2000Quality = 88;
        auto d = open();
        d->formatBox->setCurrentIndex(row.format);
        QApplication::setActiveWindow(d.get());
        // The row stops here if the dialog has not become the active window within
        // testutil::windowWaitMs.
        ASSERT_TRUE(testutil::waitFor([&d]() { return d->isActiveWindow(); }, testutil::windowWaitMs));
        slider* quality = row.jpeg2000 ? d->jpegOptions->quality2000 : d->jpegOptions->quality;
        testutil::typeIntoSlider(quality, "85");
        // The first Return only confirms the typed value: the dialog must stay open with the
        // slider at 85.
        testutil::pressKey(Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(quality->value(), 85);
        testutil::pressKey(row.second);
        EXPECT_FALSE(d->isVisible());
        const bool saved = row.second != Qt::Key_Escape;
        EXPECT_EQ(d->result(), saved ? QDialog::Accepted : QDialog::Rejected);
        // Only the quality of the chosen format changes. The JPEG row stores 85 and 88, the JPEG
        // 2000 row stores 91 and 85, and Escape leaves 91 and 88.
        EXPECT_EQ(options->savingResultJpegQuality, saved && !row.jpeg2000 ? 85 : 91);
        EXPECT_EQ(options->savingResultJpeg2000Quality, saved && row.jpeg2000 ? 85 : 88);
        // `boxes` is never cleared between rows, so this checks that no row raised any message
        // box.
        EXPECT_TRUE(boxes.empty());
    }
}
