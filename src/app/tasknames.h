// Batch task names used in file names. A task name comes from a task list or
// from typing, so it is outside text: it must not steer a path.
#pragma once

#include <QString>

// The task name as one file-name component: "/", "\" and control characters
// become "_", surrounding blanks are trimmed, and an empty name, "." or ".."
// becomes "_". The name shown to the user stays as it is.
QString taskFileName(const QString& taskName);

// folder + "/" + fileName when the cleaned result lies inside folder, else an
// empty string (the caller treats that as a failed write).
QString pathInsideFolder(const QString& folder, const QString& fileName);
