/*
 * Holds the dialog that asks how to rename several batch tasks: which tasks (all or the selected
 * ones), a name pattern with the placeholders listed in its help text, and the first ordinal
 * number. The constructor builds the controls and ends by calling setDefault(), which fills an
 * empty pattern with defaultPattern() and enables the number box only when the pattern holds an
 * ordinal placeholder. accept() keeps the dialog open on a blank pattern. run() shows it modally
 * unless a test hook answers instead.
 */
#include "batch/taskrenamer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "widgets/numberspinbox.h"
#include "widgets/uimetrics.h"

namespace {
// The test hook run() calls in place of exec(); while it is empty, exec() runs.
std::function<int(taskRenamer&)> runHook;
}

taskRenamer::taskRenamer(QWidget* parent) : styledDialog(parent, false, false, true, true, true)
{
    // Pixel sizes below are multiplied by this factor, so 200 becomes 400 at a factor of 2.
    const double s = uiScale();
    const QString title = tr("Rename multiple tasks");
    setWindowTitle(title);
    titleLabel->setText(title);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* scope = new QHBoxLayout();
    allRadio = new QRadioButton(tr("All"), this);
    selectedRadio = new QRadioButton(tr("Selected"), this);
    allRadio->setChecked(true);
    scope->addWidget(allRadio);
    scope->addWidget(selectedRadio);
    scope->addStretch();
    layout->addLayout(scope);

    auto* patternRow = new QHBoxLayout();
    patternRow->addWidget(new QLabel(tr("New name") + ":", this));
    patternEdit = new QLineEdit(this);
    patternEdit->setMinimumWidth(int(200 * s));
    patternRow->addWidget(patternEdit, 1);
    layout->addLayout(patternRow);

    auto* startRow = new QHBoxLayout();
    startRow->addWidget(new QLabel(tr("Starting ordinal number") + ":", this));
    startNumber = new integerSpinBox(this);
    startNumber->setRange(0, 999999);
    startNumber->setValue(1);
    startRow->addWidget(startNumber);
    startRow->addStretch();
    layout->addLayout(startRow);

    layout->addSpacing(int(20 * s));
    auto* help = new QLabel(
        "<html>%X  - " + tr("current task name") + "<br>%I  - " + tr("ordinal number of the task") + "<br>%nI - "
            + tr("ordinal number of the task (where 'n' is minimum number of digits: 2..6)") + "<br>%F  - "
            + tr("list of file names, separated with '_'") + "<br>%C  - " + tr("common part of the input file names")
            + "<br>%L  - " + tr("list of uncommon parts of input file names, separated with '_'") + "<br>%0  - "
            + tr("middle exposed photo file name") + "<br>%N  - " + tr("number of input photos (3 digits)")
            + "<br>%E  - " + tr("input file extension") + "<br></html>",
        this);
    // Disabled, so the placeholder help shows dimmed and is not mistaken for a control.
    help->setEnabled(false);
    layout->addWidget(help);
    layout->addSpacing(int(10 * s));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* ok = new QPushButton(tr("Ok"), this);
    ok->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    auto* cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    makeAcceptDefault(ok);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Each finished edit fills an empty pattern again and re-decides whether the start number
    // applies.
    connect(patternEdit, &QLineEdit::editingFinished, this, &taskRenamer::setDefault);
    adjustSize();
    // The pattern is still empty here, so it gets "%3I_%C%L_Brivalo"; that holds "%3I", so the
    // number box starts enabled.
    setDefault();
}

QString taskRenamer::defaultPattern()
{
    return QStringLiteral("%3I_%C%L_Brivalo");
}

void taskRenamer::setDefault()
{
    // A blank pattern is left for accept() to refuse, so the user sees it
    // replaced before any task is renamed.
    if (patternEdit->text().isEmpty())
        patternEdit->setText(defaultPattern());
    // Only an empty text is replaced above; text of spaces alone stays as typed, and accept()
    // refuses it.
    const QString p = patternEdit->text();
    bool ordinal = false;
    // The number box is enabled only for "%I" or "%2I" to "%6I". For example, "%X_%F" leaves it
    // disabled, because nothing in it uses an ordinal.
    for (const char* key : {"%I", "%2I", "%3I", "%4I", "%5I", "%6I"})
        ordinal = ordinal || p.contains(QLatin1String(key));
    startNumber->setEnabled(ordinal);
}

void taskRenamer::accept()
{
    // A blank pattern is refused: the default pattern is put in its place
    // for the user to see, and the dialog stays open.
    if (patternEdit->text().trimmed().isEmpty()) {
        patternEdit->setText(defaultPattern());
        // Re-run so the number box matches the pattern just put in.
        setDefault();
        patternEdit->setFocus();
        patternEdit->selectAll();
        return;
    }
    styledDialog::accept();
}

int taskRenamer::run()
{
    // Returns the hook's answer, or exec()'s dialog code.
    return runHook ? runHook(*this) : exec();
}

void taskRenamer::setRunHookForTests(std::function<int(taskRenamer&)> hook)
{
    runHook = std::move(hook);
}
