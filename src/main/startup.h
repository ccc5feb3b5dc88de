// Program start-up and shutdown; main() only calls brivaloMain().
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class mainWindow;

// Registers the compiled-in resources (":/resources/...") of the static library.
void initBrivaloResources();

// "5.13.2" -> major*65536 + minor*256 + patch; missing or non-numeric parts count 0.
int qtVersionNumber(const QString& version);
// True when the run-time version is older than the required one.
bool qtVersionTooOld(const QString& runtimeVersion, const QString& requiredVersion = "5.13.2");
// True when "-dontcheckqtversion" is among the lower-cased arguments.
bool skipQtVersionCheck(const QStringList& lowerCasedArgs);

// Index of the start screen: saved index when 0 <= saved < count, else the primary's.
int chooseStartScreen(int savedScreen, int screenCount, int primaryIndex);
// 800 x 570 centred in the available area (divisions truncating toward zero).
QRect centredDefaultRect(const QRect& availableArea);
// Normal (not maximised) start: the saved rectangle, or the centred default when it
// overlaps the area less than 100 px in either direction or its top + 5 lies above
// the area's top.
QRect normalStartGeometry(const QRect& saved, const QRect& availableArea);

// The process arguments parted between the toolkit and the program. The
// toolkit gets the program's name and every single-dash argument, with the
// value that follows one of its own options that take one ("-platform
// offscreen"); never a double-dash argument: it would read the program's
// "--plugin" as its "-plugin <spec>" and take the next argument as the spec.
// The program's parser gets everything but those option values.
struct argumentSplit_t {
    std::vector<std::string> toolkit;
    std::vector<std::string> own;
};
argumentSplit_t splitToolkitArguments(const std::vector<std::string>& arguments);

// The whole start-up, event loop and shutdown; returns the process exit code.
int brivaloMain(int argc, char** argv);

// Start-up failure of the main window: an error box ("Error on startup: '%1'.")
// when interactive, the log and stderr when unattended; then the main window is
// deleted. Returns -1.
int reportStartupFailure(mainWindow* window, bool unattended);
