// A main window with the HDR test project, recorded message boxes and stage
// stand-ins for the generate-HDR dialog.
#pragma once

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "common/merge_bracket.h"
#include "core/batchtask.h"
#include "hdr/genhdr_project_fixture.h"
#include "hdr/ui/deghostdialog.h"
#include "hdr/ui/generatehdr.h"
#include "mainwindow/mainwindow.h"
#include "widgets/styledmessagebox.h"
#include "workflow/batchlog.h"
#include "workflow/projectservices.h"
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

class GenHdrFixture : public GenHdrProjectFixture {
protected:
    void SetUp() override
    {
        prepareRun();
        styledMessageBox::setUnattended(false);
        // The window makes its project with the test's services, so every
        // panel it builds holds the project the tests fill.
        setWindowProjectServicesForTests([this]() { return services(); });
        window = std::make_unique<mainWindow>();
        setWindowProjectServicesForTests({});
        project = window->project;
        window->registerAsStatusSink();
        window->setCallHookForTests([this](const QString& call) { windowCalls.append(call); });
        manualDeghost::setCallHookForTests([this](const QString& call) { deghostCalls.append(call); });
        window->batchDialog = new batchLogRecorder(window.get());
        // Made anew by each test (makeDialog) or by the window when it opens it.
        delete window->generateHDRdialog;
        window->generateHDRdialog = nullptr;
        // As after loading photos: the button that opens the dialog is on.
        window->generateButton->setEnabled(true);

        styledMessageBox::setTestHook([this](styledMessageBox& b) {
            boxes.push_back({b.identifier(), b.text(), b.type()});
            auto it = answers.find(b.identifier());
            if (it != answers.end())
                return it->second;
            if (b.button(styledMessageBox::Ok) != nullptr)
                return int(styledMessageBox::Ok);
            return int(styledMessageBox::No);
        });
        setHdrStageOverrideForTests([this](generateHDRworker* w, int state, bool ldr) {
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
                return hdrStageBody_t();
            const bool ok = stageResult.count(state) ? stageResult[state] : true;
            const QString msg = stageMessage.count(state) ? stageMessage[state] : QString();
            const bool warn = stageWarning;
            const QStringList photos = stagePhotoWarnings.count(state) ? stagePhotoWarnings[state] : QStringList();
            auto before = beforeFinish;
            return hdrStageBody_t([ok, msg, warn, photos, before, state](generateHDRworker* worker) {
                if (before)
                    before(state);
                worker->errorText = msg;
                worker->messageIsWarning = warn;
                worker->photoWarnings = photos;
                if (state == 3 && worker->saveHdr)
                    worker->hdrSaved = 1;
                emit worker->finished(ok);
            });
        });
    }

    void TearDown() override
    {
        setHdrStageOverrideForTests({});
        styledMessageBox::setTestHook({});
        styledMessageBox::setUnattended(false);
        if (window) {
            // The tone-mapping preparation that follows a generated image
            // still reads the project.
            window->waitForResultWorkers();
            delete window->generateHDRdialog;
            window->generateHDRdialog = nullptr;
        }
        // The window ends its own project.
        project = nullptr;
        window.reset();
        manualDeghost::setCallHookForTests({});
        finishRun();
    }

    // The real stages on the test's bracket, tone mapping after the merge; no
    // automatic alignment or lens correction, no noise filter and no HDR
    // file unless the test turns them on.
    void useRealRun()
    {
        useRealStages = true;
        options->newProjectAutoToTM = 2;
        options->generateHDRAutoAlign = false;
        options->generateHDRAutoLensCorrection = false;
        options->generateHDRNoiseFilter = false;
        options->generateHDRSaveHDRtoFile = false;
    }

    // A bracket of w x h photos at evs as loading leaves it: files
    // <name><i>.tif in the scratch folder (stand-ins), flat merge weights,
    // empty histogram tables, the middle photo the reference, full-size
    // previews; codesOf(i, ev) gives photo i's 16-bit codes (w x h x 3), its
    // slot-0 file and its preview.
    void addBracket(int w, int h, const QString& name, const std::vector<double>& evs,
                    const std::function<std::vector<uint16_t>(int, double)>& codesOf)
    {
        project->width = project->baseWidth = project->lensCorrectedWidth = w;
        project->height = project->baseHeight = project->lensCorrectedHeight = h;
        ASSERT_TRUE(project->allocProjectBuffers());
        for (size_t i = 0; i < evs.size(); ++i) {
            imageInfo_t p;
            p.id = project->nextPhotoId++;
            p.path = scratch.path() + QString("/%1%2.tif").arg(name).arg(i);
            testutil::writeFile(p.path, "II*");
            p.inUse = true;
            p.ev = p.evShown = evs[i];
            p.evLn = p.ev * bracket::ln2;
            p.mergeBuffer = static_cast<double*>(std::malloc(sizeof(double) * 65536));
            std::fill(p.mergeBuffer, p.mergeBuffer + 65536, 1.0);
            p.mergeHigh = 65535;
            for (uint8_t*& t : p.histograms)
                t = static_cast<uint8_t*>(std::calloc(1, imageInfoHistogramBytes));
            project->photos.append(p);
        }
        project->referencePhoto = int(evs.size()) / 2;
        project->evMin = *std::min_element(evs.begin(), evs.end());
        project->evMax = *std::max_element(evs.begin(), evs.end());
        project->evMinLn = project->evMin * bracket::ln2;
        project->evMaxLn = project->evMax * bracket::ln2;
        project->previewWidth = project->previewHeight = 0;
        ASSERT_TRUE(project->setPreviewSize(w, h));
        ASSERT_EQ(project->previewWidth, w);
        ASSERT_EQ(project->previewHeight, h);
        for (int i = 0; i < project->photos.size(); ++i) {
            const std::vector<uint16_t> codes = codesOf(i, evs[size_t(i)]);
            ASSERT_EQ(codes.size(), size_t(w) * size_t(h) * 3);
            pyramid_t buf;
            ASSERT_TRUE(makePyramid(&buf, w, h, 1, pyramidTypeU16, 3, false));
            buf.levels[0].data = const_cast<uint16_t*>(codes.data());
            ASSERT_TRUE(project->writeToTempFile(&project->photos[i], 0, &buf));
            std::memcpy(project->photos[i].preview16, codes.data(), codes.size() * 2);
        }
    }

    // The run as the window starts it; one that lasts two minutes fails and
    // is ended. True when the dialog ended accepted.
    bool runGenerateHDR()
    {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this]() {
            ADD_FAILURE() << "watchdog";
            if (window->generateHDRdialog != nullptr)
                window->generateHDRdialog->done(QDialog::Rejected);
        });
        watchdog.start(120000);
        window->showGenerateHDR(true);
        watchdog.stop();
        return window->generateHDRdialog != nullptr && window->generateHDRdialog->result() == QDialog::Accepted;
    }

    generateHDR* makeDialog()
    {
        window->generateHDRdialog = new generateHDR(window.get(), project, window.get());
        return window->generateHDRdialog;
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

    std::unique_ptr<mainWindow> window;
    // The window's refresh and hand-off calls and the ghost dialog's calls, oldest first.
    QStringList windowCalls;
    QStringList deghostCalls;
    std::vector<recordedBox_t> boxes;
    std::map<QString, int> answers;
    std::vector<recordedStage_t> stages;
    std::map<int, bool> stageResult;
    std::map<int, QString> stageMessage;
    std::map<int, QStringList> stagePhotoWarnings;
    bool stageWarning = false;
    bool useRealStages = false;
    std::function<void(int)> beforeFinish;
};
