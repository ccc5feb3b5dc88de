// The two ways a result leaves the program besides its file: the plug-in
// callback file the host reads after the program closed, and the external
// editor started on a saved file.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// "Brivalo3_pluginCallback" in folder (the bare name when folder is empty).
QString pluginCallbackPath(const QString& folder);
// Writes '"' + the result's absolute native path (UTF-8) + '"', or '""' when
// resultPath is empty or names no file; replaced as a whole. Logs
// "Saving <path>... " and " ok"/" failed". False when it could not be written;
// then *why (when given) holds the reason.
bool writePluginCallback(const QString& folder, const QString& resultPath, QString* why = nullptr);

// The photos an unattended run lost, each with its reason, for its failure
// line: "a.jpg (why), b.jpg (why)". A reason is made plain text on one line
// without its closing full stop; a photo without one stands alone.
QString lostPhotosText(const QStringList& paths, const QStringList& reasons);

// The editor's arguments: argsSetting split on blanks, "%R" in each piece
// replaced by the file's absolute path ("%R" alone when argsSetting is empty).
QStringList externalEditorArguments(const QString& argsSetting, const QString& filePath);
// Starts the program detached with those arguments (never through a shell).
bool startExternalEditor(const QString& program, const QStringList& arguments);
// Tests: replaces the start (empty: QProcess::startDetached).
void setExternalEditorStarterForTests(std::function<bool(const QString&, const QStringList&)> starter);
