// Temporary files of their own beside a target: a write goes to a short
// hidden name in the target's folder and is renamed over the target only
// when complete.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// A file of its own for one write to target, in the target's folder:
// ".<start of the target's name>-XXXXXX.<target's extension>", created with
// O_EXCL, so writers of the same target at once never share it. The name is
// hidden and short whatever the target's length (a 255-byte target name
// works, with room for ExifTool's "<name>_exiftool_tmp"); the extension is
// kept because writers and ExifTool choose formats by it. A new file gets
// 0666 less the umask, or the mode of an existing target. Returns the open
// descriptor and sets *temporary, or -1 with errno set.
int createTemporaryBeside(const QString& target, QString* temporary);
// The same, closed: the empty file's path, or an empty string.
QString makeTemporaryBeside(const QString& target);
// Writes bytes as the whole content of a temporary file, made anew under its
// name (whatever stands there is replaced, never written through); false on
// any short write. The mode follows at syncAndRename.
bool fillTemporary(const QString& temporary, const QByteArray& bytes);
// Flushes a written file to disk before it takes a name for good.
bool syncFile(const QString& path);
// Syncs the complete temporary file to disk, gives it the mode of an existing
// target and renames it over target. false leaves target and the temporary
// file as they were.
bool syncAndRename(const QString& temporary, const QString& target);
// For a tool that rewrites a file in place by writing a new one and renaming
// it over the name it was given (ExifTool): rewrite gets a second, short name
// of target's file of its own (a hard link made with a fresh
// createTemporaryBeside name), and the rewritten file is renamed over target
// only when rewrite returns true; target's file itself is never touched, and
// the second name is gone afterwards. Where no link can be made (a file
// system without them) rewrite gets target itself. Returns rewrite's answer,
// or false when the rename fails.
bool rewriteThroughLink(const QString& target, const std::function<bool(const QString&)>& rewrite);
