// A main window with a private project of small photos, a fake metadata tool,
// recorded message boxes and stage stand-ins for the generate-HDR dialog.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "formats/exiftool.h"
#include "formats/exiftool_test_support.h"
#include "hdr/generatehdr.h"
#include "hdr/genhdr_batch.h"
#include "lens/lensfundb.h"
#include "mainwindow/mainwindow.h"
#include "widgets/styledmessagebox.h"

struct recordedBox_t {
    QString id;
    QString text;
    int type = 0;
};

struct recordedStage_t {
    int state = -1;
    bool ldr = false;
    // Constructor arguments as the worker holds them.
    bool defringe = false;
    bool stronger = false;
    int kind = 0;
    double evShift = -1;
    double gamma = 0;
    bool loadedHdr = true;
    bool denoise = false;
    int denoiseStrength = 0, denoiseSoftness = 0, denoiseColors = 0;
    int method = -1, selectivity = -1, smartMergeStrength = -1;
    bool ghostRemoval = false;
    int antiGhostingMode = -1;
    bool ghostRepair = false;
    double ghostSmoothness = 0;
    bool saveHdr = false;
    QString hdrPath;
    bool previewMode = true;
    void* transform = nullptr;
    double primary0 = 0;
    int rejectBrightest = -1, rejectDarkest = -1;
    bool autoCropLens = false, autoCropAlign = false;
    QString camera;
    QObject* dialog = nullptr;
    QObject* parent = reinterpret_cast<QObject*>(1);
    uint64_t progressMax = 0;
};

class GenHdrFixture : public ::testing::Test {
protected:
    void SetUp() override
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
        styledMessageBox::setUnattended(false);
        setLogCaptureForTests(&log);

        fake = std::make_unique<exiftoolFake>();
        setCameraAnswer("A/B", "C/D", 50.0, 8.0);

        window = std::make_unique<mainWindow>();
        globalMainWindow = window.get();
        window->batchDialog = new batch(window.get());
        delete window->project;
        projectServices_t s;
        const QString lensPath = lensFolder.path();
        s.makeLensDb = [lensPath](const QString&, const QString& user) { return new lensfunDb(lensPath, user); };
        project = new processingProject(nullptr, s);
        window->project = project;
        // The window's own dialog belongs to the project just replaced.
        delete window->generateHDRdialog;
        window->generateHDRdialog = nullptr;

        styledMessageBox::setTestHook([this](styledMessageBox& b) {
            boxes.push_back({b.identifier(), b.text(), b.type()});
            auto it = answers.find(b.identifier());
            if (it != answers.end())
                return it->second;
            if (b.button(styledMessageBox::Ok) != nullptr)
                return int(styledMessageBox::Ok);
            return int(styledMessageBox::No);
        });
        generateHDR::setStageOverrideForTests([this](generateHDRworker* w, int state, bool ldr) {
            recordedStage_t r;
            r.state = state;
            r.ldr = ldr;
            r.defringe = w->defringe;
            r.stronger = w->defringeStrongerOnBorders;
            r.kind = w->lensCorrectionMode;
            r.evShift = w->evShift;
            r.gamma = w->gamma;
            r.loadedHdr = w->loadedHdr;
            r.denoise = w->denoise;
            r.denoiseStrength = w->denoiseStrength;
            r.denoiseSoftness = w->denoiseSoftness;
            r.denoiseColors = w->denoiseColors;
            r.method = w->method;
            r.selectivity = w->selectivity;
            r.smartMergeStrength = w->smartMergeStrength;
            r.ghostRemoval = w->ghostRemoval;
            r.antiGhostingMode = w->antiGhostingMode;
            r.ghostRepair = w->ghostRepair;
            r.ghostSmoothness = w->ghostSmoothness;
            r.saveHdr = w->saveHdr;
            r.hdrPath = w->hdrPath;
            r.previewMode = w->previewMode;
            r.transform = w->hdrTransform;
            r.primary0 = w->primaries[0];
            r.rejectBrightest = w->rejectBrightest;
            r.rejectDarkest = w->rejectDarkest;
            r.autoCropLens = w->autoCropAfterLensCorrection;
            r.autoCropAlign = w->autoCropAfterAlignment;
            r.camera = w->cameraAndLensInfo.camera;
            r.dialog = w->dialog;
            r.parent = w->parent();
            r.progressMax = progressMax.load();
            stages.push_back(r);
            if (useRealStages)
                return generateHDR::stageBody_t();
            const bool ok = stageResult.count(state) ? stageResult[state] : true;
            const QString msg = stageMessage.count(state) ? stageMessage[state] : QString();
            const bool warn = stageWarning;
            auto before = beforeFinish;
            return generateHDR::stageBody_t([ok, msg, warn, before, state](generateHDRworker* worker) {
                if (before)
                    before(state);
                worker->errorText = msg;
                worker->messageIsWarning = warn;
                if (state == 3 && worker->saveHdr)
                    worker->hdrSaved = 1;
                emit worker->finished(ok);
            });
        });
    }

    void TearDown() override
    {
        generateHDR::setStageOverrideForTests({});
        styledMessageBox::setTestHook({});
        styledMessageBox::setUnattended(false);
        if (window) {
            window->project = nullptr;
            delete window->generateHDRdialog;
            window->generateHDRdialog = nullptr;
        }
        delete project;
        project = nullptr;
        window.reset();
        globalMainWindow = nullptr;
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

    generateHDR* makeDialog()
    {
        window->generateHDRdialog = new generateHDR(window.get(), project);
        return window->generateHDRdialog;
    }

    // Processes events until pred holds; false after 120 s.
    static bool waitFor(const std::function<bool()>& pred, int ms = 120000)
    {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > ms)
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QThread::msleep(2);
        }
        return true;
    }

    // Shows the dialog and waits for the opening (and any run it starts) to end.
    bool openAndSettle(generateHDR* d)
    {
        d->show();
        return waitFor([d]() { return d->progressBar->isHidden() && d->worker == nullptr && d->workerThread.isNull(); })
               && settled(d);
    }
    static bool settled(generateHDR* d)
    {
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        return waitFor([d]() { return d->progressBar->isHidden() && d->workerThread.isNull(); });
    }

    bool logHas(const QString& text) const
    {
        for (const QString& l : log)
            if (l.contains(text))
                return true;
        return false;
    }
    bool batchLogHas(int level, const QString& text) const
    {
        for (const auto& l : window->batchDialog->logLines)
            if (l.first == level && l.second == text)
                return true;
        return false;
    }
    int boxCount(const QString& id) const
    {
        int c = 0;
        for (const auto& b : boxes)
            c += b.id == id ? 1 : 0;
        return c;
    }

    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* savedOptions = nullptr;
    QTemporaryDir scratch;
    QTemporaryDir lensFolder;
    QStringList log;
    std::unique_ptr<exiftoolFake> fake;
    std::unique_ptr<mainWindow> window;
    processingProject* project = nullptr;
    std::vector<recordedBox_t> boxes;
    std::map<QString, int> answers;
    std::vector<recordedStage_t> stages;
    std::map<int, bool> stageResult;
    std::map<int, QString> stageMessage;
    bool stageWarning = false;
    bool useRealStages = false;
    std::function<void(int)> beforeFinish;
};
