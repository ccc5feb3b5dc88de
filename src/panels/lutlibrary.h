// The 3D LUT library on disk: "<user folder>/3dLUT-imports" and its direct
// subfolders, the shipped samples restored on demand, and what the library's
// widgets need of the main window.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "widgets/pathedit.h"

class QThread;
class QWidget;
class lutThumbWorker;

// The library folder L.
QString lutLibraryFolder();
// L + "/" + a LUT's path relative to it.
QString lutLibraryPath(const QString& relativePath);
// The subfolder of the shipped samples.
extern const char* const lutSamplesFolderName; // "Brivalo samples"

// Where a missing sample comes from: "<resources>/built-in presets/3dLUT/<name>"
// when filePath is exactly "Brivalo samples/<name>" with a plain file name
// ending in ".cube" (any case, no "\" or ":"); "" for anything else, which
// must not be copied.
QString lutSampleSource(const QString& filePath);

// Copies source to destination through a temporary file in the destination's
// folder, renamed into place only when complete; an existing destination is
// never replaced (false). saveFailureReason() tells why it failed.
bool copyFileSafely(const QString& source, const QString& destination);

// "Brivalo may not have the rights to access the folder. ..." (translated).
QString lutRightsText();
// "Unable to access: '<folder>'." + "<br><br>" + lutRightsText().
QString lutAccessErrorText(const QString& folder);

// What the browser, its items and the LUT panel use of the main window. The
// window fills it once at construction; without it (tests, tools) the
// browser keeps the worker itself and asks nobody.
struct lutWindowLink_t {
    // Parent of the items until the strip takes them, and of the import dialog.
    QWidget* widget = nullptr;
    // The window's running thumbnail worker and its thread (null when idle).
    lutThumbWorker** worker = nullptr;
    QThread** thread = nullptr;
    // A synchronous preview of all layers, so the pre-LUT copy is current.
    std::function<void()> renderAll;
    // Re-renders the thumbnail of preset id.
    std::function<void(int id)> regeneratePresetThumb;
    // One line of the batch log (level 4: error).
    std::function<void(int level, const QString& text)> batchLog;
    // The window's file dialog (mode 3 opens several files).
    std::function<QStringList(const pathEdit::dialogRequest_t& request)> chooseFiles;
};
