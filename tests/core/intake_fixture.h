// A project with fake readers, a recorder of its notices and small photo
// files made by the test.
#pragma once

#include "core/project_fixture.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstring>
#include <map>
#include <vector>

#include "app/cmdline.h"
#include "app/paths.h"
#include "common/test_util.h"
#include "core/loadoptions.h"
#include "core/photoload.h"

class IntakeFixture : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        ASSERT_TRUE(files.isValid());
        savedParams = commandLineParams;
        commandLineParams = commandLineParams_t();
        readers = defaultIntakeReaders();
        setIntakeReadersForTests(&readers);
        // Most cases do not need the metadata tool's profile extraction.
        options->colorManagementEnabled = false;
    }
    void TearDown() override
    {
        setIntakeReadersForTests(nullptr);
        setTempStoreFaultForTestsIfAny();
        commandLineParams = savedParams;
        ProjectFixture::TearDown();
    }
    static void setTempStoreFaultForTestsIfAny();

    void onNotice(int type, const QString& text, const QString&) override
    {
        boxes.push_back(text);
        boxTypes.push_back(type);
    }
    // The project's own HDR options (no window gives it dialogs).
    plainHdrLoadOptions* hdrOptions() const { return dynamic_cast<plainHdrLoadOptions*>(project->hdrOptions); }

    // A photo whose pixel (x, y) is a function of x, y and seed.
    static QColor pixelAt(int x, int y, int seed)
    {
        return QColor((x * 7 + seed * 31) & 255, (y * 11 + seed * 17) & 255, (x * y + seed * 5) & 255);
    }
    QString makePhoto(const QString& name, int w, int h, int seed, const char* format = "PNG")
    {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixelColor(x, y, pixelAt(x, y, seed));
        const QString path = files.path() + "/" + name;
        EXPECT_TRUE(img.save(path, format, format == QByteArray("JPG") ? 100 : -1));
        return path;
    }
    // An empty file whose type is given by its extension (fake readers probe it).
    QString makeStub(const QString& name, const QByteArray& bytes = QByteArray("stub"))
    {
        const QString path = files.path() + "/" + name;
        EXPECT_TRUE(testutil::writeFile(path, bytes));
        return path;
    }

    int prepare(const QString& path, int index = 0, bool hdrPresent = false, int factor = 1, bool autoRotate = true)
    {
        imageInfo_t record;
        record.path = path;
        record.resizeFactor = factor;
        record.autoRotate = autoRotate;
        int count = 1;
        const int r = project->loadPhotoPrepare(&record, index, hdrPresent, &allowanceShown, &extensionShown,
                                                &count, 0);
        last = record;
        return r;
    }
    // Prepares, appends and loads one photo; returns the worker status.
    int addAndLoad(const QString& path, QString* message = nullptr, bool autoRotate = true)
    {
        const int r = prepare(path, 0, false, 1, autoRotate);
        if (r != 0 && r != 3)
            return -100 - r;
        project->photos.append(last);
        int status = -1;
        runLoadWorkers(project.get(), { project->photos.size() - 1 }, [&](int, int s, const QString& m) {
            status = s;
            if (message)
                *message = m;
        });
        return status;
    }
    QByteArray slotBytes(imageInfo_t& photo, int sel = 0)
    {
        if (!photo.tempFiles[sel])
            return QByteArray();
        photo.tempFiles[sel]->seek(0);
        return photo.tempFiles[sel]->readAll();
    }

    QTemporaryDir files;
    intakeReaders_t readers;
    commandLineParams_t savedParams;
    std::vector<QString> boxes;
    std::vector<int> boxTypes;
    bool allowanceShown = false;
    bool extensionShown = false;
    imageInfo_t last;
};

#include "core/tempstore.h"
inline void IntakeFixture::setTempStoreFaultForTestsIfAny() { setTempStoreFaultForTests(nullptr); }
