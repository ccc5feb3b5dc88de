/*
 * Builds the dialog's widgets and layout, restores the last prefix or suffix text, its side and
 * the format from the program settings, and uses typeChanged to show only the option group of the
 * chosen format. doAccept checks the folder and the text, writes the choices back to the settings
 * and accepts. The JPEG and TIFF option groups join the options row, which adopts them. Their
 * colour-space and metadata groups stay hidden, so only quality, bit depth and compression are
 * offered.
 */
#include "workflow/savepreprocesseddialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "widgets/numberspinbox.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"
#include "widgets/saveoptions.h"

savePreprocessedDialog::savePreprocessedDialog(QWidget* parent, processingProject* project, QString folder)
    : styledDialog(parent, false, false, true, true, true), project(project)
{
    const double s = uiScale();
    const QString title = tr("Save preprocessed input photos");
    setWindowTitle(title);
    titleLabel->setText(title);
    setModal(true);

    folderEdit = new pathEdit(true, true, 0, QString(), true, this);
    folderEdit->setObjectName("folderEdit");
    folderEdit->setMinimumWidth(int(400 * s));
    suffixButton = new QRadioButton(tr("Suffix"), this);
    prefixButton = new QRadioButton(tr("Prefix"), this);
    prefixSuffixEdit = new QLineEdit(this);
    prefixSuffixEdit->setObjectName("prefixSuffixEdit");
    // 32 is also the length preprocessedAffix keeps, so text typed here is never cut when it
    // enters a file name.
    prefixSuffixEdit->setMaxLength(32);
    formatBox = new QComboBox(this);
    formatBox->setObjectName("formatBox");
    // The item data are the format codes that preprocessedExtension and the worker use (0 JPEG, 1
    // TIFF, 2 PNG, 3 JP2). The row order differs from the codes, so the code always reads itemData
    // and never the row index.
    formatBox->addItem("JPEG", 0);
    formatBox->addItem("JPEG 2000 (JP2)", 3);
    formatBox->addItem("TIFF", 1);
    formatBox->addItem("PNG", 2);
    formatBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    formatBox->setMaximumWidth(int(80 * s));
    jpegOptions = new saveOptsJpeg(project, false, false);
    jpegOptions->colorSpaceGroup->hide();
    jpegOptions->exif->hide();
    tiffOptions = new saveOptsTiff(project, false);
    tiffOptions->colorSpaceGroup->hide();
    tiffOptions->exif->hide();
    saveButton = new QPushButton(tr("Save"), this);
    saveButton->setObjectName("saveButton");
    saveButton->setStyleSheet("QPushButton { font: bold; }");
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName("cancelButton");

    auto* layout = new QVBoxLayout(this);
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(new QLabel(tr("Save to") + ":", this));
    folderRow->addWidget(folderEdit, 1);
    layout->addLayout(folderRow);
    auto* saveAs = new QGroupBox(tr("Save as"), this);
    auto* saveAsLayout = new QVBoxLayout(saveAs);
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(suffixButton);
    nameRow->addWidget(prefixButton);
    nameRow->addWidget(prefixSuffixEdit, 1);
    nameRow->addSpacing(int(20 * s));
    nameRow->addWidget(formatBox);
    saveAsLayout->addLayout(nameRow);
    auto* optionsBox = new QGroupBox(saveAs);
    optionsBox->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    auto* optionsRow = new QHBoxLayout(optionsBox);
    optionsRow->addWidget(jpegOptions);
    optionsRow->addWidget(tiffOptions);
    saveAsLayout->addWidget(optionsBox);
    layout->addWidget(saveAs);
    layout->addSpacing(20);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    folderEdit->checkPath(folder, false, false);
    // Connected before the settings are restored. The restore blocks this signal, and the explicit
    // call at the end runs typeChanged exactly once.
    connect(formatBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &savePreprocessedDialog::typeChanged);
    connect(saveButton, &QPushButton::clicked, this, &savePreprocessedDialog::doAccept);
    makeAcceptDefault(saveButton);
    connect(cancelButton, &QPushButton::clicked, this, &QWidget::close);

    // Without a settings object, suffix is selected and the format stays on the first row, JPEG.
    if (globalOptions) {
        prefixSuffixEdit->setText(globalOptions->savePreprocessedPrefixSuffix);
        prefixButton->setChecked(globalOptions->savePreprocessedPrefix);
        suffixButton->setChecked(!globalOptions->savePreprocessedPrefix);
        // findData gives -1 when the stored code matches no item. The combo then keeps JPEG.
        const int row = formatBox->findData(globalOptions->savePreprocessedFormat);
        if (row >= 0) {
            const QSignalBlocker block(formatBox);
            formatBox->setCurrentIndex(row);
        }
    } else {
        suffixButton->setChecked(true);
    }
    // Needed because no signal fires in two cases: setting row 0 changes nothing, and any other
    // row was set while the signal was blocked.
    typeChanged(formatBox->currentIndex());
}

void savePreprocessedDialog::typeChanged(int t)
{
    // t is a row and f is its format code. For example, row 1 gives f = 3 (JP2): the JPEG group
    // shows with quality2000 and the bit-depth box, and quality is hidden. Row 3 gives f = 2
    // (PNG), and neither group shows.
    const int f = formatBox->itemData(t).toInt();
    jpegOptions->hide();
    tiffOptions->hide();
    jpegOptions->setVisible(f == 0 || f == 3);
    jpegOptions->quality->setVisible(f == 0);
    jpegOptions->quality2000->setVisible(f == 3);
    jpegOptions->bitDepthBox->setVisible(f == 3);
    tiffOptions->setVisible(f == 1);
}

// The whole text may not be "." or "..". No character may be a slash, a backslash, a control
// character or NUL. Empty text passes, because the loop has nothing to test, so callers must check
// for emptiness themselves. For example, "_v2" passes and "a/b" fails. preprocessedAffix replaces
// these characters instead of refusing them.
bool savePreprocessedDialog::affixUsable(const QString& text)
{
    if (text == "." || text == "..")
        return false;
    for (const QChar c : text)
        if (c == '/' || c == '\\' || c.category() == QChar::Other_Control || c.unicode() == 0)
            return false;
    return true;
}

void savePreprocessedDialog::doAccept()
{
    if (refusedNumberStopsAccept(this))
        return;
    const QString dir = folderEdit->validDir(true);
    // Each failed check returns without accept(), so the dialog stays open for a correction.
    if (!dirExists(dir)) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Error! The specified directory does not exist!"),
                             styledMessageBox::Ok);
        box.exec();
        return;
    }
    // Empty text is replaced by the suffix "_aligned" and the dialog stays open, so the user sees
    // the default before pressing Save again.
    if (prefixSuffixEdit->text().isEmpty()) {
        prefixSuffixEdit->setText("_aligned");
        suffixButton->setChecked(true);
        return;
    }
    // The text becomes part of every file name written into the folder.
    if (!affixUsable(prefixSuffixEdit->text())) {
        styledMessageBox box(this, styledMessageBox::Error,
                             tr("Error! The prefix or suffix contains characters that cannot be used in file names."),
                             styledMessageBox::Ok);
        box.exec();
        return;
    }
    // The format code, not the row, is stored; the constructor finds the row again with findData.
    const int format = formatBox->currentData().toInt();
    if (globalOptions) {
        globalOptions->savePreprocessedPrefixSuffix = prefixSuffixEdit->text();
        globalOptions->savePreprocessedPrefix = prefixButton->isChecked();
        globalOptions->savePreprocessedFormat = format;
        // Only the chosen format's options are stored. JPEG and JP2 share one group, so both store
        // both qualities and the JP2 bit depth. PNG stores only its format code.
        if (format == 0 || format == 3) {
            globalOptions->savingResultJpegQuality = int(jpegOptions->quality->value());
            globalOptions->savingResultJpeg2000Quality = int(jpegOptions->quality2000->value());
            // Rows are stored one-based: row 0 stores 1 and row 1 stores 2.
            globalOptions->savingResultJpeg2000BitDepth = jpegOptions->bitDepth->currentIndex() + 1;
        } else if (format == 1) {
            globalOptions->savingResultTiffBitDepth = tiffOptions->bitDepth->currentIndex() + 1;
            globalOptions->savingResultTiffCompression = tiffOptions->compression->currentIndex();
        }
    }
    accept();
}

void savePreprocessedDialog::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Only a show started by the program refits the size to the visible option group and
    // moves focus to Save.
    if (!event->spontaneous()) {
        adjustSize();
        saveButton->setFocus(Qt::OtherFocusReason);
    }
    styledDialog::showEvent(event);
}
