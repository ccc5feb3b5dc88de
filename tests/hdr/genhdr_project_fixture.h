// A project of small photos in a private scratch folder with a fake metadata
// tool and a lens database of the test's own, as HDR generation runs on it.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "common/acme_lensdb.h"
#include "common/test_util.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "formats/exiftool.h"
#include "formats/exiftool_test_support.h"
#include "lens/lensfundb.h"

class GenHdrProjectFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareRun();
        makeProject();
    }
    void TearDown() override { finishRun(); }

    // Private settings and scratch folder, the default command line, the log
    // captured and the fake metadata tool.
    void prepareRun()
    {
        QFile::remove(settingsFilePath());
        savedOptions = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
        ASSERT_TRUE(scratch.isValid());
        options->scratchpad.pathCurrent = scratch.path();
        options->pixelRatio = 1.0;
        options->colorManagementEnabled = false;
        options->newProjectAutoToTM = 0;
        char arg0[] = "brivalo";
        char* argv[] = {arg0};
        commandLineParams = commandLineParams_t();
        parseCommandLine(commandLineParams, 1, argv);
        hdrGenerationAbort.exchange(0);
        setLogCaptureForTests(&log);

        fake = std::make_unique<exiftoolFake>();
        setCameraAnswer("A/B", "C/D", 50.0, 8.0);
    }

    void makeProject() { project = new processingProject(services()); }

    // A project's services: only the lens database, from the private folder.
    projectServices_t services() const
    {
        projectServices_t s;
        const QString lensPath = lensFolder.path();
        s.makeLensDb = [lensPath](const QString&, const QString& user) { return new lensfunDb(lensPath, user); };
        return s;
    }

    void finishRun()
    {
        delete project;
        project = nullptr;
        fake.reset();
        setLogCaptureForTests(nullptr);
        globalOptions = savedOptions;
        hdrGenerationAbort.exchange(0);
        commandLineParams = commandLineParams_t();
    }

    void setCameraAnswer(const QString& camera, const QString& lens, double focal, double aperture)
    {
        QString a = "Camera Model Name               : " + camera + "\n" + "Lens ID                         : "
                    + lens + "\n" + QString("Aperture                        : %1\n").arg(aperture)
                    + QString("Focal Length                    : %1 mm\n").arg(focal);
        testutil::writeFile(fake->dir.path() + "/answer", a.toUtf8());
    }

    // A lens database of the Acme mount: the camera "Acme Zeta One" and the
    // lenses given (acmeLens).
    static QByteArray acmeLensDb(const QByteArray& lenses) { return acmelensdb::database(lenses); }
    // A lens of the Acme mount with these calibration elements (none: no
    // calibration at all).
    static QByteArray acmeLens(const QByteArray& model, const QByteArray& calibration = {})
    {
        return acmelensdb::lens(model, calibration);
    }

    // n photos of w x h (JPEG files; slot 0 filled with a grey level per photo).
    void addPhotos(int n, int w, int h, bool slotFiles = true)
    {
        project->width = project->baseWidth = project->lensCorrectedWidth = w;
        project->height = project->baseHeight = project->lensCorrectedHeight = h;
        for (int i = 0; i < n; ++i) {
            imageInfo_t p;
            p.id = i;
            p.path = scratch.path() + QString("/photo%1.jpg").arg(i);
            QImage img(w, h, QImage::Format_RGB888);
            img.fill(QColor(40 * (i + 1), 40 * (i + 1), 40 * (i + 1)));
            img.save(p.path, "JPEG");
            p.inUse = true;
            p.ev = i - (n - 1) / 2.0;
            project->photos.append(p);
        }
        project->referencePhoto = (n - 1) / 2;
        if (slotFiles) {
            ASSERT_TRUE(project->allocProjectBuffers());
            project->setPreviewSize(w, h);
            for (int i = 0; i < n; ++i)
                writeSlot(i, 0, uint16_t(1000 * (i + 1)));
        }
    }

    void writeSlot(int photo, int slot, uint16_t value)
    {
        pyramid_t pyr;
        ASSERT_TRUE(allocPyramid(&pyr, project->width, project->height, 1, pyramidTypeU16, 3));
        auto* d = static_cast<uint16_t*>(pyr.levels[0].data);
        for (int k = 0; k < project->width * project->height * 3; ++k)
            d[k] = value;
        ASSERT_TRUE(project->writeToTempFile(&project->photos[photo], slot, &pyr));
        freePyramid(&pyr);
    }

    // Processes events until pred holds; false after 120 s.
    static bool waitFor(const std::function<bool()>& pred, int ms = 120000)
    {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QThread::msleep(2);
        }
        return true;
    }

    bool logHas(const QString& text) const
    {
        for (const QString& l : log)
            if (l.contains(text))
                return true;
        return false;
    }

    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* savedOptions = nullptr;
    QTemporaryDir scratch;
    QTemporaryDir lensFolder;
    QStringList log;
    std::unique_ptr<exiftoolFake> fake;
    processingProject* project = nullptr;
};
