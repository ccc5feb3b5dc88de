// Temporary files of their own beside a target: a write goes to a short
// hidden name in the target's folder and is renamed over the target only
// when complete. A target that is a symbolic link (or a chain of them) is
// resolved once, when the temporary file is made: the temporary file is made
// beside the file the link names and renamed, through the folder it was made
// in, over that file, so the link stays a link and a link changed meanwhile
// changes nothing. Every path is walked one name at a time from "/" or the
// working folder, each folder opened through the one before it, and every
// link met on the way (among the folders, inside a link's target, at the
// end) is read and checked: a link in a sticky, world-writable folder is
// followed only when it belongs to this user or to the folder's owner,
// whatever the system's own setting says; by the same rule an existing file
// there of another user is never written, appended to or replaced. The
// final folder is held open for
// the whole save (creation, writing, rename); a folder that may be written
// but not read (a drop folder) works, without the leftover sweep and lock. An existing target that is not a regular file
// (a folder, device, FIFO or socket) is refused and left as it is. A
// hard-linked target gets a new file; its other names keep the old content.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

struct stat;

// A file of its own for one write to target, in the target's folder:
// ".<start of the target's name>.brivalo-tmp-XXXXXX.<target's extension>",
// created with
// O_EXCL, so writers of the same target at once never share it. The name is
// hidden and short whatever the target's length (a 255-byte target name
// works, with room for ExifTool's "<name>_exiftool_tmp"); the extension is
// kept because writers and ExifTool choose formats by it. A new file gets
// 0666 less the umask, or the mode of an existing target without set-uid and
// set-gid. A target that is itself a held temporary name is made beside it in
// the folder that name was made in. Returns the open
// descriptor and sets *temporary, or -1 with errno set.
// The name is held under an advisory lock of this process until it is
// renamed (syncAndRename, renameTemporary) or removed (removeTemporary).
// First, leftovers of killed saves of the same target name are removed:
// unlocked regular files of this user with this name pattern, and what
// writers made beside them (ExifTool's "<name>_exiftool_tmp", QSettings'
// "<name>.lock" and "<name>.XXXXXX"), found in one listing of the folder.
// With replaceLink, a link at target is not followed: the file takes the
// link's place.
int createTemporaryBeside(const QString& target, QString* temporary, bool replaceLink = false);
// The same, closed: the empty file's path, or an empty string.
QString makeTemporaryBeside(const QString& target);
// Writes bytes as the whole content of a temporary file, made anew under its
// name (whatever stands there is replaced, never written through); false on
// any short write. The mode follows at syncAndRename.
bool fillTemporary(const QString& temporary, const QByteArray& bytes);
// Flushes a written file to disk before it takes a name for good.
bool syncFile(const QString& path);
// Syncs the complete temporary file to disk, gives it the mode of an existing
// target and renames it over target: the file its creation resolved target
// to, in the folder it was made in. false leaves target and the temporary
// file as they were.
bool syncAndRename(const QString& temporary, const QString& target);
// Renames a synced temporary file over target (as its creation resolved it)
// and ends its lock; false leaves both as they were.
bool renameTemporary(const QString& temporary, const QString& target);
// Moves a held temporary file to the name of target in the folder it was
// made in, only while that name is free; ends its lock. false with errno
// EEXIST when the name is taken, ENOENT when temporary is not held.
bool moveTemporaryToFreeName(const QString& temporary, const QString& target);
// Renames from (a name in fromFolder) to to (a name in toFolder) only while
// to is free: renameat2 with RENAME_NOREPLACE; where the file system lacks
// the flag, a hard link and the old name's removal; where it lacks hard links
// too, the free name is claimed (an empty file, or an empty folder for a
// folder) with O_EXCL and renamed over. false with errno EEXIST when to is
// taken. Neither name's links are followed.
bool renameAtToFreeName(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to);
// Tests: renames to a free name meet a file system without the flag
// (EINVAL) and without hard links (EPERM); with refuseClaims, a file cannot
// claim a free name either (EPERM), so no way keeps it.
void setFlagAndHardLinksMissingForTests(bool missing, bool refuseClaims = false);
// Removes a temporary file that will not take a name, and its lock.
void removeTemporary(const QString& temporary);
// Tests: ends the lock of a temporary name and keeps the file, as a killed
// save leaves it.
void releaseTemporaryForTests(const QString& temporary);
// The path a save to target writes: target with the symbolic links of its
// last part followed to the end (a dangling link gives the path it names);
// target itself when it is no link. Empty with errno ELOOP for a loop, or
// EACCES for a link of another user in a sticky, world-writable folder.
QString resolvedTarget(const QString& target);

// Why the last save step on this thread failed: the text of the errno the
// functions above (and writers that call noteSaveFailure) met, or an empty
// string when none is known. createTemporaryBeside and syncAndRename start
// afresh; the first failure after that is kept. A writer that can fail before
// it makes a file calls clearSaveFailure first.
QString saveFailureReason();
void noteSaveFailure(int error);
// Writes all size bytes of data to fd; a failure is noted as the save's reason
// and left in errno (a write that takes nothing as a full disk, ENOSPC).
bool writeAllNoted(int fd, const void* data, size_t size);
// Whether an existing entry (its lstat) of folder may be written or replaced
// by the shared-folder rule: in a sticky, world-writable folder only one of
// this user or of the folder's owner. false (EACCES, logged for caller, and
// the save's reason) for another user's.
bool mayWrite(int folder, const QByteArray& name, const struct stat& entry, const char* caller);
void clearSaveFailure();
// Walks target's folders by the shared-folder rule; an open descriptor of the
// final folder (the caller closes it; an O_PATH one where the folder cannot
// be read, good for the *at calls) and the final name in *leaf (a link there
// resolved by the same rule), or -1 with errno set; with noteReason, the
// failure is also the save's reason (saveFailureReason()).
int openTargetFolder(const QString& target, QString* leaf, bool noteReason = false);
// Makes folder and its missing parents through the walk (each made with
// mkdirat in the folder the walk holds, 0777 less the umask), following links
// only by the shared-folder rule. true when folder is a folder at the end
// (made now or before); false with errno and saveFailureReason() set.
bool makeFolders(const QString& folder);
// Makes the one folder path (its parent must exist) the same way, mode less
// the umask, only while its name is free: whatever takes it (a folder, a
// link) is kept and the call fails with "File exists".
bool makeNewFolder(const QString& path, mode_t mode = 0777);
// Opens name in folder (a descriptor the walk gave) with flags (O_CLOEXEC
// added; O_NOFOLLOW where the caller asks for it), never blocking on a FIFO
// and never opening a device: anything but a regular file is refused before
// the open and after it (EISDIR for a folder, ELOOP for a link, EINVAL with
// its kind as the reason), and so is a file to be written that another user
// owns in a shared folder (EACCES). With O_EXCL only a new file is made and
// nothing is looked at first. -1 with errno set and the save's reason noted
// (not for EEXIST under O_EXCL: the caller tries another name).
int openFileAt(int folder, const QByteArray& name, int flags, mode_t mode = 0666);
// Opens target itself for appending (a log): through the walk, created
// 0666&~umask if missing, refused (-1, errno set) when it is no regular file,
// a link the rule refuses (EACCES) or a file of another user in a shared
// folder (EACCES). The caller closes it.
int openForAppend(const QString& target);
// Whether a file can be made and written in folder (walked by the rule): a
// temporary name of the program's own (of the name "rw_test") made with
// O_EXCL, one byte written, removed; nothing else there is touched.
bool probeWritable(const QString& folder);
// The folder a held temporary name was made in (a descriptor the caller
// closes) and the name of its target there: the file a rename of it
// replaces. -1 when temporary is not held.
int heldFolderOf(const QString& temporary, QString* targetName);
// A path to name in an open folder, for a child process or code that takes
// paths (QSettings, QLockFile): "/proc/<pid>/fd/<folder>/<name>", so it is
// that folder whatever its path leads to now; fallback when /proc is missing.
QString pathThroughFolder(int folder, const QString& name, const QString& fallback);
// A path to a held temporary name through the folder it was made in (for a
// child process such as ExifTool); the name itself when it is not held or
// /proc is missing.
QString pathThroughHeldFolder(const QString& temporary);

// Tests: called with each folder name the walk is about to open, and with
// each temporary file made, before anything is written to it.
void setWalkHookForTests(std::function<void(const QString&)> hook);
void setTemporaryMadeHookForTests(std::function<void(const QString&)> hook);
// Tests: called once the folders of a step (a move, a removal, a new folder)
// are held, before anything changes; foldersHeld() is that moment.
void setFoldersHeldHookForTests(std::function<void()> hook);
void foldersHeld();
