#include "lens/ui/lenscorrectiondialog.h"

namespace {
std::function<int(lensCorrection&)>& execHook()
{
    static std::function<int(lensCorrection&)> hook;
    return hook;
}
} // namespace

lensCorrection::lensCorrection(QWidget* parent, processingProject* project)
    : styledDialog(parent, false, true, true, true, true), project(project)
{
    setWindowTitle(tr("Lens correction"));
    setModal(true);
}

void lensCorrection::beforeExec() {}

int lensCorrection::getCorrectionMode(bool* crop, bool* defringe)
{
    if (crop != nullptr)
        *crop = cropChecked;
    if (defringe != nullptr)
        *defringe = defringeChecked;
    return appliedMode;
}

void lensCorrection::setExecHookForTests(std::function<int(lensCorrection&)> hook) { execHook() = std::move(hook); }

int lensCorrection::exec()
{
    if (execHook())
        return execHook()(*this);
    // The dialog has no lens choice to apply, so it declines.
    return QDialog::Rejected;
}
