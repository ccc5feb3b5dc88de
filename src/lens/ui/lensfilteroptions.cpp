/*
 * Builds the lens filter dialog and two helper widgets. filterOptions lays out a favourites check
 * box, an editable search combo with a Clear button, and a mount-compatibility check box. These
 * are prefilled from the global options. Return in the combo or in the dialog accepts, Clear all
 * only resets the controls, and Cancel rejects. myComboBox_returnAccept lets the combo handle a
 * key first and then signals Return. myTextSizeQPushButton picks a pixel size by measuring the
 * text in another widget's font.
 */
#include "lens/ui/lensfilteroptions.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/settings.h"
#include "widgets/numberspinbox.h"
#include "widgets/uimetrics.h"

myComboBox_returnAccept::myComboBox_returnAccept(QWidget* parent) : QComboBox(parent) {}

void myComboBox_returnAccept::keyPressEvent(QKeyEvent* event)
{
    // The base handles the key first, so the edited text is settled before returnPressed goes out.
    QComboBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit returnPressed();
}

myTextSizeQPushButton::myTextSizeQPushButton(QWidget* fontSource, QWidget* parent)
    : QPushButton(parent), fontSource(fontSource)
{
}

int myTextSizeQPushButton::fittedPixelSize(int textAdvance, int buttonWidth)
{
    // E.g. at a width of 100, an advance of up to 80 gets 11 px, and 81 gets 9 px.
    return textAdvance <= 0.8 * buttonWidth ? 11 : 9;
}

void myTextSizeQPushButton::setFittedText(const QString& text)
{
    setText(text);
    // Measured in fontSource's font when one is given, else the button's own. The size is chosen
    // from width() at this call, so a button not yet laid out is measured against its current
    // width.
    const QFontMetrics metrics(fontSource ? fontSource->font() : font());
    const int size = fittedPixelSize(metrics.horizontalAdvance(text), width());
    // Linux has no "Lucida Grande"; DejaVu Sans is the desktop's common sans.
    setStyleSheet(QStringLiteral("QPushButton{ font: %1px \"%2\"; }").arg(size).arg(QStringLiteral("DejaVu Sans")));
}

filterOptions::filterOptions(QWidget* parent) : styledDialog(parent, false, false, true, true, true)
{
    const double s = uiScale();
    setModal(true);
    setWindowTitle(tr("Filter"));
    titleLabel->setText(tr("Filter"));
    setMinimumWidth(int(400 * s));

    auto* main = new QVBoxLayout(this);
    auto* cameraLens = new QGroupBox(tr("Camera") + " && " + tr("Lens"), this);
    auto* cameraLensLayout = new QVBoxLayout(cameraLens);
    favouritesOnly = new QCheckBox(tr("Only favourite and user"), cameraLens);
    favouritesOnly->setObjectName("favouritesOnly");
    cameraLensLayout->addWidget(favouritesOnly);
    main->addWidget(cameraLens);

    auto* lens = new QGroupBox(tr("Lens"), this);
    auto* lensLayout = new QVBoxLayout(lens);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(tr("Filter") + ": ", lens));
    filterText = new myComboBox_returnAccept(lens);
    filterText->setObjectName("filterText");
    filterText->setEditable(true);
    // At most 30 stored searches. NoInsert keeps typed text out of the list, so only the addItems
    // below fills it.
    filterText->setMaxCount(30);
    filterText->setMaxVisibleItems(30);
    filterText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    filterText->setInsertPolicy(QComboBox::NoInsert);
    row->addWidget(filterText, 1);
    auto* clear = new QPushButton(tr("Clear"), lens);
    clear->setObjectName("clearButton");
    // Tab focus only: a click on Clear does not take focus away from the combo, so a following
    // Return still reaches the combo and accepts.
    clear->setFocusPolicy(Qt::TabFocus);
    row->addWidget(clear);
    lensLayout->addLayout(row);
    compatibleOnly = new QCheckBox(tr("Only compatible with the camera"), lens);
    compatibleOnly->setObjectName("compatibleOnly");
    lensLayout->addWidget(compatibleOnly);
    main->addWidget(lens);
    main->addStretch(1);

    auto* buttons = new QHBoxLayout();
    auto* clearAll = new QPushButton(tr("Clear all"), this);
    clearAll->setObjectName("clearAllButton");
    buttons->addWidget(clearAll);
    buttons->addStretch(1);
    okButton = new QPushButton(QStringLiteral("Ok"), this);
    okButton->setObjectName("okButton");
    okButton->setStyleSheet("QWidget { font: bold; }");
    buttons->addWidget(okButton);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName("cancelButton");
    buttons->addWidget(cancel);
    main->addLayout(buttons);
    // Initial focus on Ok; showEvent sets it again each time the dialog is shown by the program.
    okButton->setFocus();

    connect(clear, &QPushButton::clicked, this, &filterOptions::clearFilter);
    connect(filterText, &myComboBox_returnAccept::returnPressed, this, &QDialog::accept);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    makeAcceptDefault(okButton);
    connect(clearAll, &QPushButton::clicked, this, &filterOptions::clearAllAndAccept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Without options, the controls keep their unchecked, empty defaults.
    if (globalOptions) {
        favouritesOnly->setChecked(globalOptions->lensFavourites.favouriteShowOnly);
        compatibleOnly->setChecked(globalOptions->misc.requireCameraAndLensMountsMatching);
        filterText->addItems(globalOptions->misc.lensSearches);
    }
}

void filterOptions::clearFilter()
{
    filterText->setEditText(QString());
}

void filterOptions::clearAllAndAccept()
{
    // Despite the name the dialog stays open: the user confirms with Ok.
    filterText->setEditText(QString());
    compatibleOnly->setChecked(false);
    favouritesOnly->setChecked(false);
}

void filterOptions::keyPressEvent(QKeyEvent* event)
{
    // Return or Enter anywhere in the dialog accepts at once, and the base never sees the key.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    styledDialog::keyPressEvent(event);
}

void filterOptions::showEvent(QShowEvent* event)
{
    // Only a show the program requests moves focus to Ok. A spontaneous show from the window
    // system leaves focus where the user put it.
    if (!event->spontaneous())
        okButton->setFocus();
    styledDialog::showEvent(event);
}
