// Which scratch folder the program works in, for everything that shows,
// measures or uses it.
#pragma once

#include <QString>

// The scratch folder in effect since start ("" without a settings record).
QString scratchFolderInUse();
// The folder "Scratchpad/Standard" stands for: the one in use when the
// standard folder is in effect, else the private folder a restart would
// pick (made now when missing); "" when it cannot be made safely, with the
// folder meant in *tried and why in *reason.
QString standardScratchFolder(QString* tried = nullptr, QString* reason = nullptr);
