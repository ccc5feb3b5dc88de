#include "align/ui/manualalignment.h"

#include <QVBoxLayout>

namespace {
std::function<int(manualAlignment&)>& execHook()
{
    static std::function<int(manualAlignment&)> hook;
    return hook;
}
} // namespace

manualAlignment::manualAlignment(QWidget* parent, processingProject* project)
    : styledDialog(parent, false, true, true, true, true), project(project)
{
    setWindowTitle(tr("Manual alignment"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    cropBox = new QCheckBox(tr("Crop"), this);
    cropBox->setChecked(true);
    layout->addWidget(cropBox);
}

void manualAlignment::setExecHookForTests(std::function<int(manualAlignment&)> hook)
{
    execHook() = std::move(hook);
}

int manualAlignment::exec()
{
    // Cleared on every opening.
    autoPinsFinished = false;
    int result = QDialog::Rejected;
    if (execHook())
        result = execHook()(*this);
    reloadRequested = false;
    return result;
}
