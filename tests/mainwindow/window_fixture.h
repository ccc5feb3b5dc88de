// The fixture the main-window tests share: their own settings record
// ("UserInterface/Scale" 2, so the interface scale is 1.0), the log and the
// record of calls captured, message boxes answered by the test and recorded
// (type, text, identifier), file dialogs replaced by the test's answers, and
// the window under test as the target of every box's status message.
#pragma once

#include "common/gui_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRect>
#include <QTimer>

#include <functional>
#include <ostream>
#include <map>
#include <memory>
#include <vector>

#include "app/callrecord.h"
#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "app/workerwait.h"
#include "mainwindow/mainwindow.h"
#include "widgets/styledmessagebox.h"
#include "widgets/stylesheet.h"

// Readable failure messages for texts.
#ifndef BRIVALO_QSTRING_PRINTTO
#define BRIVALO_QSTRING_PRINTTO
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
#endif

struct shownBox_t {
    int type = 0;
    QString text;
    QString identifier;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedOptions = globalOptions;
        savedParams = commandLineParams;
        commandLineParams = commandLineParams_t();
        QFile::remove(settingsFilePath());
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->activeScale = 2;
        options->scaleDPI = interfaceScaleFactor(2, options->logicalDpi);
        options->pixelRatio = 1.0;
        globalOptions = options.get();
        setLogCaptureForTests(&log);
        setCallRecordForTests(&calls);
        styledMessageBox::setUnattended(false);
        styledMessageBox::setTestHook([this](styledMessageBox& box) {
            boxes.push_back({box.type(), box.text(), box.identifier()});
            auto byId = answers.find(box.identifier());
            if (byId != answers.end())
                return byId->second;
            if (box.button(styledMessageBox::Ok))
                return int(styledMessageBox::Ok);
            return int(styledMessageBox::No);
        });
        // The photo road's hand-offs are recorded, not run (tests that want
        // the real ones clear the hook).
        mainWindow::setHandOffHookForTests([this](const QString& call) { handOffs.append(call); });
        mainWindow::setFileChooserForTests([this](const pathEdit::dialogRequest_t& request) {
            fileRequests.push_back(request);
            if (fileAnswers.empty())
                return QStringList();
            const QStringList answer = fileAnswers.front();
            fileAnswers.erase(fileAnswers.begin());
            return answer;
        });
    }

    void TearDown() override
    {
        window.reset();
        // A close asks every worker to stop; the next window starts afresh.
        stopWorkersRequested.store(0);
        // An unattended run that ended the application's loop leaves the
        // quit request behind; one pass of the main loop clears it.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        setWorkerWaitIntervalForTests(0);
        mainWindow::setFileChooserForTests({});
        mainWindow::setHandOffHookForTests({});
        styledMessageBox::setTestHook({});
        setCallRecordForTests(nullptr);
        setLogCaptureForTests(nullptr);
        // Settings held by a test whose settings could not be stored: the
        // next test starts a session of its own.
        releaseHeldSettingsForTests();
        globalOptions = savedOptions;
        commandLineParams = savedParams;
        // A window torn down during a busy step leaves its wait cursor; the next test must not see it.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    // Closes through a real close event; true when it was accepted.
    bool sendClose()
    {
        QCloseEvent event;
        QCoreApplication::sendEvent(window.get(), &event);
        return event.isAccepted();
    }
    // A close writes the last settings into the user folder's presets, and
    // its waits for workers look often.
    void readyForCloses(const QString& userFolder)
    {
        options->userFolder = userFolder;
        QDir(userFolder).mkpath("presets");
        setWorkerWaitIntervalForTests(2);
    }

    // The program's own style sheet, for screenshots that look like the program.
    static bool applyProgramStyle()
    {
        QFile css(":/resources/style1-qt513.css");
        if (!css.open(QIODevice::ReadOnly))
            return false;
        qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(css.readAll())));
        return true;
    }

    // The window under test; boxes post their status messages to it.
    mainWindow* makeWindow()
    {
        window = std::make_unique<mainWindow>();
        window->registerAsStatusSink();
        return window.get();
    }

    // Runs fn on the modal widget that the next event-loop turn shows (the
    // box or dialog a call is about to exec); waits up to a minute for it.
    static void whenModal(std::function<void(QWidget*)> fn)
    {
        testutil::whenModal(std::move(fn));
    }

    // Processes events until done() or the time is up; true when done.
    static bool waitFor(const std::function<bool()>& done, int ms = 20000)
    {
        return testutil::waitFor(done, ms);
    }

    // The position of line in the log from position from on, -1 when absent.
    int logIndex(const QString& line, int from = 0) const
    {
        for (int i = from; i < log.size(); ++i) {
            if (log.at(i) == line)
                return i;
        }
        return -1;
    }

    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* savedOptions = nullptr;
    commandLineParams_t savedParams;
    std::unique_ptr<mainWindow> window;
    QStringList log;
    QStringList calls;
    std::vector<shownBox_t> boxes;
    std::map<QString, int> answers;
    std::vector<pathEdit::dialogRequest_t> fileRequests;
    std::vector<QStringList> fileAnswers;
    QStringList handOffs;
};

// ---------------------------------------------------------------------------
// A window whose project is ready for tone mapping: a 256 x 192 HDR image
// with its prepared planes, the base layer in use with the default settings.
// Preview renders can be held on a gate, so "a render runs" needs no timing.
#include <QSemaphore>

#include <atomic>
#include <cmath>

#include "core/project.h"
#include "core/pyramid.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmpreprocess.h"
#include "core/tonemap/tmtables.h"

class PreparedWindowTest : public MainWindowTest {
protected:
    void TearDown() override
    {
        renderGate.release(1000);
        if (window) {
            waitFor([this]() { return window->tonePreviewWorker == nullptr; }, 5000);
            waitFor([this]() { return window->preprocessWorker == nullptr; }, 5000);
        }
        toneMappingPreviewWorker::setBeforeRenderForTests({});
        previewRenderBusy.store(0);
        MainWindowTest::TearDown();
    }

    // The window with a prepared project of w x h.
    mainWindow* makePreparedWindow(int w = 256, int h = 192)
    {
        mainWindow* win = makeWindow();
        prepareProject(win->project, w, h);
        return win;
    }

    static void prepareProject(processingProject* p, int w, int h)
    {
        p->width = p->baseWidth = w;
        p->height = p->baseHeight = h;
        EXPECT_TRUE(p->allocProjectBuffers());
        float* hdr = static_cast<float*>(p->hdrImage.levels[0].data);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    hdr[(size_t(y) * w + x) * 3 + c] =
                        float(std::pow(2.0, -8.0 + 9.0 * (0.7 * x / w + 0.3 * y / h)) * (1.0 - 0.1 * c));
        buildPyramid(&p->hdrImage, 0);
        p->hdrMedian = 0.4;
        p->lcCorrection = 1.0;
        toneMappingPreprocessWorker prepare(p);
        prepare.doIt();
        p->layerInUse[0] = p->layerShown[0] = true;
        precalculateTmSettings(p, &p->layerSettings[0]);
        p->tmBuffersReady = true;
    }

    // Layer k in use and shown with the base layer's settings.
    void addLayer(int k)
    {
        processingProject* p = window->project;
        p->layerInUse[k] = p->layerShown[k] = true;
        p->copyTmSettings(&p->layerSettings[k], &p->layerSettings[0]);
        precalculateTmSettings(p, &p->layerSettings[k]);
    }

    // A photo record in the project (no files); returns it.
    imageInfo_t* addPhotoRecord(bool hdr = false, bool included = true)
    {
        processingProject* p = window->project;
        imageInfo_t photo;
        photo.id = p->nextPhotoId++;
        photo.isHdr = hdr;
        photo.inUse = included;
        photo.path = QString("/photos/p%1.jpg").arg(photo.id);
        p->photos.append(photo);
        return &p->photos.last();
    }

    // From now on each preview render waits at the gate until released;
    // renders counts the renders begun and lastLayer the layer of the last.
    void holdRenders()
    {
        toneMappingPreviewWorker::setBeforeRenderForTests([this](const toneMappingPreviewWorker& r) {
            lastLayer.store(r.renderLayer);
            smallPreviewsAtRender.store(r.project->smallPreviewsRequested);
            ++renders;
            renderGate.acquire();
        });
    }
    // Counts the renders without holding them.
    void countRenders()
    {
        toneMappingPreviewWorker::setBeforeRenderForTests([this](const toneMappingPreviewWorker& r) {
            lastLayer.store(r.renderLayer);
            smallPreviewsAtRender.store(r.project->smallPreviewsRequested);
            ++renders;
        });
    }
    // Waits until the render in flight has finished and none follows.
    bool waitIdle(int ms = 20000)
    {
        return waitFor(
            [this]() {
                return window->tonePreviewWorker == nullptr && window->preprocessWorker == nullptr
                       && previewRenderBusy.load() == 0;
            },
            ms);
    }

    QSemaphore renderGate;
    std::atomic<int> renders{0};
    std::atomic<int> lastLayer{-100};
    std::atomic<bool> smallPreviewsAtRender{false};
};
