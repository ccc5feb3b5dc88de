// The start and end every test executable shares; its main, one per kind of
// executable, makes the application object in between.
#pragma once

// A fresh HOME and XDG folders (unless BRIVALO_TEST_KEEP_HOME is set), the
// offscreen platform unless only Xvfb tests run, and Google Test's arguments.
void prepareTestProcess(int& argc, char** argv);
// Removes the private HOME.
void finishTestProcess();
