/*
 * Builds the option panels of the save dialogs: a group for copying EXIF data, a resize group, an
 * output colour space group, and the JPEG and TIFF panels that stack these under their own
 * quality, compression and bit depth controls. Each control starts from the program's global
 * options when those exist, and from its own defaults otherwise. The resize group keeps the
 * image's size and aspect and turns the typed long edge into the new dimensions shown beside it.
 * In batch mode, with no single image, it hides its 100% button and dimension line and stops
 * following the long edge.
 */
#include "widgets/saveoptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "app/globals.h"
#include "app/settings.h"
#include "widgets/numberspinbox.h"
#include "widgets/slider.h"
#include "widgets/uimetrics.h"

namespace {

// Creates the combo and the label through the out-parameters, so the caller's members point at
// them. The stored savingResultConvertTo is used as an item index, so the item order must match
// what saved settings expect; the whole group is disabled when colour management is off.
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
        group->setEnabled(globalOptions->colorManagementEnabled);
    }
    return group;
}

// Only a stored 2 selects 16 bit; every other value, including the fallback 1 that callers pass
// without global options, selects 8 bit.
QComboBox* bitDepthCombo(QWidget* parent, int stored)
{
    auto* box = new QComboBox(parent);
    box->addItems({ QObject::tr("8 bit"), QObject::tr("16 bit") });
    box->setCurrentIndex(stored == 2 ? 1 : 0);
    return box;
}

} // namespace

exifOpts::exifOpts(bool showDescription) : QGroupBox(tr("Transfer EXIF"))
{
    setCheckable(true);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    keepGeolocation = new QCheckBox(tr("Keep geolocation"), this);
    keepGeolocation->setToolTip(
        "<html>"
        + tr("When turned on, the geolocation tags, if available, are transferred to the output image file.")
        + "</html>");
    keepMakerNotes = new QCheckBox(tr("Keep MakerNotes"), this);
    keepMakerNotes->setToolTip(
        "<html>"
        + tr("Uncheck to remove MakerNotes. Removing it may be necessary in case of some photos with large "
             "segmented EXIF, otherwise some other software may not be able to read entire EXIF properly (i.e. "
             "will not show location information).")
        + "</html>");
    auto* dpiLabel = new QLabel(tr("Dpi:"), this);
    dpiLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    dpi = new integerSpinBox(this);
    // Range 10 to 9999; the setValue below clamps a stored value outside it.
    dpi->setRange(10, 9999);
    dpi->setMaximumWidth(int(50 * uiScale()));
    row->addWidget(keepGeolocation);
    row->addWidget(keepMakerNotes);
    row->addWidget(dpiLabel);
    row->addWidget(dpi);
    row->addStretch(1);
    layout->addLayout(row);
    description = new QTextEdit(this);
    // Tab moves to the next control instead of typing a tab into the description.
    description->setTabChangesFocus(true);
    description->setMaximumHeight(int(fontMetrics().height() * 3.5));
    description->setToolTip(tr("When it is set to an empty string, the already existing one is not overwritten."));
    // The description is always built, and only hidden when not shown, so description is never
    // null for code that reads it.
    if (showDescription) {
        auto* second = new QHBoxLayout();
        second->addWidget(new QLabel(tr("Description") + ":", this), 0, Qt::AlignTop);
        second->addWidget(description);
        layout->addLayout(second);
    } else {
        description->hide();
    }
    if (globalOptions) {
        keepGeolocation->setChecked(globalOptions->savingResultTransferExifGPS);
        keepMakerNotes->setChecked(globalOptions->savingResultTransferExifMakerNotes);
        dpi->setValue(globalOptions->savingResultDpi);
    }
}

resizeResult::resizeResult(bool batchMode) : QGroupBox(tr("Resize")), batchMode(batchMode)
{
    const double s = uiScale();
    // Off by default: the resize settings apply only when the group is checked.
    setCheckable(true);
    setChecked(false);
    auto* row = new QHBoxLayout(this);
    row->addWidget(new QLabel(tr("Long edge") + ":", this));
    longEdge = new integerSpinBox(this);
    longEdge->setRange(64, 1000000);
    longEdge->setSuffix(" px");
    longEdge->setFixedWidth(int(80 * s));
    row->addWidget(longEdge);
    fullSize = new QPushButton(QStringLiteral("100%"), this);
    row->addWidget(fullSize);
    row->addSpacing(int(15 * s));
    dimensions = new QLabel(this);
    dimensions->setEnabled(false);
    // Takes only the width left and wraps: shown in an open dialog, its text squeezed the 100% button.
    dimensions->setWordWrap(true);
    dimensions->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(dimensions, 1);
    // In batch mode there is no image for the long edge to relate to, so its changes do not update
    // the dimension line.
    if (!batchMode)
        connect(longEdge, QOverload<int>::of(&QSpinBox::valueChanged), this, &resizeResult::sizeChanged);
    connect(fullSize, &QPushButton::clicked, this, &resizeResult::fullSizeClicked);
    connect(this, &QGroupBox::toggled, this, &resizeResult::switchedSlot);
    if (batchMode) {
        fullSize->hide();
        dimensions->hide();
    }
    // Run once so that the dimension line starts hidden while the group is unchecked.
    switchedSlot();
}

void resizeResult::setImageSize(int w, int h, int edge)
{
    width = w;
    height = h;
    // A zero height gives an aspect of 1.0 instead of a division by zero.
    aspect = h > 0 ? double(w) / double(h) : 1.0;
    // Signals are blocked so that setting the edge does not run sizeChanged through the
    // connection, then restored to their earlier state rather than switched on; sizeChanged then
    // runs once explicitly, which also covers batch mode, where no connection exists.
    const bool blocked = longEdge->blockSignals(true);
    longEdge->setValue(edge);
    longEdge->blockSignals(blocked);
    sizeChanged();
}

void resizeResult::sizeChanged(int)
{
    const int v = longEdge->value();
    // Landscape: the long edge is the width and the height is rounded, so 6000 x 4000 (aspect 1.5)
    // with edge 3000 gives 3000 x 2000. Portrait and square images make it the height and truncate
    // the width, so 3024 x 4032 (aspect 0.75) with edge 2000 gives 1500 x 2000.
    if (width > height) {
        newWidth = v;
        newHeight = int(v / aspect + 0.5);
    } else {
        newWidth = int(aspect * v);
        newHeight = v;
    }
    dimensions->setText(tr("New dimensions") + QStringLiteral(": %1 x %2, ").arg(newWidth).arg(newHeight)
                        + tr("original") + QStringLiteral(": %1 x %2 ").arg(width).arg(height));
}

void resizeResult::fullSizeClicked()
{
    const bool blocked = longEdge->blockSignals(true);
    // The larger side gives back the original size; QSpinBox clamps it to 64–1000000, so an image
    // whose long side is under 64 shows 64.
    longEdge->setValue(std::max(width, height));
    longEdge->blockSignals(blocked);
    sizeChanged();
}

void resizeResult::switchedSlot()
{
    // The dimension line shows only when resizing is checked and outside batch mode.
    dimensions->setVisible(isChecked() && !batchMode);
}

saveOptsJpeg::saveOptsJpeg(processingProject* project, bool showDescription, bool batchMode) : project(project)
{
    const double s = uiScale();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    quality = new slider(this, tr("Quality") + ":", 6, 0, 0, 70, 100, 100, 1, QString(), 1);
    quality2000 = new slider(this, tr("Quality") + ":", 6, 0, 0, 70, 100, 100, 1, QString(), 1);
    // Puts the bit depth label and combo in one widget, so hiding or showing it affects both at
    // once.
    bitDepthBox = new QWidget(this);
    bitDepthBox->setProperty("transparent", true);
    auto* depthRow = new QHBoxLayout(bitDepthBox);
    depthRow->setContentsMargins(0, 0, 0, 0);
    depthRow->addSpacing(int(20 * s));
    depthRow->addWidget(new QLabel(tr("Bit depth") + ":", bitDepthBox));
    bitDepth = bitDepthCombo(bitDepthBox, globalOptions ? globalOptions->savingResultJpeg2000BitDepth : 1);
    depthRow->addWidget(bitDepth);
    row->addWidget(quality);
    row->addWidget(quality2000);
    row->addWidget(bitDepthBox);
    layout->addLayout(row);
    layout->addSpacing(int(20 * s));
    // exif and resize are built without a parent; adding them to the layout reparents them to this
    // panel.
    exif = new exifOpts(showDescription);
    layout->addWidget(exif);
    resize = new resizeResult(batchMode);
    colorSpaceGroup = makeColorSpaceGroup(this, &colorSpace, &currentColorSpace);
    // In batch mode the resize and colour space groups sit side by side; otherwise they stack
    // under the EXIF group.
    if (batchMode) {
        auto* pair = new QHBoxLayout();
        pair->addWidget(resize);
        pair->addWidget(colorSpaceGroup);
        layout->addLayout(pair);
    } else {
        layout->addWidget(resize);
        layout->addWidget(colorSpaceGroup);
    }
    // Applied after building; the EXIF group's own check state is set here, not in exifOpts.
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
    // The item order is the stored savingResultTiffCompression index, which is applied at the end.
    compression->addItems({ tr("Uncompressed"), "LZW", tr("Deflate (ZIP)") });
    row->addWidget(compression);
    row->addSpacing(int(20 * s));
    row->addWidget(new QLabel(tr("Bit depth") + ":", this));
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
