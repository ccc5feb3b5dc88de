/*
 * Builds the window's projectServices_t: factories for the RAW, HDR and FITS load-option dialogs,
 * each bound to the parent widget, and a notice callback that shows a modal styled message box. A
 * function-local static hook, once set, replaces the whole set, so every later call returns what
 * the hook makes.
 */
#include "workflow/projectservices.h"

#include "loading/fitsloadoptions.h"
#include "loading/hdrloadoptions.h"
#include "loading/rawloadoptions.h"
#include "widgets/styledmessagebox.h"

// The notice type goes to the message box unchanged, so the two constants must equal its icon
// values; the build stops if they differ.
static_assert(noticeWarning == styledMessageBox::Warning && noticeError == styledMessageBox::Error,
              "notice types are the message box's icon types");

namespace {
std::function<projectServices_t()>& servicesForTests()
{
    // A function-local static made on first use, so it exists before any window asks for services.
    static std::function<projectServices_t()> make;
    return make;
}
} // namespace

void setWindowProjectServicesForTests(std::function<projectServices_t()> make)
{
    servicesForTests() = std::move(make);
}

projectServices_t windowProjectServices(QWidget* parent)
{
    if (servicesForTests())
        return servicesForTests()();
    projectServices_t s;
    s.makeRawOptions = [parent](processingProject* project) { return new rawLoadOptions(parent, project); };
    s.makeHdrOptions = [parent](processingProject*) { return new hdrLoadOptions(parent); };
    s.makeFitsOptions = [parent](processingProject* project) { return new fitsLoadOptions(parent, project); };
    s.notice = [parent](int type, const QString& text, const QString& dontShowAgainId) {
        showProjectNotice(parent, type, text, dontShowAgainId);
    };
    return s;
}

void showProjectNotice(QWidget* parent, int type, const QString& text, const QString& dontShowAgainId)
{
    if (dontShowAgainId.isEmpty()) {
        styledMessageBox box(parent, type, text, styledMessageBox::Ok);
        box.exec();
    } else {
        styledMessageBox box(parent, type, dontShowAgainId, text, styledMessageBox::Ok);
        box.exec();
    }
}
