// The ghost-mask file (.bvmx): a text header naming the photos with their mask
// codes, an empty line and the preview-size mask bytes. Loading maps the
// file's codes onto the project's photos by file name.
#pragma once

#include <QString>

class processingProject;

enum class ghostMaskFileResult {
    ok,
    cannotOpen,     // open failed (read or write)
    writeFailed,    // the mask bytes or the file could not be completed
    badVersion,     // "File version =" unreadable or not 3
    badSize,        // "Size =" unreadable, missing or another preview size
    badImageCount,  // "Image count =" unreadable or outside 1..200
    badData,        // a photo line without a closing quote or a code
    namesDontMatch, // no photo of the file is in the project
    shortData,      // the file ends before the mask bytes
};

// The path with ".bvmx" appended unless its lower-cased suffix is "bvmx".
QString ghostMaskFilePath(const QString& chosen);
// A photo's name as the files compare it: lower case, a final "-bvpx" dropped.
QString ghostMaskNameKey(const QString& fileName);

// Writes the project's mask through a temporary file in the target's folder,
// renamed over the target only when complete.
ghostMaskFileResult writeGhostMaskFile(processingProject* project, const QString& path);
// Reads a file into the project's mask; the mask changes only on ok.
ghostMaskFileResult readGhostMaskFile(processingProject* project, const QString& path);
