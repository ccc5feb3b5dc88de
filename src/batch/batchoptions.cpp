// The batch-wide options: output folder, format and its pages, user logo,
// file policy, RAW and HDR input options. They are loaded from the program
// settings on every show, stored on close, and copied into the project when
// a run starts.
#include "batch/batch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "batch/taskcreator.h"
#include "core/project.h"
#include "hdr/ui/genhdr_options.h"
#include "widgets/pathedit.h"
#include "widgets/saveoptions.h"
#include "widgets/slider.h"
#include "widgets/stylesheet.h"

namespace {

// The format's options live on the JPEG page for these codes.
bool usesJpegPage(int code)
{
    // setProjectBatchFields uses this to choose whose EXIF and color space go into the project;
    // every other code, TIFF and project-only ones included, takes the TIFF page's values.
    return code == 0 || code == 3 || code == 4 || code == 10 || code == 13;
}

// Selects the item whose data equals the given value; if none matches, the fallback index is used,
// and a negative fallback leaves the current selection untouched.
void selectByData(QComboBox* box, int data, int fallback)
{
    const int i = box->findData(data);
    if (i >= 0)
        box->setCurrentIndex(i);
    else if (fallback >= 0)
        box->setCurrentIndex(fallback);
}

// Forwards only the decimals, range, default and step; the remaining slider arguments are the same
// for every slider on this page.
slider* makeSlider(QWidget* parent, int decimals, double min, double max, double def, double step)
{
    return new slider(parent, QString(), 6, 0, decimals, min, max, def, step, QString(), 1);
}

} // namespace

// Builds the page as two columns (save target and format on the left, import, RAW and HDR options
// on the right), centered by a stretch on each side.
void batch::buildOptionsPage()
{
    auto* page = new QHBoxLayout(optionsPage);
    page->addStretch();
    auto* left = new QVBoxLayout();
    left->setContentsMargins(0, 0, 0, 0);
    auto* right = new QVBoxLayout();
    right->setContentsMargins(0, 0, 0, 0);
    page->addLayout(left);
    // The gap between the columns follows the interface scale factor.
    page->addSpacing(int(30 * scale));
    page->addLayout(right);
    page->addStretch();

    // "Save to"
    saveToGroup = new QGroupBox(tr("Save to"), optionsPage);
    auto* saveTo = new QVBoxLayout(saveToGroup);
    saveToInputDir = new QRadioButton(tr("Directory of the input photos"), saveToGroup);
    saveToInputDir->setChecked(true);
    saveTo->addWidget(saveToInputDir);
    auto* customRow = new QHBoxLayout();
    saveTo->addLayout(customRow);
    saveToCustom = new QRadioButton(tr("Custom") + ":", saveToGroup);
    customRow->addWidget(saveToCustom);
    saveToEdit = new pathEdit(true, true, 0, QString(), true, saveToGroup);
    saveToEdit->setObjectName(QStringLiteral("saveToEdit"));
    customRow->addWidget(saveToEdit, 1);
    connect(saveToInputDir, &QRadioButton::clicked, this, &batch::saveToOptToggled);
    connect(saveToCustom, &QRadioButton::clicked, this, &batch::saveToOptToggled);
    // Called once by hand because no click has happened yet: "Directory of the input photos"
    // starts checked, so the custom path edit starts disabled.
    saveToOptToggled();
    left->addWidget(saveToGroup);

    // "Save as"
    saveAsGroup = new QGroupBox(tr("Save as"), optionsPage);
    auto* saveAs = new QVBoxLayout(saveAsGroup);
    formatList = new QComboBox(saveAsGroup);
    formatList->setObjectName(QStringLiteral("formatList"));
    // This local string shadows the member project, which is why the pages below are built with
    // this->project.
    const QString project = tr("BVPX project");
    // Each item's data is the format code that formatChange, storeOptions and
    // setProjectBatchFields read. The list order differs from the code order, so code 1 (TIFF)
    // sits after code 3 (JP2).
    formatList->addItem(QStringLiteral("JPEG"), 0);
    formatList->addItem(QStringLiteral("JPEG 2000 (JP2)"), 3);
    formatList->addItem(QStringLiteral("TIFF"), 1);
    formatList->addItem(QStringLiteral("PNG"), 2);
    formatList->addItem(tr("JPEG + BVPX project"), 10);
    formatList->addItem(tr("JPEG 2000 (JP2) + BVPX project"), 13);
    formatList->addItem(tr("TIFF + BVPX project"), 11);
    formatList->addItem(tr("BVPX project only"), 19);
    formatList->addItem(tr("BVPX project only") + " " + tr("(with HDR)"), 20);
    formatList->addItem(tr("No tone mapping"), 21);
    formatList->setToolTip(
        tr("When JPEG or TIFF is selected, the generated HDR is tone mapped and stored in the selected "
           "format.<br><br>The BVPX project format is only known to Brivalo. It allows HDR re-generation, while "
           "the input photos are already decoded and may have already been lens-corrected and aligned.<br><br>The "
           "BVPX project file that includes the HDR is larger, but the HDR image is already generated, so even "
           "less time is needed to start re-processing it later manually.<br><br>When the last option is "
           "selected, the HDR is not tone mapped. It makes sense only if the HDR storage to HDR/EXR format is "
           "chosen in the HDR generation options.<br>"));
    saveAs->addWidget(formatList);
    auto* policyRow = new QHBoxLayout();
    saveAs->addLayout(policyRow);
    overwriteRadio = new QRadioButton(tr("Overwrite existing files"), saveAsGroup);
    renameRadio = new QRadioButton(tr("Rename if file already exists"), saveAsGroup);
    renameRadio->setChecked(true);
    policyRow->addWidget(overwriteRadio);
    policyRow->addWidget(renameRadio);
    policyRow->addStretch();
    // One box holds both option pages and the logo group; formatChange decides which of them are
    // visible.
    auto* pages = new QGroupBox(saveAsGroup);
    auto* pagesLayout = new QVBoxLayout(pages);
    tiffPage = new saveOptsTiff(this->project, false);
    jpegPage = new saveOptsJpeg(this->project, false, true);
    pagesLayout->addWidget(tiffPage);
    pagesLayout->addWidget(jpegPage);
    userLogoGroup = new QGroupBox(tr("Add user logo"), pages);
    userLogoGroup->setCheckable(true);
    userLogoGroup->setToolTip(tr("User logo requires setup in the Program Options"));
    // Keeps a disabled logo group and its check indicator transparent instead of greyed.
    userLogoGroup->setStyleSheet(QStringLiteral("QGroupBox:disabled { background-color: transparent; } "
                                                "QGroupBox:indicator:disabled { background-color: transparent; }"));
    auto* logoRow = new QHBoxLayout(userLogoGroup);
    logoRow->addWidget(new QLabel(tr("Location") + ": ", userLogoGroup));
    logoLocationList = new QComboBox(userLogoGroup);
    logoLocationList->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    const QStringList locations = {tr("Top left"),     tr("Top center"),  tr("Top right"),
                                   tr("Center left"),  tr("Center"),      tr("Center right"),
                                   tr("Bottom left"),  tr("Bottom center"), tr("Bottom right")};
    // Each location's data is its position in the list, 0 to 8; loadOptions falls back to 8
    // (Bottom right) for an unknown stored value.
    for (int i = 0; i < locations.size(); ++i)
        logoLocationList->addItem(locations[i], i);
    logoRow->addWidget(logoLocationList);
    logoRow->addStretch();
    pagesLayout->addWidget(userLogoGroup);
    saveAs->addWidget(pages);
    // Run once before the signal is connected so the visible pages already match the first format;
    // later changes, including loadOptions selecting a stored format, arrive through the signal.
    formatChange(formatList->currentIndex());
    connect(formatList, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &batch::formatChange);
    left->addWidget(saveAsGroup);
    left->addStretch();

    // "Import options"
    importGroup = new QGroupBox(tr("Import options"), optionsPage);
    auto* import = new QVBoxLayout(importGroup);
    autoRotateBox = new QCheckBox(tr("Rotate automatically"), importGroup);
    // Without program options the box starts checked.
    autoRotateBox->setChecked(globalOptions == nullptr || globalOptions->optionsOnLoadAutoRotation);
    import->addWidget(autoRotateBox);
    right->addWidget(importGroup);

    // "Load RAW image"
    rawGroup = new QGroupBox(tr("Load RAW image"), optionsPage);
    auto* raw = new QVBoxLayout(rawGroup);
    auto* wbRow = new QHBoxLayout();
    raw->addLayout(wbRow);
    wbRow->addWidget(new QLabel(tr("White balance") + ":", rawGroup));
    rawWhiteBalanceList = new QComboBox(rawGroup);
    rawWhiteBalanceList->addItem(tr("As shot"));
    // Only the label text changes with the decoder; the entry stays at index 1, and that index is
    // what is stored and copied into the project.
    QString automatic = tr("DCRAW automatic (whole image)");
    if (globalOptions != nullptr && globalOptions->loadRAWUseLibraw)
        automatic.replace(QStringLiteral("DCRAW"), QStringLiteral("LibRAW"));
    rawWhiteBalanceList->addItem(automatic);
    wbRow->addWidget(rawWhiteBalanceList);
    wbRow->addStretch();

    rawNoiseGroup = new QGroupBox(tr("Noise filtering"), rawGroup);
    rawNoiseGroup->setCheckable(true);
    auto* noise = new QGridLayout(rawNoiseGroup);
    // Wavelet strength runs from 1 to 20 (default 2) and the median filter from 1 to 5 (default
    // 1), both in whole steps.
    rawWaveletSlider = makeSlider(rawNoiseGroup, 0, 1, 20, 2, 1);
    rawMedianSlider = makeSlider(rawNoiseGroup, 0, 1, 5, 1, 1);
    noise->addWidget(new QLabel(tr("Wavelet denoising") + ":", rawNoiseGroup), 0, 0);
    noise->addWidget(rawWaveletSlider, 0, 1);
    noise->addWidget(new QLabel(tr("Median filter") + ":", rawNoiseGroup), 1, 0);
    noise->addWidget(rawMedianSlider, 1, 1);
    raw->addWidget(rawNoiseGroup);

    rawOtherGroup = new QGroupBox(tr("Other options"), rawGroup);
    rawOtherGroup->setCheckable(true);
    auto* other = new QVBoxLayout(rawOtherGroup);
    auto* otherGrid = new QGridLayout();
    other->addLayout(otherGrid);
    // Brightness runs from 0.1 to 10 and contrast from 0.8 to 2, both defaulting to 1 in steps of
    // 0.01.
    rawBrightnessSlider = makeSlider(rawOtherGroup, 2, 0.1, 10, 1, 0.01);
    rawContrastSlider = makeSlider(rawOtherGroup, 2, 0.8, 2, 1, 0.01);
    otherGrid->addWidget(new QLabel(tr("Brightness") + ":", rawOtherGroup), 0, 0);
    otherGrid->addWidget(rawBrightnessSlider, 0, 1);
    otherGrid->addWidget(new QLabel(tr("Contrast") + ":", rawOtherGroup), 1, 0);
    otherGrid->addWidget(rawContrastSlider, 1, 1);
    auto* recommended = new QLabel(tr("Recommended only for single RAW photo enhancement") + ":", rawOtherGroup);
    recommended->setStyleSheet(adaptStyleSheet(QStringLiteral("QLabel { color: #777777; }")));
    other->addWidget(recommended);
    rawAutoBrightenBox = new QCheckBox(tr("Auto adjust brightness"), rawOtherGroup);
    rawRecoverHighlightsBox = new QCheckBox(tr("Recover highlights"), rawOtherGroup);
    other->addWidget(rawAutoBrightenBox);
    other->addWidget(rawRecoverHighlightsBox);
    raw->addWidget(rawOtherGroup);

    auto* rawCsRow = new QHBoxLayout();
    raw->addLayout(rawCsRow);
    rawColorSpaceLabel = new QLabel(tr("Output color space") + ":", rawGroup);
    rawColorSpaceList = new QComboBox(rawGroup);
    // The data values are the color space codes that are stored and copied into the project; they
    // skip 6 here, while the HDR list below adds 0 for "As embedded" and 6.
    rawColorSpaceList->addItem(QStringLiteral("sRGB"), 1);
    rawColorSpaceList->addItem(QStringLiteral("Adobe RGB"), 2);
    rawColorSpaceList->addItem(QStringLiteral("Wide Gamut"), 3);
    rawColorSpaceList->addItem(QStringLiteral("Pro Photo"), 4);
    rawColorSpaceList->addItem(QStringLiteral("ACES 2065-1"), 5);
    rawColorSpaceList->addItem(QStringLiteral("DCI-P3"), 7);
    rawCsRow->addWidget(rawColorSpaceLabel);
    rawCsRow->addWidget(rawColorSpaceList);
    rawCsRow->addStretch();
    right->addWidget(rawGroup);

    // "Load HDR image"
    hdrGroup = new QGroupBox(tr("Load HDR image"), optionsPage);
    auto* hdrRow = new QHBoxLayout(hdrGroup);
    hdrColorSpaceLabel = new QLabel(tr("Image's color space") + ":", hdrGroup);
    hdrColorSpaceList = new QComboBox(hdrGroup);
    hdrColorSpaceList->addItem(tr("As embedded"), 0);
    hdrColorSpaceList->addItem(QStringLiteral("sRGB"), 1);
    hdrColorSpaceList->addItem(QStringLiteral("Adobe RGB"), 2);
    hdrColorSpaceList->addItem(QStringLiteral("Wide Gamut"), 3);
    hdrColorSpaceList->addItem(QStringLiteral("Pro Photo"), 4);
    hdrColorSpaceList->addItem(QStringLiteral("ACES 2065-1"), 5);
    hdrColorSpaceList->addItem(QStringLiteral("ACEScg"), 6);
    hdrRow->addWidget(hdrColorSpaceLabel);
    hdrRow->addWidget(hdrColorSpaceList);
    hdrRow->addStretch();
    right->addWidget(hdrGroup);
    right->addStretch();
}

void batch::formatChange(int opt)
{
    // opt is a list index and is turned into its format code first. All pages are hidden before
    // being made visible again according to the code.
    const int c = formatList->itemData(opt).toInt();
    tiffPage->hide();
    jpegPage->hide();
    jpegPage->resize->hide();
    userLogoGroup->hide();
    // Worked cases: code 0 shows the JPEG page with quality, resize and EXIF; code 3 shows it with
    // bit depth, JPEG 2000 quality and EXIF but no resize; codes 1 and 11 show the TIFF page;
    // codes 19, 20 and 21 show neither page.
    tiffPage->setVisible(c == 1 || c == 11);
    jpegPage->setVisible(c == 0 || c == 3 || c == 10 || c == 13);
    jpegPage->bitDepthBox->setVisible(c == 3 || c == 13);
    jpegPage->quality2000->setVisible(c == 3 || c == 13);
    jpegPage->quality->setVisible(c == 0 || c == 10);
    jpegPage->resize->setVisible(c == 0 || c == 10);
    jpegPage->exif->setVisible(c == 0 || c == 3 || c == 10 || c == 13);
    // Project-only outputs and "No tone mapping" write no image, so the logo group is hidden for
    // them.
    userLogoGroup->setVisible(c != 19 && c != 20 && c != 21);
    // With code 21 the file policy radios are hidden as well.
    overwriteRadio->setVisible(c != 21);
    renameRadio->setVisible(c != 21);
}

void batch::saveToOptToggled()
{
    saveToEdit->setEnabled(saveToCustom->isChecked());
}

void batch::loadOptions()
{
    // Without program options the widgets keep the values they were built with.
    const programOptionsSettings* o = globalOptions;
    if (o == nullptr)
        return;
    selectByData(formatList, o->savingResultBatchFormat, -1);

    // Bit depths are stored 1-based and the combo boxes are 0-based: a stored 2 selects index 1,
    // and storeOptions adds the 1 back.
    tiffPage->bitDepth->setCurrentIndex(o->savingResultTiffBitDepth - 1);
    tiffPage->compression->setCurrentIndex(o->savingResultTiffCompression);
    // The TIFF and JPEG pages start from the same stored color space conversion.
    tiffPage->colorSpace->setCurrentIndex(o->savingResultConvertTo);
    jpegPage->quality->setValue(o->savingResultJpegQuality);
    jpegPage->quality2000->setValue(o->savingResultJpeg2000Quality);
    jpegPage->bitDepth->setCurrentIndex(o->savingResultJpeg2000BitDepth - 1);
    jpegPage->colorSpace->setCurrentIndex(o->savingResultConvertTo);
    // Both EXIF panels receive the same stored values; storeOptions later writes back only the one
    // matching the chosen format.
    for (exifOpts* exif : {tiffPage->exif, jpegPage->exif}) {
        exif->setChecked(o->savingResultTransferExif);
        exif->keepGeolocation->setChecked(o->savingResultTransferExifGPS);
        exif->keepMakerNotes->setChecked(o->savingResultTransferExifMakerNotes);
        exif->dpi->setValue(o->savingResultDpi);
    }
    jpegPage->resize->longEdge->setValue(o->savingResultBatchResizeLongEdge);
    jpegPage->resize->setChecked(o->savingResultBatchResizeEnabled);

    // The logo group is usable only once a logo path is set, and it stays unchecked without a path
    // even if the logo was enabled before.
    const bool logo = !o->userLogoPath.isEmpty();
    userLogoGroup->setEnabled(logo);
    userLogoGroup->setChecked(o->userLogoEnabled && logo);
    selectByData(logoLocationList, o->userLogoLocation, 8);
    logoLocationList->setEnabled(logo);

    // With color management off, the stored color spaces are ignored: RAW gets index 0 (sRGB, code
    // 1), and HDR gets index 1 (also sRGB, skipping "As embedded").
    if (o->colorManagementEnabled) {
        selectByData(rawColorSpaceList, o->loadRAWColorSpace, 0);
        selectByData(hdrColorSpaceList, o->loadHDRColorSpace, 0);
    } else {
        rawColorSpaceList->setCurrentIndex(0);
        hdrColorSpaceList->setCurrentIndex(1);
    }
    // The white balance list has two entries, so any stored value of 2 or more falls back to 0,
    // "As shot".
    rawWhiteBalanceList->setCurrentIndex(o->loadRAWWhiteBalance < 2 ? o->loadRAWWhiteBalance : 0);
    rawNoiseGroup->setChecked(o->loadRAWNoiseFilter);
    rawWaveletSlider->setValue(o->loadRAWNoiseFilterWavelet);
    rawMedianSlider->setValue(o->loadRAWNoiseFilterMedian);
    rawOtherGroup->setChecked(o->loadRAWOther);
    rawRecoverHighlightsBox->setChecked(o->loadRAWRecoverHighlights);
    rawAutoBrightenBox->setChecked(o->loadRAWAutoBrighten);
    rawBrightnessSlider->setValue(o->loadRAWBrightness);
    rawContrastSlider->setValue(o->loadRAWContrast);

    // A remembered folder that no longer exists is not used as the browse start.
    if (dirExists(o->batch.saveTo_LastDir))
        saveToEdit->browseStartFolder = o->batch.saveTo_LastDir;
    // settingsFileEdit may be null, so it is checked first. Without a last-used folder, browsing
    // starts in the user folder's "examples" subfolder, and only if that folder exists.
    if (settingsFileEdit) {
        const QString folder = o->openSaveDialogs.openSaveSettings_LastDir.isEmpty()
                                   ? o->userFolder + "/examples"
                                   : o->openSaveDialogs.openSaveSettings_LastDir;
        if (dirExists(folder))
            settingsFileEdit->browseStartFolder = folder;
    }
    skipExistingBox->setChecked(o->batch.skipExisting);
    generateThumbsBox->setChecked(o->batch.generateThumbnails);
    thumbSizeSlider->setValue(o->batch.thumbnailSize);
    // The thumbnail size slider is shown only while thumbnail generation is on.
    thumbSizeSlider->setVisible(o->batch.generateThumbnails);
    // Any nonzero policy means rename; only 0 means overwrite, matching the 0 or 1 that
    // storeOptions writes.
    if (o->batch.savePolicy != 0)
        renameRadio->setChecked(true);
    else
        overwriteRadio->setChecked(true);
}

void batch::storeOptions()
{
    if (globalOptions == nullptr)
        return;
    programOptionsSettings* o = globalOptions;
    // The auto-create dialog keeps its own settings and stores them itself.
    if (autoCreateDialog != nullptr)
        autoCreateDialog->storeSettings();
    o->batch.saveTo_Custom = saveToCustom->isChecked();
    o->batch.saveTo_LastDir = saveToEdit->validDir(true);
    // The ghost removal base is stored only when the HDR options and their combo box exist.
    if (hdrOptions && hdrOptions->deghostBase)
        o->batch.ghostRemovalBase = hdrOptions->deghostBase->currentIndex();
    // Mirrors loadOptions: the color spaces are written only when color management is on, so
    // turning it off keeps the stored choices.
    if (o->colorManagementEnabled) {
        o->loadRAWColorSpace = rawColorSpaceList->currentData().toInt();
        o->loadHDRColorSpace = hdrColorSpaceList->currentData().toInt();
    }
    o->loadRAWWhiteBalance = rawWhiteBalanceList->currentIndex();
    o->loadRAWNoiseFilter = rawNoiseGroup->isChecked();
    // The sliders return doubles, and the noise filter settings are stored as whole numbers.
    o->loadRAWNoiseFilterWavelet = int(rawWaveletSlider->value());
    o->loadRAWNoiseFilterMedian = int(rawMedianSlider->value());
    o->loadRAWOther = rawOtherGroup->isChecked();
    o->loadRAWRecoverHighlights = rawRecoverHighlightsBox->isChecked();
    o->loadRAWAutoBrighten = rawAutoBrightenBox->isChecked();
    o->loadRAWBrightness = rawBrightnessSlider->value();
    o->loadRAWContrast = rawContrastSlider->value();

    const int format = formatList->currentData().toInt();
    o->savingResultBatchFormat = format;
    o->savingResultJpegQuality = int(jpegPage->quality->value());
    o->savingResultJpeg2000Quality = int(jpegPage->quality2000->value());
    o->savingResultJpeg2000BitDepth = jpegPage->bitDepth->currentIndex() + 1;
    o->savingResultTiffBitDepth = tiffPage->bitDepth->currentIndex() + 1;
    o->savingResultTiffCompression = tiffPage->compression->currentIndex();
    o->userLogoEnabled = userLogoGroup->isChecked();
    o->userLogoLocation = logoLocationList->currentData().toInt();

    // The single savingResultFormat becomes 1 for codes 1 and 11, 3 for codes 3 and 13, and 0
    // otherwise. For example, code 19 stores 0 and takes its EXIF settings from the JPEG page.
    const bool tiff = format == 1 || format == 11;
    const bool jp2 = format == 3 || format == 13;
    o->savingResultFormat = tiff ? 1 : (jp2 ? 3 : 0);
    exifOpts* exif = tiff ? tiffPage->exif : jpegPage->exif;
    o->savingResultTransferExif = exif->isChecked();
    o->savingResultTransferExifGPS = exif->keepGeolocation->isChecked();
    o->savingResultTransferExifMakerNotes = exif->keepMakerNotes->isChecked();
    // Only the page matching the chosen format writes back its color space and EXIF settings; the
    // other page's edits are not stored.
    o->savingResultConvertTo = tiff ? tiffPage->colorSpace->currentIndex() : jpegPage->colorSpace->currentIndex();
    o->savingResultDpi = exif->dpi->value();
    // Resize settings are stored only for JPEG-family codes. The long edge is kept from before
    // unless resizing is checked, so unticking the box does not overwrite the remembered edge.
    if (!tiff && !jp2) {
        if (jpegPage->resize->isChecked())
            o->savingResultBatchResizeLongEdge = jpegPage->resize->longEdge->value();
        o->savingResultBatchResizeEnabled = jpegPage->resize->isChecked();
    }
    o->batch.skipExisting = skipExistingBox->isChecked();
    o->batch.generateThumbnails = generateThumbsBox->isChecked();
    o->batch.thumbnailSize = thumbSizeSlider->value();
    o->batch.savePolicy = overwriteRadio->isChecked() ? 0 : 1;
}

void batch::setProjectBatchFields()
{
    processingProject* p = project;
    // Marks the project as taking part in a batch run; the fields below are copied from the
    // widgets as they stand at that moment.
    p->batchActive = true;
    p->batchRawAutoRotate = autoRotateBox->isChecked();
    p->batchOverwrite = overwriteRadio->isChecked();
    const QString custom = saveToEdit->lineEdit->text().trimmed();
    // The output folder comes from the edit's text alone: empty or blank text gives an empty path,
    // and anything else is made absolute in native form.
    p->batchOutputDir = custom.isEmpty() ? QString() : absoluteNativePath(custom);
    const int format = formatList->currentData().toInt();
    p->batchFormat = format;
    p->batchTiffCompression = tiffPage->compression->currentIndex();
    // The bit depths are turned back into 1-based values, as in storeOptions.
    p->batchTiffBitDepth = tiffPage->bitDepth->currentIndex() + 1;
    p->batchJpegQuality = int(jpegPage->quality->value());
    p->batchJpeg2000Quality = int(jpegPage->quality2000->value());
    p->batchJpeg2000BitDepth = jpegPage->bitDepth->currentIndex() + 1;
    p->batchResizeLongEdge = jpegPage->resize->longEdge->value();
    p->batchResizeEnabled = jpegPage->resize->isChecked();
    // Codes 0, 3, 4, 10 and 13 take the JPEG page's EXIF and color space; all other codes take the
    // TIFF page's.
    const bool jpeg = usesJpegPage(format);
    exifOpts* exif = jpeg ? jpegPage->exif : tiffPage->exif;
    p->batchConvertTo = jpeg ? jpegPage->colorSpace->currentIndex() : tiffPage->colorSpace->currentIndex();
    p->batchTransferExif = exif->isChecked();
    p->batchTransferExifGPS = exif->keepGeolocation->isChecked();
    p->batchTransferExifMakerNotes = exif->keepMakerNotes->isChecked();
    p->batchDpi = exif->dpi->value();
    p->batchUserLogo = userLogoGroup->isChecked();
    p->batchUserLogoLocation = logoLocationList->currentData().toInt();
    p->batchRawColorSpace = rawColorSpaceList->currentData().toInt();
    p->batchRawWhiteBalance = rawWhiteBalanceList->currentIndex();
    p->batchRawNoiseFiltering = rawNoiseGroup->isChecked();
    p->batchRawNoiseFilteringWavelet = int(rawWaveletSlider->value());
    p->batchRawNoiseFilteringMedian = int(rawMedianSlider->value());
    p->batchRawOther = rawOtherGroup->isChecked();
    p->batchRawRecoverHighlights = rawRecoverHighlightsBox->isChecked();
    p->batchRawAutoBrighten = rawAutoBrightenBox->isChecked();
    p->batchRawBrightness = rawBrightnessSlider->value();
    p->batchRawContrast = rawContrastSlider->value();
    p->batchHdrColorSpace = hdrColorSpaceList->currentData().toInt();
}
