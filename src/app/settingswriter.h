// Writing "settings.cfg" through the program's one writer.
#pragma once

#include <functional>

class QSettings;

// Changes settings.cfg through the program's one writer: a copy of the file
// beside it, changed by write and renamed over it when complete (bytes as
// QSettings writes the file itself). false, with the reason logged and kept
// as saveFailureReason(), when it cannot be written; the file is as it was.
bool updateSettingsFile(const std::function<void(QSettings&)>& write);
