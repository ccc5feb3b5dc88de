// The main window over temporary preset folders: a built-in folder the
// program reads in place of its own, a user folder with its "presets", preset
// files written by the program's own writer, and an image in the window's
// project for the thumbnails (48 x 32, one photo, ready for tone mapping).
#pragma once

#include "mainwindow/window_fixture.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <random>

#include "app/paths.h"
#include "common/test_util.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/tonemap/tmsettings.h"
#include "mainwindow/docks.h"
#include "app/workerwait.h"
#include "presets/presetthumbworker.h"
#include "presets/ui/presetitem.h"

// Receives the folders the desktop services are asked to open.
class presetUrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class PresetLibraryTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(builtIn.isValid());
        ASSERT_TRUE(user.isValid());
        options->userFolder = user.path();
        presets = user.path() + "/presets";
        ASSERT_TRUE(QDir().mkpath(presets));
        setBuiltInPresetsFolderForTests(builtIn.path());
        options->misc.defaultToneMappingSettings = builtIn.path() + "/default.bvsx";
        QDesktopServices::setUrlHandler("file", &opened, "open");
    }

    void TearDown() override
    {
        window.reset();
        QDesktopServices::unsetUrlHandler("file");
        presetThumbWorker::setRenderHookForTests({});
        setWorkerWaitIntervalForTests(0);
        setBuiltInPresetsFolderForTests(QString());
        stopWorkersRequested = 0;
        MainWindowTest::TearDown();
    }

    // The Presets tab as in the tone-mapping step (off without photos).
    mainWindow* makeWindow()
    {
        mainWindow* w = MainWindowTest::makeWindow();
        w->leftTabs->setEnabled(true);
        return w;
    }

    // A preset whose compression tells it apart.
    static void writePreset(const QString& path, double compression = 1.0)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        tmSettings_t s;
        setNeutralTmSettings(&s);
        s.compression = compression;
        ASSERT_TRUE(mainWindow::saveSettings(path, &s));
    }

    // The built-in default, "none" and the given others.
    void writeBuiltIns(const QStringList& others = {})
    {
        writePreset(builtIn.path() + "/default.bvsx", 1.4);
        writePreset(builtIn.path() + "/none.bvsx", 1.0);
        for (const QString& name : others)
            writePreset(builtIn.path() + "/" + name, 0.9);
    }

    presetItem* item(const QString& caption) const
    {
        for (presetItem* i : window->presetItems) {
            if (i->caption->text() == caption)
                return i;
        }
        return nullptr;
    }

    QStringList order() const
    {
        QStringList out;
        for (presetItem* i : window->presetItems)
            out << i->caption->text();
        return out;
    }

    QStringList shown() const
    {
        QStringList out;
        for (presetItem* i : window->presetItems) {
            if (!i->isHidden())
                out << i->caption->text();
        }
        return out;
    }

    void setFilter(int id, int comboIndex = -1)
    {
        window->presetFilterButtons->button(id)->click();
        if (comboIndex >= 0)
            window->presetGroupCombo->setCurrentIndex(comboIndex);
    }

    // An HDR image in the window's project, as after tone-mapping preparation.
    void giveImage(int width = 48, int height = 32)
    {
        processingProject* p = window->project;
        p->width = width;
        p->height = height;
        ASSERT_TRUE(p->allocProjectBuffers());
        p->layerInUse[0] = true;
        p->layerShown[0] = true;
        p->hdrMedian = 0.4;
        p->lcCorrection = 1.0;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(0.0f, 2.0f);
        float* hdr = static_cast<float*>(p->hdrImage.levels[0].data);
        for (int i = 0; i < width * height * 3; ++i)
            hdr[i] = d(rng);
        buildPyramid(&p->hdrImage, 0);
        p->photos.append(imageInfo_t());
        p->tmBuffersReady = true;
        window->setControlsEnabled(true);
    }

    bool runFinished(int ms = 20000)
    {
        return waitFor([this]() { return window->presetWorker == nullptr; }, ms);
    }

    QTemporaryDir builtIn;
    QTemporaryDir user;
    QString presets;
    presetUrlRecorder opened;
};
