// The processing project's services as the window provides them: the RAW, HDR
// and FITS load-option dialogs and the notices shown as styled message boxes.
#pragma once

#include <QString>

#include <functional>

#include "core/project.h"

class QWidget;

// The window's services: the load-option dialogs are made as children of
// parent (parent-less without one); notices become boxes over parent.
projectServices_t windowProjectServices(QWidget* parent);

// Tests: the services every window's project is made with from now on (an
// empty function restores the window's own).
void setWindowProjectServicesForTests(std::function<projectServices_t()> make);

// A notice of the project as a styled message box over parent, with a
// "Don't show again" box when it has an identifier.
void showProjectNotice(QWidget* parent, int type, const QString& text, const QString& dontShowAgainId);
