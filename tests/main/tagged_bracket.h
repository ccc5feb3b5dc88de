// Three 16-bit TIFF exposures (EV -2, 0, +2) of one radiance map, tagged by
// the real ExifTool as a camera would (maker, model, exposure, date) and
// carrying the program's own sRGB profile: the input of the real-program runs.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <vector>

#include "common/merge_bracket.h"
#include "common/test_util.h"
#include "formats/imagesaver.h"
#include "formats/tiffwriter.h"

namespace testutil {

// The Resources folder beside the program under test.
inline QString programResources()
{
    return QDir::cleanPath(QFileInfo(brivaloExecutable()).absolutePath() + "/../Resources");
}

// Writes under.tif, mid.tif and over.tif into folder; returns their paths.
inline QStringList taggedBracket(const QString& folder, int w, int h)
{
    QDir().mkpath(folder);
    const std::vector<double> radiance = bracket::radianceMap(w, h);
    const char* names[] = { "under.tif", "mid.tif", "over.tif" };
    const double evs[] = { -2.0, 0.0, 2.0 };
    const char* times[] = { "1/400", "1/100", "1/25" };
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint16_t> codes = bracket::render(radiance, evs[i], true);
        const QString path = folder + "/" + names[i];
        imageSaver saver;
        EXPECT_EQ(saveTIFF(&saver, path, nullptr, codes.data(), w, h, 0.0, 0.0, 2, 0, 300, false, 0), 1);
        const processResult_t r = runProcess(
            exiftoolProgram(),
            { "-q", "-overwrite_original", "-Make=TestMaker", "-Model=TestCam", "-FNumber=8", "-ISO=100",
              QString("-ExposureTime=%1").arg(times[i]), QString("-DateTimeOriginal=2024:07:10 12:00:0%1").arg(i + 1),
              "-ICC_Profile<=" + programResources() + "/color profiles/sRGB.icm", path },
            QProcessEnvironment::systemEnvironment(), 30000);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        paths.append(path);
    }
    return paths;
}

} // namespace testutil
