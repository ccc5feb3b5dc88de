// Writing "settings.cfg" through the program's one writer.
#pragma once

#include <functional>

class QSettings;

// Changes settings.cfg through the program's one writer: a copy of the file
// beside it, changed by write and renamed over it when complete (bytes as
// QSettings writes the file itself). Writers in other processes take turns
// by the lock file "settings.cfg.lock" beside the file, held from reading
// the file to the rename, so no change of another writer is lost; a lock
// whose process is gone (or that is older than 10 s) is taken over. The file
// is read through the folder the copy was made in. false, with the reason
// logged and kept as saveFailureReason(), when it cannot be written; the file
// is as it was. From that failure on, the settings are held for the session
// (settingsFilePath): this change and every later one are kept in memory,
// where every reader of the settings finds them, and none is written (false
// at once, the reason said by unusableSettingsNotice).
bool updateSettingsFile(const std::function<void(QSettings&)>& write);
// Tests: ends the session's hold of the settings, as a new start would.
void releaseHeldSettingsForTests();
