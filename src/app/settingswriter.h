// Writing "settings.cfg" through the program's one writer.
#pragma once

#include <functional>

#include <QMap>
#include <QVariant>

class QSettings;
class QString;

// Changes settings.cfg through the program's one writer: a copy of the file
// beside it, changed by write and renamed over it when complete (bytes as
// QSettings writes the file itself). Writers in other processes take turns
// by the lock file "settings.cfg.lock" beside the file, held from reading
// the file to the rename, so no change of another writer is lost; a lock
// whose process is gone (or that is older than 10 s) is taken over, and one
// that cannot be (a sticky folder's lock of another user, or one not
// writable) fails the write at once. The file is read through the folder
// the copy was made in. false, with the reason logged and kept as
// saveFailureReason(), when it cannot be written; the file is as it was.
// From that failure on, the settings are held (settingsFilePath): this
// change and every later one are kept in memory, where every reader of the
// settings finds them, and each later write tries the file once more; the
// first that gets through lands every key changed meanwhile, merged with
// what the file holds, and ends the hold. A failure first met after the
// start's check (unusableSettingsNotice) is said once: through the notice
// hook, else as a log line.
// Each key of fillIns is set only where the file (as the write leaves it)
// lacks it; while the settings are held, that is decided by the write that
// lands them, against the file as it is then.
bool updateSettingsFile(const std::function<void(QSettings&)>& write,
                        const QMap<QString, QVariant>& fillIns = QMap<QString, QVariant>());
// Forgets the keys held to be filled in (the settings are being emptied).
void dropHeldFillIns();
// Who tells the user of a failure first met after the start's check: called
// once a session, on the writer's thread, with the notice naming the file and
// the reason. An empty function removes it.
void setSettingsNoticeHook(std::function<void(const QString& notice)> hook);
// Whether the last full read of the settings record found what settings.cfg
// holds (false when the file could not be read and the defaults stood in);
// noted by that read.
bool settingsRecordReadFromFile();
void noteSettingsReadFromFile(bool read);
// Tests: ends the session's hold of the settings, as a new start would.
void releaseHeldSettingsForTests();
// Tests: how long a writer waits for another one's turn (15 s; 0 restores
// it), and the age from which a lock counts as left behind (10 s), for a
// machine too busy for either; forked children keep the values.
void setSettingsLockTimesForTests(int waitMs, int staleMs);
