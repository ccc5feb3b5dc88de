/*
 * Builds the modal dialog that saves a result. It takes a format code from an explicit choice or
 * from the file's suffix, then lays out the absolute path, the option page for that format, the
 * logo group and the buttons. Save and the external-editor button both stop when
 * refusedNumberStopsAccept vetoes. Otherwise they copy the page's choices and the logo setting
 * into globalOptions through storeChoices, then close with 1 or 2, while Cancel rejects. The
 * external-editor button's visibility is settled again on each show that the program itself
 * triggers.
 */
#include "widgets/saveresult.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/settings.h"
#include "widgets/numberspinbox.h"
#include "widgets/saveoptions.h"
#include "widgets/slider.h"
#include "widgets/uimetrics.h"

// QFileInfo::fileName drops the directory, so a dot in a folder name never counts. Only the text
// after the last dot is compared, case-insensitively: "a.TIF" gives 1 and "a.tar.jpg" gives 0. A
// name without a dot, such as "image", falls through to 2.
int saveResult::formatOfFileName(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const int dot = name.lastIndexOf('.');
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (suffix == QLatin1String("tiff") || suffix == QLatin1String("tif"))
        return 1;
    if (suffix == QLatin1String("jpeg") || suffix == QLatin1String("jpg"))
        return 0;
    if (suffix == QLatin1String("jp2"))
        return 3;
    if (suffix == QLatin1String("j2k"))
        return 4;
    return 2;
}

saveResult::saveResult(QWidget* parent, processingProject* p, QString name, QString text, bool withDescription,
                       int chosenFormat)
    : styledDialog(parent, false, false, true, true, true), project(p), fileName(name), description(text),
      showDescription(withDescription)
{
    const double s = uiScale();
    setModal(true);
    setMinimumWidth(int(450 * s));
    // An override outside 0..4 is ignored and the suffix decides instead, which keeps format
    // inside the five entries of titles.
    format = chosenFormat >= 0 && chosenFormat <= 4 ? chosenFormat : formatOfFileName(fileName);
    static const char* const titles[] = { "Save as JPEG", "Save as TIFF", "Save as PNG", "Save as JPEG 2000 (JP2)",
                                          "Save as JPEG 2000 (J2K)" };
    setWindowTitle(tr(titles[format]));

    auto* layout = new QVBoxLayout(this);
    auto* pathLabel = new QLabel(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()), this);
    pathLabel->setEnabled(false);
    layout->addWidget(pathLabel);
    layout->addSpacing(int(20 * s));

    // Code 1 gets the TIFF page, and codes 0, 3 and 4 share the JPEG page. PNG (2) gets no page,
    // so jpegOptions and tiffOptions both stay null.
    if (format == 1) {
        tiffOptions = new saveOptsTiff(project, showDescription);
        tiffOptions->exif->description->setPlainText(description);
        tiffOptions->exif->show();
        layout->addWidget(tiffOptions);
    } else if (format != 2) {
        jpegOptions = new saveOptsJpeg(project, showDescription, false);
        jpegOptions->exif->description->setPlainText(description);
        // J2K (4) hides the Exif group. Only JPEG (0) shows resize and the 8-bit quality, while
        // the two JPEG 2000 codes show bit depth and quality2000 instead. Resize starts unchecked
        // on every opening.
        jpegOptions->exif->setVisible(format != 4);
        jpegOptions->resize->setVisible(format == 0);
        jpegOptions->resize->setChecked(false);
        jpegOptions->bitDepthBox->setVisible(format != 0);
        jpegOptions->quality2000->setVisible(format != 0);
        jpegOptions->quality->setVisible(format == 0);
        layout->addWidget(jpegOptions);
    }

    // Without a logo path in the settings the group is disabled and unchecked, whatever
    // userLogoEnabled holds.
    const bool logoSet = globalOptions != nullptr && !globalOptions->userLogoPath.isEmpty();
    userLogo = new QGroupBox(tr("Add user logo"), this);
    userLogo->setCheckable(true);
    userLogo->setToolTip(tr("User logo requires setup in the Program Options"));
    auto* logoRow = new QHBoxLayout(userLogo);
    logoRow->addWidget(new QLabel(tr("Location") + ": ", userLogo));
    logoLocation = new QComboBox(userLogo);
    static const char* const places[] = { "Top left",    "Top center",   "Top right",
                                          "Center left", "Center",       "Center right",
                                          "Bottom left", "Bottom center", "Bottom right" };
    // Each item's data is its position index 0..8, and that index is what storeChoices saves, not
    // the translated text.
    for (int i = 0; i < 9; ++i)
        logoLocation->addItem(tr(places[i]), i);
    logoRow->addWidget(logoLocation);
    logoRow->addStretch(1);
    // When there is no settings object, or the stored value matches no item, the combo lands on
    // index 8, "Bottom right".
    const int stored = globalOptions != nullptr ? globalOptions->userLogoLocation : 8;
    const int index = logoLocation->findData(stored);
    logoLocation->setCurrentIndex(index < 0 ? 8 : index);
    userLogo->setChecked(logoSet && globalOptions->userLogoEnabled);
    userLogo->setEnabled(logoSet);
    logoLocation->setEnabled(logoSet);
    layout->addWidget(userLogo);
    layout->addSpacing(int(20 * s));
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    externalEditorButton = new QPushButton(tr("Save and open in external editor"), this);
    externalEditorButton->setStyleSheet(QStringLiteral("QPushButton { font: bold; }"));
    // Stays hidden until showEvent decides whether external editing applies.
    externalEditorButton->hide();
    buttons->addWidget(externalEditorButton);
    buttons->addStretch(1);
    buttons->addSpacing(int(20 * s));
    saveButton = new QPushButton(tr("Save"), this);
    saveButton->setStyleSheet(QStringLiteral("QPushButton { font: bold; }"));
    cancelButton = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    saveButton->setFocus();
    // A focused button clicks itself on Return.
    saveButton->setAutoDefault(true);
    cancelButton->setAutoDefault(true);
    externalEditorButton->setAutoDefault(true);

    // The three buttons end the dialog with three distinct results: done(1), done(2) and reject's
    // 0.
    connect(saveButton, &QPushButton::clicked, this, &saveResult::saveSlot);
    connect(externalEditorButton, &QPushButton::clicked, this, &saveResult::extEditorSlot);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void saveResult::saveSlot()
{
    // When a number field refuses its text, the dialog stays open and nothing is stored.
    if (refusedNumberStopsAccept(this))
        return;
    storeChoices();
    done(1);
}

void saveResult::extEditorSlot()
{
    if (refusedNumberStopsAccept(this))
        return;
    storeChoices();
    done(2);
}

void saveResult::storeChoices()
{
    // Without a settings object the dialog still closes, but no choice is remembered.
    if (globalOptions == nullptr)
        return;
    programOptionsSettings& o = *globalOptions;
    exifOpts* exif = nullptr;
    // Only one page exists at a time. Its hidden controls are stored too. With PNG neither branch
    // runs, and only the logo choice is saved.
    if (jpegOptions != nullptr) {
        o.savingResultJpegQuality = int(jpegOptions->quality->value());
        o.savingResultJpeg2000Quality = int(jpegOptions->quality2000->value());
        // The combo index is stored plus one, so the first entry is saved as 1.
        o.savingResultJpeg2000BitDepth = jpegOptions->bitDepth->currentIndex() + 1;
        o.savingResultConvertTo = jpegOptions->colorSpace->currentIndex();
        exif = jpegOptions->exif;
    } else if (tiffOptions != nullptr) {
        o.savingResultTiffBitDepth = tiffOptions->bitDepth->currentIndex() + 1;
        o.savingResultTiffCompression = tiffOptions->compression->currentIndex();
        o.savingResultConvertTo = tiffOptions->colorSpace->currentIndex();
        exif = tiffOptions->exif;
    }
    if (exif != nullptr) {
        o.savingResultTransferExif = exif->isChecked();
        o.savingResultTransferExifGPS = exif->keepGeolocation->isChecked();
        o.savingResultTransferExifMakerNotes = exif->keepMakerNotes->isChecked();
        o.savingResultDpi = exif->dpi->value();
    }
    o.userLogoEnabled = userLogo->isChecked();
    o.userLogoLocation = logoLocation->currentData().toInt();
}

void saveResult::keyPressEvent(QKeyEvent* event)
{
    // A Return the focused control passes on saves at once, as the choices stand.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        done(1);
        return;
    }
    styledDialog::keyPressEvent(event);
}

void saveResult::showEvent(QShowEvent* event)
{
    // Only a show the program triggers re-evaluates the button; a show sent by the window system
    // keeps the earlier state. The button stays hidden under the plugin command line and whenever
    // external editing is off.
    if (!event->spontaneous()) {
        externalEditorButton->setVisible(globalOptions != nullptr && globalOptions->externalEditorEnabled
                                         && !commandLineParams.plugin);
    }
    styledDialog::showEvent(event);
}
