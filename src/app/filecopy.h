// Whole files written, copied, moved and removed through the one writer
// (app/filebeside.h): every path walked by the shared-folder rule, each
// folder held open for the whole step, a file taking its name only when
// complete. A failure leaves everything as it was (a folder tree being
// removed keeps what could not go) and saveFailureReason() says why.
#pragma once

#include <QByteArray>
#include <QString>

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
// Removals by the same walk: the folders up to the last name are reached by
// the shared-folder rule (another user's link in a sticky, world-writable
// folder on the way is refused and nothing is removed) and the folder the
// last name is in is held; the last name itself is never followed: a link
// there is removed, not what it names. false with errno and
// saveFailureReason() set.
// The file (or link) at path; a folder is refused ("Is a directory").
bool removeFile(const QString& path);
// The empty folder at path ("Directory not empty" otherwise).
bool removeEmptyFolder(const QString& path);
// The folder at path with all it holds: each subfolder opened through the
// one before it without following a link, its entries removed through it; a
// link inside is removed itself, never what it names. A link at path is
// removed, a file refused ("Not a directory"). It goes on past an entry that
// cannot be removed and names the first reason.
bool removeFolderTree(const QString& path);
// The same, but only the files and links go: the folders stay, empty; a link
// at path is kept ("Not a directory").
bool removeFilesOfTree(const QString& path);
