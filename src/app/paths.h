// Path and file helpers used by every subsystem. Stateless.
#pragma once

#include <QString>
#include <QUrl>
#include <cstdio>

FILE* fopenQString(const QString& path, const QString& mode);
QString getDirFromPath(const QString& path);
QString absoluteNativePath(const QString& path);
QString getParentDir(const QString& path);
QString getFileName(const QString& path);
QString getBaseName(const QString& path);
QString getFileSuffix(const QString& path);
bool fileExists(const QString& path);
bool dirExists(const QString& path);
bool makeDir(const QString& path);
bool removeDir(const QString& path);
bool deleteFilesRecursively(const QString& folder);
// A file can be made in folder: one of the program's own, made and removed.
bool isDirWritable(const QString& folder);
QString sanitizeFileName(const QString& text);
QString uniqueFileName(const QString& name, const QString& folder, const QString& separator);
QString splitFileNameAndShot(const QString& path, int* shotIndex = nullptr);
QUrl fileUrlToPathUrl(const QUrl& url);

// Folder of the running executable, and "<that>/../Resources".
QString executableDir();
QString resourcesDir();
// The shipped presets: resourcesDir() + "/built-in presets" (tests may point
// it elsewhere), and the built-in default settings file in it.
QString builtInPresetsFolder();
QString builtInDefaultPresetFile();
// Tests: the built-in presets come from folder ("" restores the real one).
void setBuiltInPresetsFolderForTests(const QString& folder);
// Tests: resourcesDir() answers dir from now on ("" restores the real one).
void setResourcesDirForTests(const QString& dir);

// An external program (dcraw, exiftool): "<exe folder>/name" when executable,
// else the first match on PATH (empty and relative entries ignored), absolute;
// "" when none.
QString findExternalProgram(const QString& name);

// "<cache location>/scratch", created 0700; "" when it cannot be made safely
// (not owned by the user, or a symbolic link), with the folder meant in
// *tried ("" without a cache location) and why in *reason.
QString defaultScratchFolder(QString* tried = nullptr, QString* reason = nullptr);
