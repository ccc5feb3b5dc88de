#include "hdr/ui/deghostdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "widgets/slider.h"

namespace {
std::function<int(manualDeghost&)>& execHook()
{
    static std::function<int(manualDeghost&)> hook;
    return hook;
}

std::function<void(const QString&)>& callHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

void reportCall(const QString& call)
{
    if (callHook())
        callHook()(call);
}
} // namespace

manualDeghost::manualDeghost(QWidget* parent, processingProject* project)
    : styledDialog(parent, false, true, true, true, true), project(project)
{
    setWindowTitle(tr("Ghost removal"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    strength = new slider(this, QString(), 6, 0, 0, 0, 9, 4, 1, QString(), 1);
    smoothness = new slider(this, QString(), 6, 0, 0, 1, 10, 5, 1, QString(), 1);
    grid->addWidget(new QLabel(tr("Strength") + ":", this), 0, 0);
    grid->addWidget(strength, 0, 1);
    grid->addWidget(new QLabel(tr("Smoothness") + ":", this), 1, 0);
    grid->addWidget(smoothness, 1, 1);
    layout->addLayout(grid);
    repairBox = new QCheckBox(tr("Repair over and underexposed"), this);
    layout->addWidget(repairBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    if (globalOptions != nullptr) {
        strength->setValue(globalOptions->generateHDRGhostRemovalStrength);
        smoothness->setValue(globalOptions->generateHDRGhostRemovalSmoothness);
        repairBox->setChecked(globalOptions->generateHDRGhostRemovalRepair);
    }
}

void manualDeghost::setExecHookForTests(std::function<int(manualDeghost&)> hook) { execHook() = std::move(hook); }

void manualDeghost::setCallHookForTests(std::function<void(const QString&)> hook) { callHook() = std::move(hook); }

int manualDeghost::exec()
{
    reportCall("exec");
    if (execHook())
        return execHook()(*this);
    return styledDialog::exec();
}

void manualDeghost::initialize()
{
    reportCall("initialize");
    logMessage("manualDeghost::initialize\n");
}

void manualDeghost::cleanup(bool keepBuffers)
{
    reportCall(keepBuffers ? "cleanup(true)" : "cleanup(false)");
    if (globalOptions != nullptr) {
        globalOptions->generateHDRGhostRemovalRepair = repairBox->isChecked();
        globalOptions->generateHDRGhostRemovalSmoothness = static_cast<int>(smoothness->value());
        globalOptions->generateHDRGhostRemovalStrength = static_cast<int>(strength->value());
    }
}

genHDR_deghost::genHDR_deghost(QWidget* parent) : QCheckBox(tr("Ghost removal"), parent)
{
    // Parent-less: the group deletes it (and this the dialog) explicitly.
    deghostDialog = new manualDeghost(nullptr, nullptr);
}

genHDR_deghost::~genHDR_deghost() { delete deghostDialog; }

void genHDR_deghost::setProject(processingProject* project)
{
    if (deghostDialog != nullptr)
        deghostDialog->project = project;
}
