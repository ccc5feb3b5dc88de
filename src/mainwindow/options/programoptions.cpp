/*
 * Builds a nine-page tabbed dialog for the program's global settings and moves values between its
 * widgets and the shared globalOptions record. The constructor builds every page once and stores
 * each widget in a member. Each programmatic show writes the record to disk, reads it back and
 * loads it into the widgets through loadControls. The toggle slots keep dependent widgets enabled
 * or cleared in step with their controls. Ok runs writeSettingsAndClose, which checks folders, the
 * editor and the logo, shows restart notices, then copies the widgets back through storeControls,
 * writes the file and accepts. Reset only sets a flag and closes with result 100.
 */
#include "mainwindow/options/programoptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/filebeside.h"
#include "app/filecopy.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/scratchfolder.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "mainwindow/windowdialogs.h"
#include "platform/system.h"
#include "widgets/numberspinbox.h"
#include "widgets/pathedit.h"
#include "widgets/styledmessagebox.h"

namespace {

// A function-local static holds the optional disk-space source for the whole process, so every
// dialog instance shares it. It is empty until setDiskSpaceForTests fills it.
std::function<programOptions::diskSpace_t(const QString&)>& diskSource()
{
    static std::function<programOptions::diskSpace_t(const QString&)> source;
    return source;
}

// Returns {free, total} in MB. A set override answers instead of the real diskFreeMB/diskTotalMB
// queries, so the free-space label and the low-space warning can be driven without a real disk.
programOptions::diskSpace_t diskSpace(const QString& folder)
{
    if (diskSource())
        return diskSource()(folder);
    return {diskFreeMB(folder), diskTotalMB(folder)};
}

// What "System TEMP directory" stands for: the program's own scratch folder,
// not the shared system one; "" when it cannot be made.
QString systemTemp()
{
    // Called afresh by updateFreeSpace and writeSettingsAndClose each time, not cached, so a
    // folder that becomes creatable later is picked up.
    return QDir::toNativeSeparators(standardScratchFolder());
}

// The label of "System TEMP directory": the folder, or the one that could not
// be made with the reason on a line of its own.
QString systemTempText(bool* usable)
{
    // standardScratchFolder fills tried and reason only on failure. The label shows the folder, or
    // the attempted path and the reason on two lines, or the reason alone when no path was
    // attempted.
    QString tried, reason;
    const QString folder = QDir::toNativeSeparators(standardScratchFolder(&tried, &reason));
    *usable = !folder.isEmpty();
    if (*usable)
        return folder;
    return tried.isEmpty() ? reason : QDir::toNativeSeparators(tried) + QLatin1Char('\n') + reason;
}

// The item whose data equals value, else the first.
void selectByData(QComboBox* combo, int value)
{
    // findData gives -1 when no item carries the value. Index 0 is then selected, so a stored
    // resample value of 3 shows "Disabled (full resolution)" and is stored back as 1 on Ok.
    const int i = combo->findData(value);
    combo->setCurrentIndex(i >= 0 ? i : 0);
}

// Wrapping in <html> makes Qt treat the text as rich text, so the <br> and list markup in labels
// and tooltips is rendered rather than shown literally.
QString html(const QString& text)
{
    return QStringLiteral("<html>") + text + QStringLiteral("</html>");
}

} // namespace

// Replaces the process-wide source for every dialog. Passing an empty function restores the real
// disk queries.
void programOptions::setDiskSpaceForTests(std::function<diskSpace_t(const QString&)> source)
{
    diskSource() = std::move(source);
}

// Values below 1024 MB are truncated to whole MB, and larger ones become GB with one decimal. For
// example, 1023.9 gives "1023 MB" and 1536 gives "1.5 GB".
QString programOptions::sizeText(double mb)
{
    if (mb >= 1024.0)
        return QString::number(mb / 1024.0, 'f', 1) + QStringLiteral(" GB");
    return QString::number(qint64(mb)) + QStringLiteral(" MB");
}

// The Documents location plus "/Brivalo 3", with native separators. loadControls compares the
// stored user folder against this string to choose the radio, and storeControls writes it when the
// documents radio is checked.
QString programOptions::defaultUserFolder()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                    + QStringLiteral("/Brivalo 3"));
}

programOptions::programOptions(QWidget* parent, processingProject* p)
    : styledDialog(parent, false, false, true, true, true), project(p)
{
    setWindowTitle(tr("Program options"));
    setModal(true);
    // The index follows scaleCombo's item order: 0 is system defined, 1 is 90%, 2 is 100%, 3 is
    // 110% and 4 is 120%. Case 0 divides logical DPI by 96, so 144 DPI gives 1.5. With no global
    // record, index 2 gives 1.0. The result multiplies every fixed pixel width, indent and note
    // font size on the pages.
    const int scaleOption = globalOptions ? globalOptions->activeScale : 2;
    switch (scaleOption) {
    case 0: scale = (globalOptions ? globalOptions->logicalDpi : 96) / 96.0; break;
    case 1: scale = 0.9; break;
    case 3: scale = 1.1; break;
    case 4: scale = 1.2; break;
    default: scale = 1.0; break;
    }
    auto* layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    // With scroll buttons off, the tab bar must show all nine tabs at once. The dialog widens
    // instead of hiding tabs behind arrows.
    tabs->setUsesScrollButtons(false);
    layout->addWidget(tabs);

    // The build order fixes the tab indices: scratch is 1, user data is 2 and the external editor
    // is 4. setPage and writeSettingsAndClose jump to pages by these numbers.
    buildAppearancePage();
    buildScratchPage();
    buildUserDataPage();
    buildPerformancePage();
    buildEditorPage();
    buildNewProjectPage();
    buildSavingPage();
    buildLogoPage();
    buildMiscPage();

    auto* row = new QHBoxLayout();
    resetButton = new QPushButton(tr("Reset all settings"), this);
    okButton = new QPushButton(QStringLiteral("Ok"), this);
    okButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    cancelButton = new QPushButton(tr("Cancel"), this);
    row->addWidget(resetButton);
    row->addStretch();
    row->addWidget(okButton);
    row->addWidget(cancelButton);
    layout->addLayout(row);
    // Reset stores no widget values. It only flags the record and closes with its own result code.
    connect(resetButton, &QPushButton::clicked, this, &programOptions::scheduleReset);
    connect(okButton, &QPushButton::clicked, this, &programOptions::writeSettingsAndClose);
    makeAcceptDefault(okButton);
    // Cancel rejects without storing. The only write on this path is the one showEvent already
    // made of the unchanged record.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // These calls bring the dependent widgets into step with the defaults before any values are
    // loaded. loadControls repeats them after loading, because setChecked on an unchanged value
    // emits no signal.
    externalEditorToggle(editorEnabledCheck->checkState());
    transferExifToggle(0);
    scratchpadToggle();
    documentsLabel->setEnabled(userDocumentsRadio->isChecked());
    userFolderPath->setEnabled(userDefinedRadio->isChecked());
    autoToTMchanged(autoToTMCombo->currentIndex());
    toggleHdrFormat();
    switchUserLogoSize();
    switchUserLogoMargin();
    // Sizes the dialog to the pages just built. showEvent calls it again after loading, because
    // text lengths can change.
    adjustSize();
}

// The index follows the page build order in the constructor, with 0 for Appearance and 8 for
// Miscellaneous.
void programOptions::setPage(int index)
{
    tabs->setCurrentIndex(index);
}

// The page is parented to the tab widget, and the returned layout's parentWidget() is how each
// builder reaches the page to parent its own widgets.
QVBoxLayout* programOptions::newPage(const QString& title)
{
    auto* page = new QWidget(tabs);
    auto* v = new QVBoxLayout(page);
    tabs->addTab(page, title);
    return v;
}

QLabel* programOptions::noteLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("QLabel { font-size: %1px; }").arg(int(10 * scale)));
    label->setEnabled(false);
    label->setWordWrap(true);
    return label;
}

// The skin, scale and pixel-ratio combos are loaded and stored by index, so their item order must
// match the stored numbers.
void programOptions::buildAppearancePage()
{
    QVBoxLayout* v = newPage(tr("Appearance"));
    QWidget* page = v->parentWidget();
    auto* grid = new QGridLayout();
    skinCombo = new QComboBox(page);
    skinCombo->addItems({tr("Dark"), tr("Bright"), tr("Dark") + ", " + tr("high contrast")});
    scaleCombo = new QComboBox(page);
    scaleCombo->addItems({tr("System defined"), "90%", "100%", "110%", "120%"});
    pixelRatioCombo = new QComboBox(page);
    pixelRatioCombo->addItems({"0.5", "1", "2"});
    highDpiCheck = new QCheckBox(QStringLiteral("High DPI"), page);
    // On displays without a high-DPI screen the box is greyed. It is still loaded and stored, so a
    // saved value survives.
    highDpiCheck->setEnabled(hasHighDpiScreen());
    highDpiCheck->setToolTip(html(
        tr("When enabled, all the graphics (image in workspace, thumbnails, icons, etc.) are rendered in full physical "
           "resolution. Live processing is slower, because much more pixels need to be processed. You can tweak the "
           "performance options to correct the responsiveness of the program.")));
    grid->addWidget(new QLabel(tr("Skin") + ":", page), 0, 0);
    grid->addWidget(skinCombo, 0, 1);
    grid->addWidget(new QLabel(tr("Scale") + ":", page), 1, 0);
    grid->addWidget(scaleCombo, 1, 1);
    grid->addWidget(new QLabel(tr("Pixel ratio") + ":", page), 2, 0);
    grid->addWidget(pixelRatioCombo, 2, 1);
    grid->addWidget(new QLabel(page), 3, 0);
    grid->addWidget(highDpiCheck, 3, 1);
    grid->setColumnStretch(2, 1);
    v->addLayout(grid);
    v->addStretch();
    // These two checks only log which Qt high-DPI attribute the application started with.
    if (QCoreApplication::testAttribute(Qt::AA_DisableHighDpiScaling))
        logMessage("Qt::AA_DisableHighDpiScaling\n");
    if (QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling))
        logMessage("Qt::AA_EnableHighDpiScaling\n");

    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    // Every diagnostic value falls back to 0, or to 1.0 for the pixel ratio, when there is no
    // global record.
    QString lines = QStringLiteral("Physical DPI: %1<br>").arg(globalOptions ? globalOptions->physicalDpi : 0);
    lines += QStringLiteral("Logical DPI: %1 (device pixel ratio: %2, scaleDPI: %3)<br>")
                 .arg(globalOptions ? globalOptions->logicalDpi : 0)
                 .arg(globalOptions ? globalOptions->screenPixelRatio : 1.0)
                 .arg(scale);
    // indexOf gives -1 when the primary screen is not in the list, which prints 0. Otherwise the
    // number is 1-based to match the "Screen N" lines.
    lines += QStringLiteral("Screen count: %1 (primary: %2)<br>").arg(screens.size()).arg(screens.indexOf(primary) + 1);
    for (int i = 0; i < screens.size(); ++i) {
        const QRect g = screens[i]->geometry();
        const QRect a = screens[i]->availableGeometry();
        lines += QStringLiteral("- Screen %1: %2 x %3 (available: %4 x %5), (position: %6, %7), (pixel ratio: %8)<br>")
                     .arg(i + 1)
                     .arg(g.width())
                     .arg(g.height())
                     .arg(a.width())
                     .arg(a.height())
                     .arg(g.left())
                     .arg(g.top())
                     .arg(screens[i]->devicePixelRatio());
    }
    // The screen report is built once, at construction, so later shows of the dialog do not
    // refresh it.
    screenInfoLabel = noteLabel(html(lines), page);
    v->addWidget(screenInfoLabel);
}

void programOptions::buildScratchPage()
{
    QVBoxLayout* v = newPage(tr("Scratch pad memory"));
    QWidget* page = v->parentWidget();
    const int indent = int(20 * scale);
    scratchSystemRadio = new QRadioButton(tr("System TEMP directory"), page);
    scratchUserRadio = new QRadioButton(tr("User defined directory"), page);
    systemTempLabel = new QLabel(page);
    // Plain text keeps a folder name or a failure reason from being read as markup, and lets the
    // reason's newline break the line.
    systemTempLabel->setTextFormat(Qt::PlainText);
    scratchPath = new pathEdit(true, false, 0, QString(), true, page);
    freeSpaceLabel = new QLabel(page);
    showSystemTempButton = new QPushButton(tr("Show"), page);
    // This call must come after both systemTempLabel and showSystemTempButton exist, because it
    // writes to both.
    showStandardScratchFolder();
    auto* showUser = new QPushButton(tr("Show"), page);
    // Both Show buttons take the path edit's height so the two rows line up.
    showSystemTempButton->setFixedHeight(scratchPath->sizeHint().height());
    showUser->setFixedHeight(scratchPath->sizeHint().height());
    v->addWidget(scratchSystemRadio);
    auto* r1 = new QHBoxLayout();
    r1->addSpacing(indent);
    r1->addWidget(systemTempLabel, 1);
    r1->addWidget(showSystemTempButton);
    v->addLayout(r1);
    v->addSpacing(indent);
    v->addWidget(scratchUserRadio);
    auto* r2 = new QHBoxLayout();
    r2->addSpacing(indent);
    r2->addWidget(scratchPath, 1);
    r2->addWidget(showUser);
    v->addLayout(r2);
    v->addWidget(freeSpaceLabel);
    v->addWidget(noteLabel(html(tr("The Brivalo's temp folder names are:") + " \"~brivalotmpXXXXXXXXXXXXXXXXXX\"."), page));
    v->addStretch();
    // The radio is checked before the toggled signals are connected, so building the page does not
    // run scratchpadToggle. The constructor calls it explicitly instead.
    scratchSystemRadio->setChecked(true);
    // A switch between exclusive radios emits toggled from both, so scratchpadToggle runs twice
    // per switch. It only sets state, so the second run changes nothing.
    connect(scratchSystemRadio, &QRadioButton::toggled, this, &programOptions::scratchpadToggle);
    connect(scratchUserRadio, &QRadioButton::toggled, this, &programOptions::scratchpadToggle);
    // This string-based connection is resolved at run time. changed() must stay a signal of
    // pathEdit and updateFreeSpace a slot here, or Qt only prints a warning and the label stops
    // updating.
    connect(scratchPath, SIGNAL(changed()), this, SLOT(updateFreeSpace()));
    connect(showSystemTempButton, &QPushButton::clicked, this, &programOptions::showSystemTempSlot);
    connect(showUser, &QPushButton::clicked, this, &programOptions::showUserTempSlot);
}

void programOptions::buildUserDataPage()
{
    QVBoxLayout* v = newPage(tr("User data"));
    QWidget* page = v->parentWidget();
    const int indent = int(20 * scale);
    userDocumentsRadio = new QRadioButton(tr("User documents directory"), page);
    userDefinedRadio = new QRadioButton(tr("User defined directory"), page);
    // The label's text is the default folder path. showDefaultUserFolderSlot and
    // writeSettingsAndClose read this text back as that path.
    documentsLabel = new QLabel(defaultUserFolder(), page);
    userFolderPath = new pathEdit(true, false, 0, QString(), true, page);
    auto* showDefault = new QPushButton(tr("Show"), page);
    auto* showUser = new QPushButton(tr("Show"), page);
    showDefault->setFixedHeight(userFolderPath->sizeHint().height());
    showUser->setFixedHeight(userFolderPath->sizeHint().height());
    v->addWidget(userDocumentsRadio);
    auto* r1 = new QHBoxLayout();
    r1->addSpacing(indent);
    r1->addWidget(documentsLabel, 1);
    r1->addWidget(showDefault);
    v->addLayout(r1);
    v->addSpacing(indent);
    v->addWidget(userDefinedRadio);
    auto* r2 = new QHBoxLayout();
    r2->addSpacing(indent);
    r2->addWidget(userFolderPath, 1);
    r2->addWidget(showUser);
    v->addLayout(r2);
    v->addWidget(noteLabel(
        html(tr("If you change the the user files location, please also make sure to copy the contents of the previous "
                "user folder. It contains the user presets, logos, imported LUT files, user-defined LensFun database "
                "records and the examples installed along with Brivalo.")),
        page));
    v->addStretch();
    // As on the scratch page, the radio is checked before connecting. The constructor sets the
    // enabled state of the label and path edit directly.
    userDocumentsRadio->setChecked(true);
    connect(userDocumentsRadio, &QRadioButton::toggled, this, &programOptions::userDataToggle);
    connect(userDefinedRadio, &QRadioButton::toggled, this, &programOptions::userDataToggle);
    connect(showDefault, &QPushButton::clicked, this, &programOptions::showDefaultUserFolderSlot);
    connect(showUser, &QPushButton::clicked, this, &programOptions::showUserUserFolderSlot);
}

void programOptions::buildPerformancePage()
{
    QVBoxLayout* v = newPage(tr("Performance"));
    QWidget* page = v->parentWidget();
    auto* grid = new QGridLayout();
    coreCountCombo = new QComboBox(page);
    coreCountBatchCombo = new QComboBox(page);
    // The combo widths are fixed pixel sizes multiplied by the dialog scale.
    coreCountCombo->setMaximumWidth(int(100 * scale));
    coreCountBatchCombo->setMaximumWidth(int(100 * scale));
    grid->addWidget(new QLabel(tr("Maximum number of cores to use in normal mode") + ":", page), 0, 0);
    grid->addWidget(coreCountCombo, 0, 1);
    grid->addWidget(new QLabel(tr("Maximum number of cores to use in batch mode") + ":", page), 1, 0);
    grid->addWidget(coreCountBatchCombo, 1, 1);
    grid->setColumnStretch(2, 1);
    v->addLayout(grid);
    liveAntiAliasingCheck = new QCheckBox(tr("Live anti-aliasing"), page);
    liveToneMappingCheck = new QCheckBox(tr("Live tone mapping"), page);
    liveWhileZoomingCheck = new QCheckBox(tr("Live tone mapping while zooming and panning"), page);
    v->addWidget(liveAntiAliasingCheck);
    v->addWidget(liveToneMappingCheck);
    v->addWidget(liveWhileZoomingCheck);
    auto* grid2 = new QGridLayout();
    resampleLabel = new QLabel(tr("Temporarily resample during live tone mapping") + ":", page);
    resampleCombo = new QComboBox(page);
    // The item data is the resample divisor that storeControls writes: 1 is full resolution, 2 is
    // half and 4 is a quarter.
    resampleCombo->addItem(tr("Disabled (full resolution)"), 1);
    resampleCombo->addItem(QStringLiteral("1/2"), 2);
    resampleCombo->addItem(QStringLiteral("1/4"), 4);
    resampleCombo->setMaximumWidth(int(230 * scale));
    grid2->addWidget(resampleLabel, 0, 0);
    grid2->addWidget(resampleCombo, 0, 1);
    grid2->setColumnStretch(2, 1);
    v->addLayout(grid2);
    v->addStretch();
    // The combos list 1 up to the ideal thread count, capped at 64, or just 1 without a global
    // record. Item index plus one is the core count, so a stored 4 selects index 3.
    const int ideal = std::min(globalOptions ? globalOptions->idealThreadCount : 1, 64);
    for (int i = 1; i <= ideal; ++i) {
        coreCountCombo->addItem(QString::number(i));
        coreCountBatchCombo->addItem(QString::number(i));
    }
    // Turning live tone mapping off greys and clears its two dependent controls.
    connect(liveToneMappingCheck, &QCheckBox::stateChanged, this, &programOptions::liveToneMappingChanged);
}

void programOptions::buildEditorPage()
{
    QVBoxLayout* v = newPage(tr("External editor"));
    QWidget* page = v->parentWidget();
    editorEnabledCheck = new QCheckBox(tr("Enabled"), page);
    v->addWidget(editorEnabledCheck);
    auto* grid = new QGridLayout();
    editorPath = new pathEdit(false, true, 0, QString(), true, page);
    editorArgsEdit = new QLineEdit(page);
    editorArgsEdit->setToolTip(
        html(tr("Command line parameters to be passed to the external editor program. They must be separated with "
                "spaces. The string must contain '%R', it is replaced with the result's file name.")));
    editorCompressionCombo = new QComboBox(page);
    // The compression is stored as the item index: 0 is uncompressed, 1 is LZW and 2 is Deflate.
    editorCompressionCombo->addItems({tr("Uncompressed"), "LZW", "Deflate (ZIP)"});
    editorCompressionCombo->setMaximumWidth(int(150 * scale));
    editorBitDepthCombo = new QComboBox(page);
    // The bit depth is stored as index plus one, so "8 bit" is 1 and "16 bit" is 2.
    editorBitDepthCombo->addItems({"8 bit", "16 bit"});
    editorBitDepthCombo->setMaximumWidth(int(100 * scale));
    editorDpiSpin = new integerSpinBox(page);
    editorDpiSpin->setRange(10, 9999);
    editorDpiSpin->setMaximumWidth(int(100 * scale));
    editorTransferExifCheck = new QCheckBox(tr("Transfer EXIF"), page);
    editorKeepGpsCheck = new QCheckBox(tr("Keep geolocation"), page);
    editorKeepGpsCheck->setToolTip(
        html(tr("When turned on, the geolocation tags, if available, are transferred to the output image file.")));
    editorKeepMakerNotesCheck = new QCheckBox(tr("Keep MakerNotes"), page);
    editorKeepMakerNotesCheck->setToolTip(html(
        tr("Uncheck to remove MakerNotes. Removing it may be necessary in case of some photos with large segmented "
           "EXIF, otherwise some other software may not be able to read entire EXIF properly (i.e. will not show "
           "location information).")));
    editorConvertCombo = new QComboBox(page);
    // This item has no data, so currentData().toInt() gives 0. selectByData(…, 0) finds no item
    // and falls back to index 0, the same item, so "Leave as it is" round-trips as 0.
    editorConvertCombo->addItem(tr("Leave as it is"));
    editorConvertCombo->addItem("sRGB", 1);
    editorConvertCombo->addItem("Adobe RGB", 2);
    editorConvertCombo->addItem("Wide Gamut", 3);
    editorConvertCombo->addItem("Pro Photo", 4);
    auto* pathLabel = new QLabel(tr("Path to executable") + ":", page);
    auto* argsLabel = new QLabel(tr("Parameters") + ":", page);
    auto* compressionLabel = new QLabel(tr("Compression") + ":", page);
    auto* depthLabel = new QLabel(tr("Bit depth") + ":", page);
    auto* dpiLabel = new QLabel(QStringLiteral("Dpi:"), page);
    auto* convertLabel = new QLabel(tr("Convert to") + ": ", page);
    grid->addWidget(pathLabel, 0, 0);
    grid->addWidget(editorPath, 0, 1, 1, 3);
    grid->addWidget(argsLabel, 1, 0);
    grid->addWidget(editorArgsEdit, 1, 1, 1, 3);
    grid->addWidget(compressionLabel, 2, 0);
    grid->addWidget(editorCompressionCombo, 2, 1);
    grid->addWidget(depthLabel, 3, 0);
    grid->addWidget(editorBitDepthCombo, 3, 1);
    grid->addWidget(dpiLabel, 4, 0);
    grid->addWidget(editorDpiSpin, 4, 1);
    grid->addWidget(editorTransferExifCheck, 5, 0);
    grid->addWidget(editorKeepGpsCheck, 5, 1);
    grid->addWidget(editorKeepMakerNotesCheck, 5, 2);
    grid->addWidget(convertLabel, 6, 0);
    grid->addWidget(editorConvertCombo, 6, 1);
    grid->setColumnStretch(3, 1);
    // The parameters are edited in settings.cfg only; the page keeps the field for loading and storing.
    argsLabel->hide();
    editorArgsEdit->hide();
    v->addLayout(grid);
    v->addStretch();
    // This list is everything the Enabled box greys. The GPS and MakerNotes boxes are left out
    // because transferExifToggle governs them from the Transfer EXIF box.
    editorWidgets = {pathLabel,    editorPath,  argsLabel,     editorArgsEdit, compressionLabel, editorCompressionCombo,
                     depthLabel,   editorBitDepthCombo, dpiLabel, editorDpiSpin, convertLabel, editorConvertCombo,
                     editorTransferExifCheck};
    connect(editorEnabledCheck, &QCheckBox::stateChanged, this, &programOptions::externalEditorToggle);
    // transferExifToggle ignores the state argument and rereads the checkbox itself.
    connect(editorTransferExifCheck, &QCheckBox::stateChanged, this, &programOptions::transferExifToggle);
}

void programOptions::buildNewProjectPage()
{
    QVBoxLayout* v = newPage(tr("New project"));
    QWidget* page = v->parentWidget();
    auto* group = new QGroupBox(tr("Auto generate HDR / preprocess for LDR enhancement"), page);
    auto* g = new QVBoxLayout(group);
    // The index is stored directly: 0 is disabled, 1 is one LDR photo only and 2 is one or more
    // photos. autoToTMchanged enables the options below from it.
    autoToTMCombo = new QComboBox(group);
    autoToTMCombo->addItems({tr("Disabled"), tr("Only when one photo is loaded (LDR)"),
                             tr("When one or more photos are loaded (LDR or HDR)")});
    auto* comboRow = new QHBoxLayout();
    comboRow->addWidget(autoToTMCombo);
    comboRow->addStretch();
    g->addLayout(comboRow);
    autoGhostCheck = new QCheckBox(tr("Automatic ghost removal (when enabled)"), group);
    autoPluginCheck = new QCheckBox(tr("Only in plug-in mode"), group);
    g->addWidget(autoGhostCheck);
    g->addWidget(autoPluginCheck);
    auto* note = new QLabel(
        tr("When enabled, the previously defined settings are used. In order to change them, please disable this mode "
           "and do HDR generation / LDR preparation defining the new settings. Note that the parameters for the LDR "
           "and HDR cases are different."),
        group);
    note->setWordWrap(true);
    note->setEnabled(false);
    g->addWidget(note);
    g->addStretch();
    v->addWidget(group);
    resetColorAdjustmentCheck = new QCheckBox(tr("Reset color adjustment settings for new project"), page);
    showFileOpenCheck = new QCheckBox(tr("Automatically show file open dialog when starting new project"), page);
    v->addWidget(resetColorAdjustmentCheck);
    v->addWidget(showFileOpenCheck);
    v->addStretch();
    // QOverload picks the int overload of currentIndexChanged, which QComboBox declares more than
    // once in some Qt versions.
    connect(autoToTMCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &programOptions::autoToTMchanged);
}

void programOptions::buildSavingPage()
{
    QVBoxLayout* v = newPage(tr("Saving result"));
    QWidget* page = v->parentWidget();
    auto* grid = new QGridLayout();
    outputNameEdit = new QLineEdit(page);
    outputNameEdit->setToolTip(QStringLiteral(
        "<html>The following special fields can be used in the default output file name format string:<ul><li>%F - "
        "list of file names, separated with '_'</li><li>%C - common part of the input file names</li><li>%L - list "
        "of uncommon parts of input file names, separated with '_'</li><li>%0 - middle exposed photo file "
        "name</li><li>%N - number of input photos</li><li>%E - input file extension</li><li>%P - current preset "
        "name, preceded by '-'</li><li>%U - current LUT name, preceded by '-LUT_'</li></ul>%C in combination with %L "
        "or just %F must be used. %P is optional. Default is: '%C%L_Brivalo%P'.</html>"));
    artistEdit = new QLineEdit(page);
    artistEdit->setMaxLength(50);
    artistEdit->setToolTip(html(tr("Leave this field empty to keep the ") + "\"Artist\"" + tr(" field in EXIF untouched.")));
    descriptionEdit = new QLineEdit(page);
    descriptionEdit->setMaxLength(150);
    descriptionEdit->setToolTip(tr("Leave this field empty to use Brivalo's default.") + "<br>"
                                + tr("Use %L tag for a list of input photo file names.") + "<br>"
                                + tr("Set it to '%X' to turn off default description (when description is set to an "
                                     "empty string, the already existing one is not overwritten)."));
    // The format is stored by index. toggleHdrFormat asks hdrTiffCompressionVisible whether the
    // Deflate box applies to the chosen index.
    hdrFormatCombo = new QComboBox(page);
    hdrFormatCombo->addItems({"OpenEXR (*.exr)", "Radiance RGBE (*.hdr)", tr("32-bit TIFF with EXIF") + " (*.tif)"});
    hdrConvertCombo = new QComboBox(page);
    // The data is 0 for the original space, and 1 to 6 for the listed spaces in array order.
    // storeControls writes this data, not the index.
    hdrConvertCombo->addItem(tr("Original (linearize)"), 0);
    const char* spaces[] = {"sRGB (linear)", "Adobe RGB (linear)", "Wide Gamut (linear)", "Pro Photo (linear)",
                            "ACES 2065-1", "ACEScg"};
    for (int i = 0; i < 6; ++i)
        hdrConvertCombo->addItem(QString::fromLatin1(spaces[i]), i + 1);
    hdrNormalizeCheck = new QCheckBox(tr("Normalize"), page);
    hdrNormalizeCheck->setToolTip(tr("Rescale values to 0..1 range."));
    hdrDeflateCheck = new QCheckBox(QStringLiteral("Deflate (ZIP)"), page);
    grid->addWidget(new QLabel(tr("Default output file name") + ":", page), 0, 0);
    grid->addWidget(outputNameEdit, 0, 1, 1, 5);
    grid->addWidget(new QLabel(tr("Artist (EXIF)") + ":", page), 1, 0);
    grid->addWidget(artistEdit, 1, 1, 1, 5);
    grid->addWidget(new QLabel(tr("Default description (EXIF)") + ":", page), 2, 0);
    grid->addWidget(descriptionEdit, 2, 1, 1, 5);
    grid->addWidget(new QLabel(tr("Default HDR image format") + ":", page), 3, 0);
    grid->addWidget(hdrFormatCombo, 3, 1);
    grid->addWidget(new QLabel(tr("Output color space") + ": ", page), 3, 2);
    grid->addWidget(hdrConvertCombo, 3, 3);
    grid->addWidget(hdrNormalizeCheck, 3, 4);
    grid->addWidget(hdrDeflateCheck, 3, 5);
    v->addLayout(grid);
    saveToSourceCheck = new QCheckBox(tr("Default destination directory is the source directory"), page);
    removeExpTimeCheck = new QCheckBox(tr("Remove exposure time value from EXIF (HDR only)"), page);
    v->addWidget(saveToSourceCheck);
    v->addWidget(removeExpTimeCheck);
    v->addStretch();
    connect(hdrFormatCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &programOptions::toggleHdrFormat);
}

void programOptions::buildLogoPage()
{
    QVBoxLayout* v = newPage(tr("User logo"));
    QWidget* page = v->parentWidget();
    auto* grid = new QGridLayout();
    logoPath = new pathEdit(false, true, 3, QString(), false, page);
    logoSizeCombo = new QComboBox(page);
    // The size mode is stored as data 0, 1 or 2. Only 2, fixed scale, enables the scale spin box
    // in switchUserLogoSize.
    logoSizeCombo->addItem(tr("Original"), 0);
    logoSizeCombo->addItem(tr("Scale down on small images") + " (auto)", 1);
    logoSizeCombo->addItem(tr("Fixed scale"), 2);
    logoSizeCombo->setMaximumWidth(int(280 * scale));
    logoScaleLabel = new QLabel(tr("Scale") + ":", page);
    logoScaleSpin = new numberSpinBox(page);
    logoScaleSpin->setRange(1.0, 50.0);
    logoScaleSpin->setDecimals(1);
    logoScaleSpin->setSuffix("%");
    logoScaleSpin->setMaximumWidth(int(100 * scale));
    logoScaleSpin->setToolTip(tr("Largest logo dimension to largest image dimension ratio."));
    logoLocationCombo = new QComboBox(page);
    const QStringList places = {tr("Top left"),    tr("Top center"),   tr("Top right"),
                                tr("Center left"), tr("Center"),       tr("Center right"),
                                tr("Bottom left"), tr("Bottom center"), tr("Bottom right")};
    // The location data is the position 0 to 8 in reading order. 4 is "Center", the one location
    // where switchUserLogoMargin greys the margin.
    for (int i = 0; i < places.size(); ++i)
        logoLocationCombo->addItem(places[i], i);
    logoLocationCombo->setMaximumWidth(int(150 * scale));
    logoMarginLabel = new QLabel(tr("Margin") + ":", page);
    logoMarginSpin = new integerSpinBox(page);
    logoMarginSpin->setRange(0, 1000);
    logoMarginSpin->setSuffix("px");
    logoMarginSpin->setMaximumWidth(int(100 * scale));
    grid->addWidget(new QLabel(tr("Logo image file") + ":", page), 0, 0);
    grid->addWidget(logoPath, 0, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Size") + ":", page), 1, 0);
    grid->addWidget(logoSizeCombo, 1, 1);
    grid->addWidget(logoScaleLabel, 2, 0);
    grid->addWidget(logoScaleSpin, 2, 1);
    grid->addWidget(new QLabel(tr("Location") + ":", page), 3, 0);
    grid->addWidget(logoLocationCombo, 3, 1);
    grid->addWidget(logoMarginLabel, 4, 0);
    grid->addWidget(logoMarginSpin, 4, 1);
    grid->setColumnStretch(2, 1);
    v->addLayout(grid);
    v->addStretch();
    connect(logoSizeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &programOptions::switchUserLogoSize);
    connect(logoLocationCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &programOptions::switchUserLogoMargin);
}

void programOptions::buildMiscPage()
{
    QVBoxLayout* v = newPage(tr("Miscellaneous"));
    QWidget* page = v->parentWidget();
    rawDecoderCombo = new QComboBox(page);
    // Index 1 is LIBRAW, which maps to loadRAWUseLibraw being true on load and store.
    rawDecoderCombo->addItems({"DCRAW", "LIBRAW"});
    rawDecoderCombo->setMaximumWidth(int(120 * scale));
    demosaicCombo = new QComboBox(page);
    demosaicPreviewCombo = new QComboBox(page);
    // The item data equals the item index, so loading by setCurrentIndex and storing from
    // currentData agree.
    const char* algorithms[] = {"Linear", "VNG", "PPG", "AHD", "DCB"};
    for (int i = 0; i < 5; ++i) {
        demosaicCombo->addItem(QString::fromLatin1(algorithms[i]), i);
        demosaicPreviewCombo->addItem(QString::fromLatin1(algorithms[i]), i);
    }
    demosaicCombo->setMaximumWidth(int(120 * scale));
    // The preview combo is hidden and never added to a layout. It still loads and stores its
    // value, so the stored preview algorithm passes through unchanged.
    demosaicPreviewCombo->hide();
    sizeDifferenceSpin = new integerSpinBox(page);
    sizeDifferenceSpin->setRange(0, 10);
    sizeDifferenceSpin->setSuffix("%");
    sizeDifferenceSpin->setMaximumWidth(int(120 * scale));
    // Each row gets its own grid with a stretching third column, so every label and field pair
    // stays at the left edge.
    auto addRow = [&](const QString& label, QWidget* field) {
        auto* grid = new QGridLayout();
        grid->addWidget(new QLabel(label, page), 0, 0);
        grid->addWidget(field, 0, 1);
        grid->setColumnStretch(2, 1);
        v->addLayout(grid);
    };
    addRow(tr("RAW decoder") + ":", rawDecoderCombo);
    addRow(tr("RAW demosaic interpolation algorithm") + ":", demosaicCombo);
    addRow(tr("Allow input photos to differ in size by") + " (" + tr("only when size reduction is off") + ")",
           sizeDifferenceSpin);
    detectPanoramaCheck =
        new QCheckBox(tr("Detect panorama by aspect ratio and set suitable HDR generation settings"), page);
    lastPresetCheck = new QCheckBox(tr("Use last tone mapping settings instead of default when starting program"), page);
    zoomWithCtrlCheck = new QCheckBox(tr("Require Ctrl key pressed to zoom with mouse wheel"), page);
    nativeDialogsCheck = new QCheckBox(tr("Use system native open/save file dialogs"), page);
    for (QCheckBox* c : {detectPanoramaCheck, lastPresetCheck, zoomWithCtrlCheck, nativeDialogsCheck})
        v->addWidget(c);
    v->addStretch();
}

void programOptions::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, for example on restore after
    // minimising. Only a programmatic show reloads, so edits made in the open dialog survive
    // those.
    if (!event->spontaneous()) {
        // Changes made in the record since the last write (a language or
        // colour-management choice) go to the file first, so the reload
        // keeps them.
        if (globalOptions) {
            globalOptions->writeSettings();
            globalOptions->readSettings(false);
        }
        // The widgets are loaded from the record just reread from disk, then the dialog is resized
        // to the new texts and focus starts on Cancel.
        loadControls();
        adjustSize();
        cancelButton->setFocus();
    }
    styledDialog::showEvent(event);
}

void programOptions::loadControls()
{
    programOptionsSettings* o = globalOptions;
    // Without a global record the widgets keep their construction defaults.
    if (!o)
        return;
    skinCombo->setCurrentIndex(o->activeSkin);
    scaleCombo->setCurrentIndex(o->activeScale);
    pixelRatioCombo->setCurrentIndex(o->activePixelRatio);
    highDpiCheck->setChecked(o->activeHighDPI);

    const QString stored = QDir::toNativeSeparators(o->userFolder);
    // Both sides use native separators. An empty stored folder does not match, so the user-defined
    // radio is checked and the path edit falls back to the default folder.
    const bool documents = stored == defaultUserFolder();
    userDocumentsRadio->setChecked(documents);
    userDefinedRadio->setChecked(!documents);
    userFolderPath->checkPath(stored.isEmpty() ? defaultUserFolder() : stored, true, true);

    // The system temp label is refreshed on every load. An unusable folder returns "", so an empty
    // stored scratch path then leaves the path edit empty as well.
    const QString standard = showStandardScratchFolder();
    scratchSystemRadio->setChecked(o->scratchpad.standard);
    scratchUserRadio->setChecked(!o->scratchpad.standard);
    scratchPath->checkPath(o->scratchpad.path.isEmpty() ? standard : o->scratchpad.path, true, true);
    // Free space is measured only after both radios and the path are set, so it reflects the
    // loaded choice.
    updateFreeSpace();

    // The stored count is one-based and the combo index zero-based.
    coreCountCombo->setCurrentIndex(o->performanceCoreCount - 1);
    coreCountBatchCombo->setCurrentIndex(o->performanceCoreCountBatch - 1);
    liveAntiAliasingCheck->setChecked(o->performanceLiveAntiAliasing);
    liveToneMappingCheck->setChecked(o->performanceLiveToneMapping);
    liveWhileZoomingCheck->setChecked(o->performanceLiveToneMappingWhileZoomingAndPanning);
    resampleCombo->setCurrentIndex(0);
    selectByData(resampleCombo, o->performanceResample);
    // With live tone mapping stored as off, this clears the loaded while-zooming flag and resample
    // choice. Ok would then store false and 1 even if the file held other values.
    liveToneMappingChanged(liveToneMappingCheck->checkState());

    editorEnabledCheck->setChecked(o->externalEditorEnabled);
    editorPath->checkPath(o->externalEditorPath, true, true);
    editorArgsEdit->setText(o->externalEditorArgs);
    editorCompressionCombo->setCurrentIndex(o->externalEditorCompression);
    editorBitDepthCombo->setCurrentIndex(o->externalEditorBitDepth - 1);
    editorDpiSpin->setValue(o->externalEditorDpi);
    editorTransferExifCheck->setChecked(o->externalEditorTransferExif);
    editorKeepGpsCheck->setChecked(o->externalEditorTransferExifGPS);
    editorKeepMakerNotesCheck->setChecked(o->externalEditorTransferExifMakerNotes);
    selectByData(editorConvertCombo, o->externalEditorConvertTo);
    // Run after the checkbox is set, because setChecked emits no signal when the value is already
    // the same.
    externalEditorToggle(editorEnabledCheck->checkState());

    autoToTMCombo->setCurrentIndex(o->newProjectAutoToTM);
    autoGhostCheck->setChecked(o->newProjectAutoToTMautoGhostRemoval);
    autoPluginCheck->setChecked(o->newProjectAutoToTMplugin);
    resetColorAdjustmentCheck->setChecked(o->newProjectResetColorAdjustment);
    showFileOpenCheck->setChecked(o->newProjectShowFileOpen);
    // This sets the enabled state of the ghost and plug-in boxes for the loaded mode.
    autoToTMchanged(autoToTMCombo->currentIndex());

    outputNameEdit->setText(o->savingResultDefaultOutputFileName);
    artistEdit->setText(o->savingResultArtist);
    descriptionEdit->setText(o->savingResultDefaultDescription);
    hdrFormatCombo->setCurrentIndex(o->savingResultHdrFormat);
    selectByData(hdrConvertCombo, o->savingResultHdrConvertTo);
    hdrNormalizeCheck->setChecked(o->savingResultHdrNormalize);
    hdrDeflateCheck->setChecked(o->savingResultHdrFormatTiffCompression);
    saveToSourceCheck->setChecked(o->savingResultSaveToSourceDirByDefault);
    removeExpTimeCheck->setChecked(o->savingResultHdrRemoveExpTime);
    // The Deflate box's visibility follows the loaded format.
    toggleHdrFormat();

    logoPath->checkPath(o->userLogoPath, false, true);
    selectByData(logoSizeCombo, o->userLogoSize);
    logoScaleSpin->setValue(o->userLogoFixedScale);
    selectByData(logoLocationCombo, o->userLogoLocation);
    logoMarginSpin->setValue(o->userLogoMargin);
    // Both logo switches run after their combos are set, for the same no-signal reason.
    switchUserLogoSize();
    switchUserLogoMargin();

    rawDecoderCombo->setCurrentIndex(o->loadRAWUseLibraw ? 1 : 0);
    // These take the stored algorithm as an index, which is valid because each item's data equals
    // its index.
    demosaicCombo->setCurrentIndex(o->loadRAWDemnosaicAlgorithm);
    demosaicPreviewCombo->setCurrentIndex(o->loadRAWDemnosaicAlgorithmPreview);
    sizeDifferenceSpin->setValue(o->misc.allowedSizeDifference);
    detectPanoramaCheck->setChecked(o->misc.detectPanorama);
    lastPresetCheck->setChecked(o->misc.useLastPresetAsDefault);
    zoomWithCtrlCheck->setChecked(o->misc.zoomWithCtrl);
    nativeDialogsCheck->setChecked(o->openSaveDialogsNative);
}

// The state is the checkbox's Qt::CheckState, 0 when unchecked. Enabling the list also re-enables
// Transfer EXIF, so its dependents must be recomputed afterwards.
void programOptions::externalEditorToggle(int state)
{
    for (QWidget* w : editorWidgets)
        w->setEnabled(state != 0);
    transferExifToggle(0);
}

void programOptions::transferExifToggle(int)
{
    // Both enabled and checked are needed. A disabled editor therefore greys GPS and MakerNotes
    // even while Transfer EXIF stays ticked.
    const bool on = editorTransferExifCheck->isEnabled() && editorTransferExifCheck->isChecked();
    editorKeepGpsCheck->setEnabled(on);
    editorKeepMakerNotesCheck->setEnabled(on);
}

QString programOptions::showStandardScratchFolder()
{
    bool usable = false;
    const QString text = systemTempText(&usable);
    systemTempLabel->setText(text);
    // Nothing to show of a folder that could not be made; the label says why.
    showSystemTempButton->setEnabled(usable);
    // Returns the folder only when it is usable. A failure message in the label is never handed
    // out as a path.
    return usable ? text : QString();
}

void programOptions::scratchpadToggle()
{
    systemTempLabel->setEnabled(scratchSystemRadio->isChecked());
    scratchPath->setEnabled(scratchUserRadio->isChecked());
    // Switching to the user folder re-checks the path edit's current text. Either way, the free
    // space is measured again for the newly selected folder.
    if (!scratchSystemRadio->isChecked())
        scratchPath->checkPath(scratchPath->dir(), false, false);
    updateFreeSpace();
}

void programOptions::userDataToggle()
{
    documentsLabel->setEnabled(userDocumentsRadio->isChecked());
    userFolderPath->setEnabled(userDefinedRadio->isChecked());
    // Mirrors scratchpadToggle for the user data page, but there is no space figure to refresh.
    if (!userDocumentsRadio->isChecked())
        userFolderPath->checkPath(userFolderPath->dir(), false, false);
}

void programOptions::liveToneMappingChanged(int state)
{
    // The enabled state comes from the checkbox itself. Only the state argument decides clearing,
    // which loses the while-zooming and resample choices whenever it is 0.
    const bool on = liveToneMappingCheck->isChecked();
    liveWhileZoomingCheck->setEnabled(on);
    resampleLabel->setEnabled(on);
    resampleCombo->setEnabled(on);
    if (state == 0) {
        liveWhileZoomingCheck->setChecked(false);
        resampleCombo->setCurrentIndex(0);
    }
}

void programOptions::updateFreeSpace()
{
    // With the system radio checked, the folder is recomputed through systemTemp(). "?" is shown
    // when the folder is empty or missing, or when the reported free space is not positive. For
    // example, 2048 MB free of 512000 shows "2.0 GB / 500.0 GB".
    const QString folder = scratchSystemRadio->isChecked() ? systemTemp() : scratchPath->dir();
    const QString caption = tr("Free space");
    if (folder.isEmpty() || !dirExists(folder)) {
        freeSpaceLabel->setText(caption + ": ?");
        return;
    }
    const diskSpace_t space = diskSpace(folder);
    if (space.freeMB > 0)
        freeSpaceLabel->setText(caption + ": " + sizeText(space.freeMB) + " / " + sizeText(space.totalMB));
    else
        freeSpaceLabel->setText(caption + ": ?");
}

void programOptions::toggleHdrFormat()
{
    hdrDeflateCheck->setVisible(hdrTiffCompressionVisible(hdrFormatCombo->currentIndex()));
}

void programOptions::autoToTMchanged(int idx)
{
    // Index 0 greys both boxes, 1 enables only the plug-in box, and 2 enables both.
    autoPluginCheck->setEnabled(idx > 0);
    autoGhostCheck->setEnabled(idx > 1);
}

void programOptions::switchUserLogoSize()
{
    // This reads the item data rather than the index, so it follows the data values and not the
    // item order.
    const bool fixed = logoSizeCombo->currentData().toInt() == 2;
    logoScaleLabel->setEnabled(fixed);
    logoScaleSpin->setEnabled(fixed);
}

void programOptions::switchUserLogoMargin()
{
    // Only the centre position, data 4, has no edge for a margin.
    const bool margin = logoLocationCombo->currentData().toInt() != 4;
    logoMarginLabel->setEnabled(margin);
    logoMarginSpin->setEnabled(margin);
}

void programOptions::showFolder(const QString& folder)
{
    // When openExternalUrl reports failure, a modal error box names the folder. Nothing else
    // changes.
    if (!openExternalUrl(QUrl::fromLocalFile(folder))) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Unable to find '%1'.").arg(folder),
                             styledMessageBox::Ok);
        box.exec();
    }
}

void programOptions::showSystemTempSlot()
{
    // The guard stops the label's text from being opened as a path when it holds a failure reason
    // instead of a folder.
    if (showSystemTempButton->isEnabled())
        showFolder(systemTempLabel->text());
}

void programOptions::showUserTempSlot()
{
    showFolder(scratchPath->dir());
}

void programOptions::showDefaultUserFolderSlot()
{
    // The label's text is defaultUserFolder(), set at construction.
    showFolder(documentsLabel->text());
}

void programOptions::showUserUserFolderSlot()
{
    showFolder(userFolderPath->dir());
}

void programOptions::scheduleReset()
{
    styledMessageBox box(this, styledMessageBox::Confirmation,
                         tr("Do you really want to reset all settings to defaults? <b>BRIVALO MUST BE RESTARTED!</b>"),
                         styledMessageBox::Yes | styledMessageBox::No);
    // Anything but Yes leaves the dialog open and unchanged.
    if (box.exec() != styledMessageBox::Yes)
        return;
    if (globalOptions)
        globalOptions->resetScheduled = true;
    // The widgets are not stored. Result 100 differs from Accepted (1) and Rejected (0), so the
    // caller can tell a reset from the other ways of closing.
    done(100);
}

void programOptions::writeSettingsAndClose()
{
    programOptionsSettings* o = globalOptions;
    // Each failed check below returns with the dialog still open, usually after switching to the
    // offending page. Warnings and notices let the method continue.
    if (!o || refusedNumberStopsAccept(this))
        return;
    // The lambda returns exec's result, which the logo copy question needs.
    auto box = [this](int type, const QString& text, int buttons = styledMessageBox::Ok) {
        styledMessageBox b(this, type, text, buttons);
        return b.exec();
    };
    // 1. free space of the chosen scratch folder
    QString measured;
    // -1 marks "not measured". It can only reach the low-space check together with an empty
    // measured string, which that check skips.
    double freeMB = -1;
    if (scratchSystemRadio->isChecked()) {
        // A standard folder that could not be made has no space to measure;
        // the page names it and the reason.
        measured = systemTemp();
        if (!measured.isEmpty())
            freeMB = diskSpace(measured).freeMB;
    } else if (dirExists(scratchPath->dir())) {
        measured = scratchPath->dir();
        freeMB = diskSpace(measured).freeMB;
    }
    // 2. scratch folder
    if (scratchUserRadio->isChecked() && !dirExists(scratchPath->validDir(true))) {
        scratchSystemRadio->setChecked(true);
        tabs->setCurrentIndex(1);
        box(styledMessageBox::Error, tr("Directory does not exist. Switched to standard temp directory."));
        return;
    }
    // 3. little free space
    if (!measured.isEmpty() && freeMB < 1024)
        box(styledMessageBox::Warning,
            tr("There is little free disk space for temporary data ('%1': %2 MB). Please consider selecting a "
               "different location.")
                .arg(measured)
                .arg(QString::number(std::max(freeMB, 0.0), 'f', 1)));
    // 4. user folder
    if (userDefinedRadio->isChecked() && !dirExists(userFolderPath->validDir(true))) {
        userDocumentsRadio->setChecked(true);
        tabs->setCurrentIndex(2);
        box(styledMessageBox::Error, tr("Directory does not exist. Switched to the User Documents directory."));
        return;
    }
    // 5. external editor
    if (editorEnabledCheck->isChecked() && !fileExists(editorPath->validDir(true))) {
        editorEnabledCheck->setChecked(false);
        tabs->setCurrentIndex(4);
        box(styledMessageBox::Error, tr("File does not exist. External editor is disabled."));
        return;
    }
    // 6. logo
    const QString logo = logoPath->validDir(false);
    if (!logo.isEmpty()) {
        QImageReader reader(logo);
        // The format is taken from the file's content, not its extension.
        reader.setDecideFormatFromContent(true);
        const QImage image = reader.read();
        // Only 32-bit RGB or ARGB images pass. After this error the method goes on, and the path
        // is stored anyway.
        if (image.isNull()
            || (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)) {
            box(styledMessageBox::Error, tr("Unable to read file: '%1', or the format is not right.").arg(logo));
        } else if (logo != o->userLogoPath && getDirFromPath(logo) != getDirFromPath(o->userFolder)) {
            const int answer = box(styledMessageBox::Confirmation,
                                   tr("Would you like to copy the '%1' logo image file to Brivalo's user folder '%2'?")
                                       .arg(logo, o->userFolder),
                                   styledMessageBox::Yes | styledMessageBox::No);
            if (answer == styledMessageBox::Yes) {
                // Copied beside the target and renamed over it once
                // complete: a failed copy keeps the old file.
                const QString target = o->userFolder + "/" + getFileName(logo);
                if (copyFileOver(logo, target)) {
                    // The path edit now points at the copy, so storeControls saves the copied path
                    // rather than the source.
                    logoPath->checkPath(target, false, false);
                } else {
                    box(styledMessageBox::Error, withReasonLine(tr("Copying failed."), saveFailureReason()));
                }
            }
        }
    }
    // 7. - 9. notices of what waits for a restart
    if (scratchSystemRadio->isChecked() != o->scratchpad.standard
        || (scratchUserRadio->isChecked() && scratchPath->validDir(true) != o->scratchpad.path))
        box(styledMessageBox::Information, tr("The temporary directory change will be applied after the program is "
                                              "restarted. Please close the application and run it again."));
    // The documents label's text equals defaultUserFolder(), so this matches what storeControls
    // will write.
    const QString chosenFolder = userDocumentsRadio->isChecked() ? documentsLabel->text() : userFolderPath->validDir(true);
    if (chosenFolder != o->userFolder)
        box(styledMessageBox::Information, tr("The user data folder change will be applied after the program is "
                                              "restarted. Please close the application and run it again."));
    // The widgets are compared with the active* values the running interface uses, while
    // storeControls writes the separate userInterface* fields. The change takes effect only after
    // a restart.
    if (skinCombo->currentIndex() != o->activeSkin || scaleCombo->currentIndex() != o->activeScale
        || pixelRatioCombo->currentIndex() != o->activePixelRatio || highDpiCheck->isChecked() != o->activeHighDPI) {
        box(styledMessageBox::Information, tr("User Interface style will be changed after the program is restarted. "
                                              "Please close the application and run it again."));
        if (skinCombo->currentIndex() != o->activeSkin)
            o->misc.backgroundColor = skinCombo->currentIndex() == 0 ? 2 : 0;
    }
    // 10. - 12.
    storeControls();
    o->writeSettings();
    accept();
}

void programOptions::storeControls()
{
    // No null check is made here. The only caller has already returned when globalOptions is null.
    programOptionsSettings* o = globalOptions;
    o->userInterfaceSkin = skinCombo->currentIndex();
    o->userInterfaceScale = scaleCombo->currentIndex();
    o->userInterfacePixelRatio = pixelRatioCombo->currentIndex();
    o->userInterfaceHighDPI = highDpiCheck->isChecked();
    // When the documents radio is checked, the default folder is stored regardless of the path
    // edit.
    o->userFolder = userDocumentsRadio->isChecked() ? defaultUserFolder() : userFolderPath->validDir(true);
    // The user scratch path is stored even while the system folder is chosen, so it is still there
    // when the user switches back.
    o->scratchpad.path = scratchPath->validDir(true);
    o->scratchpad.standard = scratchSystemRadio->isChecked();
    o->performanceCoreCount = coreCountCombo->currentIndex() + 1;
    o->performanceCoreCountBatch = coreCountBatchCombo->currentIndex() + 1;
    o->performanceLiveAntiAliasing = liveAntiAliasingCheck->isChecked();
    o->performanceLiveToneMapping = liveToneMappingCheck->isChecked();
    o->performanceLiveToneMappingWhileZoomingAndPanning = liveWhileZoomingCheck->isChecked();
    // The divisor is stored from the item data, so index 0 gives 1.
    o->performanceResample = resampleCombo->currentData().toInt();
    o->externalEditorEnabled = editorEnabledCheck->isChecked();
    o->externalEditorPath = editorPath->validDir(true);
    o->externalEditorArgs = editorArgsEdit->text();
    o->externalEditorCompression = editorCompressionCombo->currentIndex();
    // The inverse of the minus one in loadControls.
    o->externalEditorBitDepth = editorBitDepthCombo->currentIndex() + 1;
    o->externalEditorDpi = editorDpiSpin->value();
    o->externalEditorTransferExif = editorTransferExifCheck->isChecked();
    o->externalEditorTransferExifGPS = editorKeepGpsCheck->isChecked();
    o->externalEditorTransferExifMakerNotes = editorKeepMakerNotesCheck->isChecked();
    // "Leave as it is" has no data and stores 0.
    o->externalEditorConvertTo = editorConvertCombo->currentData().toInt();
    o->newProjectAutoToTM = autoToTMCombo->currentIndex();
    o->newProjectAutoToTMautoGhostRemoval = autoGhostCheck->isChecked();
    o->newProjectAutoToTMplugin = autoPluginCheck->isChecked();
    o->newProjectResetColorAdjustment = resetColorAdjustmentCheck->isChecked();
    o->newProjectShowFileOpen = showFileOpenCheck->isChecked();
    o->savingResultDefaultOutputFileName = outputNameEdit->text();
    o->savingResultArtist = artistEdit->text();
    o->savingResultDefaultDescription = descriptionEdit->text();
    o->savingResultHdrFormat = hdrFormatCombo->currentIndex();
    o->savingResultHdrConvertTo = hdrConvertCombo->currentData().toInt();
    o->savingResultHdrNormalize = hdrNormalizeCheck->isChecked();
    o->savingResultHdrFormatTiffCompression = hdrDeflateCheck->isChecked();
    o->savingResultSaveToSourceDirByDefault = saveToSourceCheck->isChecked();
    o->savingResultHdrRemoveExpTime = removeExpTimeCheck->isChecked();
    // This reads the same path the logo check used, including a path redirected to the copy.
    o->userLogoPath = logoPath->validDir(false);
    o->userLogoSize = logoSizeCombo->currentData().toInt();
    o->userLogoFixedScale = logoScaleSpin->value();
    o->userLogoLocation = logoLocationCombo->currentData().toInt();
    o->userLogoMargin = logoMarginSpin->value();
    // The demosaic values are stored from item data, which equals the index that loadControls
    // sets.
    o->loadRAWUseLibraw = rawDecoderCombo->currentIndex() == 1;
    o->loadRAWDemnosaicAlgorithm = demosaicCombo->currentData().toInt();
    o->loadRAWDemnosaicAlgorithmPreview = demosaicPreviewCombo->currentData().toInt();
    o->misc.allowedSizeDifference = sizeDifferenceSpin->value();
    o->misc.detectPanorama = detectPanoramaCheck->isChecked();
    o->misc.useLastPresetAsDefault = lastPresetCheck->isChecked();
    o->misc.zoomWithCtrl = zoomWithCtrlCheck->isChecked();
    o->openSaveDialogsNative = nativeDialogsCheck->isChecked();
    // The file dialog flag is derived from the native-dialog choice: 0 when native dialogs are on,
    // 16 when they are off. The two are set together here so they never disagree.
    o->fileDialogOptions = o->openSaveDialogsNative ? 0 : 16;
}
