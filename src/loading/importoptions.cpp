/*
 * Every load-option dialog runs through one place, where tests can swap the modal loop for a hook.
 * The file also builds the size-reduction choices for the first file's type, decides which file
 * types are offered the "Import options" dialog, and runs that dialog. The dialog starts from the
 * stored divisor and rotation setting and saves them back when accepted.
 */
#include "loading/importoptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/filetypes.h"
#include "app/globals.h"
#include "app/settings.h"
#include "widgets/uimetrics.h"

namespace {

std::function<int(QDialog*)>& dialogHook()
{
    // A function-local static, so the hook exists on first use whatever the order of static
    // initialisation.
    static std::function<int(QDialog*)> hook;
    return hook;
}

} // namespace

int execLoadOptionsDialog(QDialog* dialog)
{
    // An empty std::function tests false, so without a hook the real modal loop runs.
    if (dialogHook())
        return dialogHook()(dialog);
    return dialog->exec();
}

void setLoadOptionsDialogHookForTests(std::function<int(QDialog*)> hook) { dialogHook() = std::move(hook); }

QList<QPair<QString, int>> importResizeChoices(bool rawPhoto, bool jpeg2000Photo)
{
    QList<QPair<QString, int>> items;
    // RAW gives two items (1 and 1/2), JPEG 2000 gives four (1, 1/2, 1/4, 1/8), and any other type
    // gives eight (1 and 1/2 through 1/8).
    items.append({ loadOptions::tr("Disabled (full resolution)"), 1 });
    if (rawPhoto) {
        items.append({ QStringLiteral("1/2"), 2 });
    } else if (jpeg2000Photo) {
        for (int d : { 2, 4, 8 })
            items.append({ QStringLiteral("1/%1").arg(d), d });
    } else {
        for (int d = 2; d <= 8; ++d)
            items.append({ QStringLiteral("1/%1").arg(d), d });
    }
    return items;
}

bool importOptionsOffered(int fileType)
{
    // Exactly five types are refused; every other type, unknown values included, is offered the
    // dialog.
    switch (fileType) {
    case FILETYPE_FITS:
    case FILETYPE_HDR:
    case FILETYPE_EXR:
    case FILETYPE_PROJECT:
    case FILETYPE_HEIF:
        return false;
    default:
        return true;
    }
}

loadOptions::loadOptions(QWidget* parent, bool rawPhoto, bool jpeg2000Photo)
    : styledDialog(parent, false, false, true, false, true)
{
    const QString title = tr("Import options");
    setWindowTitle(title);
    titleLabel->setText(title);
    setModal(true);
    setMinimumWidth(int(300 * uiScale()));

    resizeCombo = new QComboBox(this);
    resizeCombo->setObjectName(QStringLiteral("resizeCombo"));
    for (const auto& item : importResizeChoices(rawPhoto, jpeg2000Photo))
        resizeCombo->addItem(item.first, item.second);
    // A stored divisor that this list does not offer, such as 4 for a RAW file, falls back to row
    // 0, full resolution.
    const int stored = globalOptions ? globalOptions->optionsOnLoadResize : 1;
    const int at = resizeCombo->findData(stored);
    resizeCombo->setCurrentIndex(at >= 0 ? at : 0);

    rotateCheck = new QCheckBox(tr("Rotate automatically"), this);
    rotateCheck->setObjectName(QStringLiteral("rotateCheck"));
    rotateCheck->setChecked(globalOptions ? globalOptions->optionsOnLoadAutoRotation : true);

    okButton = new QPushButton(QStringLiteral("Ok"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    auto* layout = new QVBoxLayout(this);
    auto* sizeRow = new QHBoxLayout();
    sizeRow->addWidget(new QLabel(tr("Resize") + QStringLiteral(":"), this));
    sizeRow->addWidget(resizeCombo, 1);
    layout->addLayout(sizeRow);
    layout->addWidget(rotateCheck);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    okButton->setFocus();
}

bool askImportOptions(QWidget* parent, int fileType, int* divisor, bool* rotate)
{
    loadOptions dialog(parent, fileType == FILETYPE_RAW, fileType == FILETYPE_JPEG2000);
    // TIFF photos load at full size.
    const bool tiff = fileType == FILETYPE_TIFF;
    // TIFF is forced to row 0, divisor 1, and the combo is disabled.
    if (tiff)
        dialog.resizeCombo->setCurrentIndex(0);
    dialog.resizeCombo->setEnabled(!tiff);
    dialog.okButton->setFocus();
    // Any result other than QDialog::Accepted returns false before the outputs are written.
    if (execLoadOptionsDialog(&dialog) != QDialog::Accepted)
        return false;
    *divisor = dialog.resizeCombo->currentData().toInt();
    *rotate = dialog.rotateCheck->isChecked();
    if (globalOptions) {
        // A TIFF run does not overwrite the stored divisor with its forced 1, but the rotation
        // choice is saved for every type.
        if (!tiff)
            globalOptions->optionsOnLoadResize = *divisor;
        globalOptions->optionsOnLoadAutoRotation = *rotate;
    }
    return true;
}
