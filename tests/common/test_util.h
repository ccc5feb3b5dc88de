// Small helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testutil {

// Folder of the test executables (build/bin), where brivalo lives too.
QString binDir();
QString brivaloExecutable();
// ExifTool as the program finds it: beside the executables, else on PATH.
QString exiftoolProgram();
// The settings file of the running test process (test-mode paths).
QString settingsPath();

struct processResult_t {
    int exitCode = -1;
    bool crashed = false;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

// Runs a program with an argument list and waits at most timeoutMs.
processResult_t runProcess(const QString& program, const QStringList& args,
                           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                           int timeoutMs = 60000);

// Writes bytes to a file, creating its folder; returns false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// An 8-bit RGB TIFF of w x h whose directory comes before its one strip (as
// cameras and scanners write them), so that a cut leaves header and
// directory whole; deflate: the strip Deflate-coded. *stripAt gets the
// strip's offset.
QByteArray tiffDirectoryFirst(int w, int h, bool deflate, int* stripAt = nullptr);

} // namespace testutil
