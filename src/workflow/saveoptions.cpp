/*
 * Builds the save-option panels of the result dialog. An EXIF group, a resize group and a
 * color-space group are shared parts, and the JPEG and TIFF panels stack them under their own
 * format controls. Every widget is either given a parent or added to a layout on one, so Qt
 * deletes it with its panel. Initial values come from globalOptions when it exists; without it the
 * widgets keep their construction defaults. The panels keep the project pointer and expose the
 * widgets as members for the caller to read.
 */
#include "workflow/saveoptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/settings.h"
#include "widgets/slider.h"
#include "widgets/uimetrics.h"

namespace {

// Creates the group and hands its combo and its current-space label back through the
// out-parameters, so each panel holds its own pair.
QGroupBox* makeColorSpaceGroup(QWidget* owner, QComboBox** box, QLabel** current)
{
    const double s = uiScale();
    auto* group = new QGroupBox(QObject::tr("Output color space"), owner);
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel(QObject::tr("Convert to") + ":", group));
    *box = new QComboBox(group);
    (*box)->addItems({ QObject::tr("Leave as it is"), "sRGB", "Adobe RGB", "Wide Gamut", "Pro Photo" });
    row->addWidget(*box);
    row->addSpacing(int(15 * s));
    *current = new QLabel(group);
    (*current)->setEnabled(false);
    (*current)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(*current);
    row->addStretch(1);
    if (globalOptions) {
        (*box)->setCurrentIndex(globalOptions->savingResultConvertTo);
        // The whole group is greyed out when color management is off, though it still shows the
        // stored choice.
        group->setEnabled(globalOptions->colorManagementEnabled);
    }
    return group;
}

QComboBox* bitDepthCombo(QWidget* parent, int stored)
{
    auto* box = new QComboBox(parent);
    box->addItems({ QObject::tr("8 bit"), QObject::tr("16 bit") });
    // Only a stored 2 selects 16 bit; any other value, the fallback 1 included, selects 8 bit.
    box->setCurrentIndex(stored == 2 ? 1 : 0);
    return box;
}

} // namespace

exifOpts::exifOpts(bool showDescription) : QGroupBox(tr("Transfer EXIF"))
{
    // The group's own check box is the EXIF switch; the JPEG and TIFF panels set it from
    // savingResultTransferExif.
    setCheckable(true);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    keepGeolocation = new QCheckBox(tr("Keep geolocation"), this);
    keepMakerNotes = new QCheckBox(tr("Keep MakerNotes"), this);
    dpi = new QSpinBox(this);
    // The spin box clamps any value outside 10..9999, a stored one included.
    dpi->setRange(10, 9999);
    row->addWidget(keepGeolocation);
    row->addWidget(keepMakerNotes);
    row->addWidget(new QLabel(tr("Dpi:"), this));
    row->addWidget(dpi);
    row->addStretch(1);
    layout->addLayout(row);
    description = new QTextEdit(this);
    // Tab moves the focus instead of inserting a tab character.
    description->setTabChangesFocus(true);
    // The editor is made in both cases and only hidden when not wanted, so the member is never
    // null.
    description->setVisible(showDescription);
    layout->addWidget(description);
    if (globalOptions) {
        keepGeolocation->setChecked(globalOptions->savingResultTransferExifGPS);
        keepMakerNotes->setChecked(globalOptions->savingResultTransferExifMakerNotes);
        dpi->setValue(globalOptions->savingResultDpi);
    }
}

resizeResult::resizeResult(bool batchMode) : QGroupBox(tr("Resize")), batchMode(batchMode)
{
    setCheckable(true);
    // Starts unchecked; unlike the other groups, nothing here reads a stored value.
    setChecked(false);
    auto* row = new QHBoxLayout(this);
    row->addWidget(new QLabel(tr("Long edge") + ":", this));
    longEdge = new QSpinBox(this);
    // The long edge stays within 64..1000000 pixels.
    longEdge->setRange(64, 1000000);
    longEdge->setSuffix(" px");
    row->addWidget(longEdge);
    row->addStretch(1);
}

saveOptsJpeg::saveOptsJpeg(processingProject* project, bool showDescription, bool batchMode) : project(project)
{
    const double s = uiScale();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    // The two sliders are set up alike but take separate stored values below, one for JPEG and one
    // for JPEG 2000.
    quality = new slider(this, tr("Quality") + ":", 6, 0, 0, 70, 100, 100, 1, QString(), 1);
    quality2000 = new slider(this, tr("Quality") + ":", 6, 0, 0, 70, 100, 100, 1, QString(), 1);
    bitDepthBox = new QWidget(this);
    bitDepthBox->setProperty("transparent", true);
    auto* depthRow = new QHBoxLayout(bitDepthBox);
    depthRow->setContentsMargins(0, 0, 0, 0);
    depthRow->addSpacing(int(20 * s));
    depthRow->addWidget(new QLabel(tr("Bit depth") + ":", bitDepthBox));
    // Without globalOptions the combo is built as if 1 were stored, which selects 8 bit.
    bitDepth = bitDepthCombo(bitDepthBox, globalOptions ? globalOptions->savingResultJpeg2000BitDepth : 1);
    depthRow->addWidget(bitDepth);
    row->addWidget(quality);
    row->addWidget(quality2000);
    row->addWidget(bitDepthBox);
    layout->addLayout(row);
    layout->addSpacing(int(20 * s));
    // exifOpts is made without a parent; adding it to the layout makes it a child of this panel.
    exif = new exifOpts(showDescription);
    layout->addWidget(exif);
    resize = new resizeResult(batchMode);
    colorSpaceGroup = makeColorSpaceGroup(this, &colorSpace, &currentColorSpace);
    layout->addWidget(resize);
    layout->addWidget(colorSpaceGroup);
    // The stored qualities and the EXIF switch are applied last, once every widget exists.
    if (globalOptions) {
        quality->setValue(globalOptions->savingResultJpegQuality);
        quality2000->setValue(globalOptions->savingResultJpeg2000Quality);
        exif->setChecked(globalOptions->savingResultTransferExif);
    }
}

saveOptsTiff::saveOptsTiff(processingProject* project, bool showDescription) : project(project)
{
    const double s = uiScale();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(tr("Compression") + ":", this));
    compression = new QComboBox(this);
    // Entry order matters: the stored savingResultTiffCompression is used directly as the index,
    // with 0 meaning uncompressed.
    compression->addItems({ tr("Uncompressed"), "LZW", tr("Deflate (ZIP)") });
    row->addWidget(compression);
    row->addSpacing(int(20 * s));
    row->addWidget(new QLabel(tr("Bit depth") + ":", this));
    // Same rule as JPEG 2000: only a stored 2 gives 16 bit, and the fallback without globalOptions
    // gives 8 bit.
    bitDepth = bitDepthCombo(this, globalOptions ? globalOptions->savingResultTiffBitDepth : 1);
    row->addWidget(bitDepth);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addSpacing(int(20 * s));
    exif = new exifOpts(showDescription);
    layout->addWidget(exif);
    colorSpaceGroup = makeColorSpaceGroup(this, &colorSpace, &currentColorSpace);
    layout->addWidget(colorSpaceGroup);
    if (globalOptions) {
        compression->setCurrentIndex(globalOptions->savingResultTiffCompression);
        exif->setChecked(globalOptions->savingResultTransferExif);
    }
}
