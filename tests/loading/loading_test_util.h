// Fixtures of the load-option tests: a settings record of their own, a
// recorder that answers every message box, a controllable stand-in for the
// RAW reader of the preview, scene DNG files and waiting with a watchdog.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "formats/imageloader.h"
#include "formats/raw.h"
#include "formats/raw_test_util.h"
#include "loading/previewworker.h"
#include "loading/rawloadoptions.h"
#include "widgets/styledmessagebox.h"

namespace loadtest {

// Runs the event loop until pred holds; false after timeoutMs (a watchdog,
// not a measurement).
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

struct shownBox_t {
    QString id;
    QString text;
    int type = 0;
};

// The preview reader stand-in: counts decodes, keeps their option lists,
// fills the output with a fixed picture and the histograms with ones, may
// sleep and may leave a message.
struct fakePreviewReader_t {
    std::atomic<int> calls{ 0 };
    std::atomic<int> sleepMs{ 0 };
    QString message;
    std::vector<QStringList> lists;
    QMutex mutex;

    // The picture: red grows to the right, green downwards, blue fixed.
    static void pixel(int x, int y, uint8_t rgb[3])
    {
        rgb[0] = uint8_t((x * 5) & 255);
        rgb[1] = uint8_t((y * 7) & 255);
        rgb[2] = 96;
    }

    void install()
    {
        setPreviewReaderForTests([this](const QStringList& options, int w, int h, int, int, double, double** histograms,
                                        QString* msg, uint8_t* out, const uint16_t*, const uint16_t*, bool, bool) {
            {
                QMutexLocker lock(&mutex);
                lists.push_back(options);
            }
            if (sleepMs > 0)
                QThread::msleep(unsigned(sleepMs.load()));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pixel(x, y, out + (size_t(y) * w + x) * 3);
            for (int k = 0; k < 4; ++k)
                if (histograms && histograms[k])
                    for (int i = 0; i < 2048; ++i)
                        histograms[k][i] = 1.0 + i % 3;
            if (!message.isEmpty())
                *msg = message;
            ++calls;
            return true;
        });
    }
    QStringList lastList()
    {
        QMutexLocker lock(&mutex);
        return lists.empty() ? QStringList() : lists.back();
    }
};

// A photo's record as the dialog receives it: size and metadata read from
// the file by the RAW reader.
struct rawPhoto_t {
    QString path;
    int width = 0, height = 0, halfWidth = 0, halfHeight = 0;
    exifInfo_t exif{};
    double daylight[3] = {};
    double camera[3] = {};
};

inline rawPhoto_t readRawPhoto(const QString& path)
{
    rawPhoto_t p;
    p.path = path;
    imageLoader loader;
    int count = 1;
    EXPECT_TRUE(getRAWinfo(&loader, path, &p.width, &p.height, &p.halfWidth, &p.halfHeight, &p.exif, p.daylight,
                           p.camera, false, true, &count, 0));
    return p;
}

// A small outdoor scene on an RGGB sensor: sky, sun, ground and six patches
// (red, green, blue, grey, white, black).
inline rawtest::DngSpec sceneSpec(int width, int height)
{
    rawtest::DngSpec s;
    s.width = width;
    s.height = height;
    s.sample = [width, height](int r, int c, int) -> uint16_t {
        const int ch = (r & 1) ? ((c & 1) ? 2 : 1) : ((c & 1) ? 1 : 0);
        const double x = double(c) / width, y = double(r) / height;
        double rgb[3];
        if (y < 0.55) {
            rgb[0] = 0.25 + 0.3 * y;
            rgb[1] = 0.35 + 0.3 * y;
            rgb[2] = 0.7 - 0.2 * y;
        } else {
            rgb[0] = 0.35 - 0.1 * (y - 0.55);
            rgb[1] = 0.3;
            rgb[2] = 0.12;
        }
        const double cx = x - 0.5, cy = y - 0.3;
        if (cx * cx + cy * cy < 0.008) {
            rgb[0] = 1.0;
            rgb[1] = 0.9;
            rgb[2] = 0.5;
        }
        const double patches[6][3] = { { 0.8, 0.1, 0.1 }, { 0.1, 0.7, 0.1 }, { 0.1, 0.2, 0.8 },
                                       { 0.5, 0.5, 0.5 }, { 0.9, 0.9, 0.9 }, { 0.05, 0.05, 0.05 } };
        for (int i = 0; i < 6; ++i) {
            const double px = 0.1 + i * 0.14;
            if (x > px && x < px + 0.1 && y > 0.7 && y < 0.85)
                for (int k = 0; k < 3; ++k)
                    rgb[k] = patches[i][k];
        }
        const double v = rgb[ch] * (ch == 1 ? 1.0 : 0.6);
        return uint16_t(512 + std::min(1.0, v) * (16383 - 512));
    };
    return s;
}

// Each test with a settings record of its own (scale 1, pixel ratio 1,
// LibRaw), a fresh settings file, the preview reader restored and every
// message box answered from `answers` (Ok when it runs out) and recorded.
class LoadOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scaleDPI = 1.0;
        options->pixelRatio = 1.0;
        options->loadRAWUseLibraw = true;
        globalOptions = options.get();
        QSettings(settingsFilePath(), QSettings::IniFormat).clear();
        styledMessageBox::setTestHook([this](styledMessageBox& box) {
            boxes.push_back({ box.identifier(), box.text(), box.type() });
            if (answers.empty())
                return int(styledMessageBox::Ok);
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        });
        styledMessageBox::setStatusRecorderForTests([this](const dialogMessage_t& m) { posted.push_back(m); });
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        setPreviewReaderForTests({});
        rawLoadOptions::setPreviewAllocationFailureForTests(false);
        rawLoadOptions::setAvailableGeometryForTests(QRect());
        styledMessageBox::setTestHook({});
        styledMessageBox::setStatusRecorderForTests({});
        QApplication::restoreOverrideCursor();
        globalOptions = saved;
    }

    QString writeDng(const QString& name, const rawtest::DngSpec& spec = rawtest::DngSpec())
    {
        return rawtest::writeDng(dir, name, spec);
    }

    // Prepares the dialog for the photo as the adding code does.
    void prepareFor(rawLoadOptions* d, const rawPhoto_t& p, const QStringList& queue = QStringList(),
                    bool colorSpaceSelectable = true)
    {
        d->photoInfo = p.exif;
        const double green = p.camera[1] > 0 ? p.camera[1] : 1.0;
        for (int k = 0; k < 3; ++k)
            d->asShotMultipliers[k] = p.camera[k] > 0 ? p.camera[k] / green : 1.0;
        d->initialize(queue.isEmpty() ? QStringList{ p.path } : queue, p.path, p.width, p.height, p.halfWidth,
                      p.halfHeight, colorSpaceSelectable, true, false);
    }

    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* saved = nullptr;
    QTemporaryDir dir;
    std::vector<shownBox_t> boxes;
    std::vector<int> answers;
    std::vector<dialogMessage_t> posted;
};

} // namespace loadtest
