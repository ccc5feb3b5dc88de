/*
 * Builds the dialog that collects a new user lens entry. Line edits and number boxes are created
 * with their ranges and the values handed in, laid out as label/field rows with the Compact box
 * beneath, and a greyed note follows. toggleCompact ties the mount list to the Compact box and
 * runs once at the end of construction, so the initial state matches. exec goes through a
 * process-wide hook when one is set, which lets tests answer the dialog without a modal loop.
 */
#include "lens/ui/newuserentry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "widgets/numberspinbox.h"
#include "widgets/uimetrics.h"

namespace {

std::function<int(newUserEntry&)>& execHook()
{
    // A function-local static: one hook, built on first use, is shared by every newUserEntry. It
    // stays set until replaced.
    static std::function<int(newUserEntry&)> hook;
    return hook;
}

} // namespace

newUserEntry::newUserEntry(QWidget* parent, QString camera, QString lens, bool compact, int compactMountIndex,
                           double aspectRatio, double cropCamera, double cropLens, double focalLength,
                           double aperture)
    : styledDialog(parent, false, false, true, true, true), compactMountIndex(compactMountIndex)
{
    const double s = uiScale();
    setModal(true);
    const QString title = tr("LensFun database") + ": " + tr("New from current settings");
    setWindowTitle(title);
    titleLabel->setText(title);
    setMinimumWidth(int(400 * s));

    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    top->addLayout(grid);

    // Range and decimals first, so the value shown is the one handed in,
    // limited to the range.
    auto numberBox = [this](const char* name, double min, double max, int decimals, double value) {
        auto* box = new numberSpinBox(this);
        box->setObjectName(name);
        box->setRange(min, max);
        box->setDecimals(decimals);
        box->setValue(value);
        return box;
    };
    cameraEdit = new QLineEdit(camera, this);
    cameraEdit->setObjectName("cameraEdit");
    // E.g. a crop factor of 12 handed in is shown as 8, the top of the range.
    cropCameraBox = numberBox("cropCameraBox", 0.01, 8, 3, cropCamera);
    lensEdit = new QLineEdit(lens, this);
    lensEdit->setObjectName("lensEdit");
    mountBox = new QComboBox(this);
    mountBox->setObjectName("mountBox");
    cropLensBox = numberBox("cropLensBox", 0.01, 8, 3, cropLens);
    // Built by hand rather than with numberBox because it needs the mm suffix; range and decimals
    // are still set before the value.
    focalLengthBox = new numberSpinBox(this);
    focalLengthBox->setObjectName("focalLengthBox");
    focalLengthBox->setRange(1, 999);
    focalLengthBox->setDecimals(1);
    focalLengthBox->setSuffix(" mm");
    focalLengthBox->setValue(focalLength);
    aspectRatioBox = numberBox("aspectRatioBox", 0.01, 5, 3, aspectRatio);
    // One decimal: an aperture of 7.13 shows as 7.1.
    apertureBox = numberBox("apertureBox", 0, 60, 1, aperture);
    compactBox = new QCheckBox(tr("Compact"), this);
    compactBox->setObjectName("compactBox");
    compactBox->setChecked(compact);

    const struct {
        QString label;
        QWidget* field;
    } rows[] = {
        {tr("Camera") + ": ", cameraEdit},
        {tr("Crop factor") + " (" + tr("Camera") + "): ", cropCameraBox},
        {tr("Lens") + ": ", lensEdit},
        {tr("Mount") + ": ", mountBox},
        {tr("Crop factor") + " (" + tr("Lens") + "): ", cropLensBox},
        {tr("Focal length") + ": ", focalLengthBox},
        {tr("Aspect ratio") + ": ", aspectRatioBox},
        {tr("Aperture") + ": ", apertureBox},
    };
    // Grid row of each label/field pair. After the eight rows it is 8, where the Compact box goes
    // in the field column.
    int row = 0;
    for (const auto& r : rows) {
        grid->addWidget(new QLabel(r.label, this), row, 0);
        grid->addWidget(r.field, row, 1);
        ++row;
    }
    grid->addWidget(compactBox, row, 1);

    auto* note = new QLabel(tr("The initial values were taken from the photo's EXIF. If they are valid, you should "
                               "not change them (especially the camera and lens names). Otherwise the new database "
                               "entry won't be auto detected for the given camera and lens."),
                            this);
    note->setObjectName("noteLabel");
    // Disabled, so the note draws greyed out as secondary text.
    note->setEnabled(false);
    note->setWordWrap(true);
    note->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    top->addWidget(note);
    top->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    okButton = new QPushButton(QStringLiteral("Ok"), this);
    okButton->setObjectName("okButton");
    okButton->setStyleSheet("QWidget { font: bold; }");
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName("cancelButton");
    buttons->addWidget(okButton);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    okButton->setFocus();

    connectAcceptButton(okButton, this, [this]() { accept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(compactBox, &QCheckBox::clicked, this, &newUserEntry::toggleCompact);

    // toggleCompact runs last, so mountBox's enabled state follows the compact flag handed in. The
    // mount list is still empty here, so setCurrentIndex has no item to select until the caller
    // fills it.
    adjustSize();
    toggleCompact();
}

void newUserEntry::toggleCompact()
{
    const bool compact = compactBox->isChecked();
    mountBox->setEnabled(!compact);
    // Unchecking only re-enables the list; the compact mount stays selected until the user picks
    // another.
    if (compact)
        mountBox->setCurrentIndex(compactMountIndex);
}

void newUserEntry::showEvent(QShowEvent* event)
{
    // Only a show the program requests moves focus to Ok; a spontaneous show from the window
    // system leaves focus alone.
    if (!event->spontaneous())
        okButton->setFocus();
    // The base centres the dialog over its parent's screen.
    styledDialog::showEvent(event);
}

void newUserEntry::setExecHookForTests(std::function<int(newUserEntry&)> hook)
{
    execHook() = std::move(hook);
}

int newUserEntry::exec()
{
    // The hook's return value stands in for the dialog result, so a test can fill the fields and
    // return QDialog::Accepted.
    if (execHook())
        return execHook()(*this);
    return styledDialog::exec();
}
