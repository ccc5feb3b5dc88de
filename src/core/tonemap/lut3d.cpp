#include "core/tonemap/lut3d.h"

#include "app/log.h"
#include "app/settings.h"
#include "app/globals.h"
#include "core/tonemap/tmsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

const char* const fn = "load3DLUT";

// Relative, without "..", and inside the import folder once symlinks are
// resolved: LUT paths arrive with presets and projects from other users.
bool isSafeLutPath(const QString& relative, const QString& folder, const QString& full)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.startsWith('/'))
        return false;
    const QStringList parts = relative.split(QRegExp("[/\\\\]"));
    for (const QString& part : parts)
        if (part == "..")
            return false;
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString target = QFileInfo(full).canonicalFilePath();
    if (root.isEmpty() || target.isEmpty())
        return false;
    return target.startsWith(root + "/");
}

// The line without its line feed (and carriage return).
QByteArray lineBody(const QByteArray& line)
{
    QByteArray b = line;
    while (!b.isEmpty() && (b.endsWith('\n') || b.endsWith('\r')))
        b.chop(1);
    return b;
}

bool isNumber(const QByteArray& s)
{
    bool ok = false;
    s.toDouble(&ok);
    return ok;
}

} // namespace

void clearLut3D(lut3DData_t* lut)
{
    if (!lut)
        return;
    std::free(lut->data);
    lut->data = nullptr;
    lut->loaded = 0;
    lut->active = 0;
    lut->size = 0;
}

void freeTmLut3D(tmSettings_t* settings)
{
    if (!settings || !settings->lut3D)
        return;
    clearLut3D(settings->lut3D);
    delete settings->lut3D;
    settings->lut3D = nullptr;
}

int load3DLUT(tmSettings_t* settings, lut3DData_t* lutData, const QString& path)
{
    if (settings)
        settings->lutLoadedPath.clear();
    const QString relative = settings ? settings->lutFilePath : path;
    const QString folder = (globalOptions ? globalOptions->userFolder : QString()) + "/3dLUT-imports";
    const QString fullName = folder + "/" + relative;
    const QByteArray name8 = fullName.toLocal8Bit();

    lut3DData_t* target = lutData;
    if (!target && settings) {
        if (!settings->lut3D)
            settings->lut3D = new lut3DData_t;
        target = settings->lut3D;
    }
    if (!target) {
        logMessage("%s: lutData = NULL\n", fn);
        return 0;
    }
    target->loaded = 0;
    target->active = 0;

    QFile file(fullName);
    auto fail = [&]() {
        if (file.isOpen())
            file.close();
        if (settings) {
            settings->lutLoadedPath.clear();
            settings->lutTitle.clear();
        }
        clearLut3D(target);
        return 0;
    };

    if (settings && settings->lutFilePath.isEmpty())
        return fail();
    if (QFileInfo(fullName).suffix().toLower() != "cube") {
        logMessage("%s: Bad file extension: %s\n", fn, name8.constData());
        return fail();
    }
    if (!isSafeLutPath(relative, folder, fullName) || !file.open(QIODevice::ReadOnly)) {
        logMessage("%s: Failed to open file: %s\n", fn, name8.constData());
        return fail();
    }
    target->size = 0;

    int N = 0;
    QByteArray firstRow;
    for (;;) {
        if (file.atEnd()) {
            logMessage("%s: Unexpected end of file (1): %s\n", fn, name8.constData());
            return fail();
        }
        const QByteArray line = file.readLine(256);
        if (line.isEmpty() && !file.atEnd()) {
            logMessage("%s: Unexpected end of file (1): %s\n", fn, name8.constData());
            return fail();
        }
        const QByteArray body = lineBody(line);
        if (line.startsWith('#') || body.isEmpty())
            continue;
        if (line.startsWith("TITLE")) {
            if (settings) {
                QByteArray t = line;
                t.replace("TITLE \"", "");
                t.replace("\"", "");
                t.replace("\n", "");
                settings->lutTitle = QString::fromUtf8(t);
            }
            continue;
        }
        if (line.startsWith("LUT_3D_SIZE")) {
            QByteArray v = line;
            v.replace("LUT_3D_SIZE ", "");
            N = std::atoi(v.constData());
            if (N < 9 || N > 100) {
                logMessage("%s: Invalid file type: %s (LUT size: %d)\n", fn, name8.constData(), N);
                return fail();
            }
            const size_t entries = size_t(N + 1) * size_t(N + 1) * size_t(N + 1) * 3;
            float* block = static_cast<float*>(std::realloc(target->data, entries * sizeof(float)));
            if (!block) {
                logMessage("%s: Memory allocation failed: %s\n", fn, name8.constData());
                return fail();
            }
            target->data = block;
            continue;
        }
        if (N == 0)
            continue;
        const QList<QByteArray> parts = body.split(' ');
        if (parts.size() != 3)
            continue;
        if (!isNumber(parts[0]) || !isNumber(parts[1]) || !isNumber(parts[2])) {
            logMessage("%s: Error in file: %s\n", fn, name8.constData());
            return fail();
        }
        firstRow = line;
        break;
    }

    const int total = N * N * N;
    QByteArray row = firstRow;
    for (int k = 0; k < total; ++k) {
        if (k > 0) {
            if (file.atEnd()) {
                logMessage("%s: Unexpected end of file (2): %s\n", fn, name8.constData());
                return fail();
            }
            row = file.readLine(256);
        }
        float r, g, b;
        if (std::sscanf(row.constData(), "%f %f %f", &r, &g, &b) != 3) {
            logMessage("%s: Wrong file format: %s\n", fn, name8.constData());
            return fail();
        }
        const int ri = k % N;
        const int gi = (k / N) % N;
        const int bi = k / (N * N);
        float* e = target->data + (size_t(ri * N + gi) * N + bi) * 3;
        e[0] = r;
        e[1] = g;
        e[2] = b;
    }
    file.close();
    target->size = N;
    if (settings)
        settings->lutLoadedPath = settings->lutFilePath;
    target->loaded = 1;
    target->active = 1;
    return 1;
}
