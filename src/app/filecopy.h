// Whole files written, copied and moved, and single folders made, through
// the one writer (app/filebeside.h): every path walked by the shared-folder
// rule, each folder held open for the whole step, a file taking its name
// only when complete. A failure leaves everything as it was and
// saveFailureReason() says why.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// bytes as the whole content of target: a temporary file beside it, renamed
// over target once written and synced. A link at target is followed by the
// rule and the file it names replaced; the link stays (with replaceLink the
// file takes the link's place).
bool writeWholeFile(const QString& target, const QByteArray& bytes, bool replaceLink = false);
// The content of the regular file source over target, the same way.
bool copyFileOver(const QString& source, const QString& target);
// The content of the regular file source to target only while target's
// name is free: whatever stands there (a file, a link, a folder) is kept
// and the copy fails with "File exists".
bool copyFileToFreeName(const QString& source, const QString& target);
// Moves from (a file or a folder; a link there is moved itself) to to, only
// while to's name is free. A file that cannot be renamed across file
// systems is copied to the free name and its old name removed.
bool moveToFreeName(const QString& from, const QString& to);
// Makes the one folder path (its parent must exist), 0777 less the umask;
// false with "File exists" when the name is taken.
bool makeNewFolder(const QString& path);

// Tests: called once the folders of a move, or a new folder's parent, are
// held, before anything changes.
void setFoldersHeldHookForTests(std::function<void()> hook);
