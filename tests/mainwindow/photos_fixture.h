// The window fixture with photos: small JPEG, PNG, 16-bit TIFF and DNG files
// made by the test (metadata written by the real ExifTool), the load-option
// dialogs answered by the test, and a run of addImages to the end of its
// loading pass. Colour management off, 8 processors, "CoreCount" 3.
#pragma once

#include "mainwindow/window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <vector>

#include "common/test_util.h"
#include "core/photoload.h"
#include "core/project.h"
#include "core/threadcount.h"
#include "formats/imageloader.h"
#include "formats/raw.h"
#include "formats/raw_test_util.h"
#include "formats/tiffwriter.h"
#include "loading/importoptions.h"
#include "widgets/imageitem.h"

class PhotosTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(files.isValid());
        options->colorManagementEnabled = false;
        options->loadRAWAutoPreview = false;
        options->performanceCoreCount = 3;
        setIdealThreadCountForTests(8);
        setLoadOptionsDialogHookForTests([this](QDialog* d) {
            dialogTitles.append(d->windowTitle());
            if (dialogAnswers.empty())
                return 1;
            auto answer = dialogAnswers.front();
            dialogAnswers.erase(dialogAnswers.begin());
            return answer(d);
        });
    }
    void TearDown() override
    {
        window.reset();
        setLoadOptionsDialogHookForTests({});
        setLoadSlotAllocationFailureForTests(-1);
        mainWindow::setLoadWorkerFactoryForTests({});
        setIntakeReadersForTests(nullptr);
        setIdealThreadCountForTests(0);
        MainWindowTest::TearDown();
    }

    // A photo of w x h whose brightness grows with level (0..255).
    QImage picture(int w, int h, int level) const
    {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, qRgb(std::min(255, level + x % 16), std::min(255, level + y % 8), level));
        return img;
    }
    QString jpeg(const QString& name, int w, int h, int level)
    {
        const QString path = files.filePath(name);
        EXPECT_TRUE(picture(w, h, level).save(path, "JPG", 95));
        return path;
    }
    QString png(const QString& name, int w, int h, int level)
    {
        const QString path = files.filePath(name);
        EXPECT_TRUE(picture(w, h, level).save(path, "PNG"));
        return path;
    }
    // A 16-bit RGB TIFF written by the program's own writer.
    QString tiff16(const QString& name, int w, int h, int level)
    {
        std::vector<uint16_t> pixels(size_t(w) * h * 3);
        const QImage img = picture(w, h, level);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb c = img.pixel(x, y);
                uint16_t* p = &pixels[(size_t(y) * w + x) * 3];
                p[0] = uint16_t(qRed(c) * 257);
                p[1] = uint16_t(qGreen(c) * 257);
                p[2] = uint16_t(qBlue(c) * 257);
            }
        const QString path = files.filePath(name);
        EXPECT_EQ(saveTIFF(nullptr, path, nullptr, pixels.data(), w, h, 0.0, 1.0, 2, 0, 72, false, 0), 1);
        return path;
    }
    QString dng(const QString& name, const rawtest::DngSpec& spec = rawtest::DngSpec())
    {
        return rawtest::writeDng(files, name, spec);
    }
    // The size a DNG decodes to.
    static QSize rawSize(const QString& path)
    {
        imageLoader loader;
        int w = 0, h = 0, hw = 0, hh = 0, count = 1;
        exifInfo_t info{};
        double daylight[3] = {}, camera[3] = {};
        getRAWinfo(&loader, path, &w, &h, &hw, &hh, &info, daylight, camera, false, true, &count, 0);
        freeExifStrips(&info);
        return QSize(w, h);
    }
    // Writes tags with the real ExifTool ("-Tag=value" arguments).
    static void tag(const QString& path, const QStringList& tags)
    {
        const QString tool = QStandardPaths::findExecutable("exiftool");
        ASSERT_FALSE(tool.isEmpty()) << "exiftool is needed";
        const testutil::processResult_t r =
            testutil::runProcess(tool, QStringList({"-q", "-overwrite_original"}) + tags + QStringList({path}));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    // The capture tags of a bracket shot: f/8, ISO 100, the exposure time.
    static QStringList shotTags(const QString& exposure)
    {
        return {"-Make=TestMaker", "-Model=TestCam", "-FNumber=8", "-ISO=100", "-ExposureTime=" + exposure,
                "-DateTimeOriginal=2024:05:06 07:08:09"};
    }

    // No worker runs and none waits: the pass (and its hand-off) is over.
    bool passIdle() const
    {
        const loadingState_t& s = window->loadingState;
        for (loadPhotoWorker* w : s.loadWorkers)
            if (w)
                return false;
        return s.pendingPhotos.isEmpty() && s.loadingNames.isEmpty();
    }
    // Where the pass stands: photos loaded, waiting and being loaded, and
    // whether it collects metadata.
    QString passState() const
    {
        const loadingState_t& s = window->loadingState;
        return QStringLiteral("%1/%2/%3/%4/%5")
            .arg(s.loadedInPass)
            .arg(s.pendingPhotos.size())
            .arg(s.loadingNames.size())
            .arg(int(s.collecting))
            .arg(s.waitingResults.size());
    }
    // addImages and the wait for the end of its pass. The limit holds for
    // each step of the pass (a photo loaded, the metadata collected), not
    // for the whole pass, whose length grows with the photos and the load.
    bool addAndWait(const QStringList& paths, const QList<bvpx_imageData_t>& records = {}, int stepMs = 60000)
    {
        if (!window->addImages(paths, records))
            return false;
        while (!passIdle()) {
            const QString before = passState();
            if (!waitFor([&]() { return passIdle() || passState() != before; }, stepMs))
                return false;
        }
        return true;
    }

    // The record of an 8-bit w x h photo stored first in projectFile, as a
    // project's loader hands it on with the photo's "-bvpx" path.
    static bvpx_imageData_t projectPhotoRecord(const QString& projectFile, int w = 64, int h = 48)
    {
        bvpx_imageData_t record;
        record.index = 0;
        record.width = w;
        record.height = h;
        record.bytesPerSample = 1;
        record.projectFile = projectFile;
        return record;
    }

    // The photos' file names in the project's order.
    QStringList photoNames() const
    {
        QStringList names;
        for (const imageInfo_t& p : window->project->photos)
            names << QFileInfo(p.path).fileName();
        return names;
    }
    // The strip's photo items from the top.
    std::vector<imageItem*> stripFromTop() const
    {
        std::vector<imageItem*> items;
        for (int i = 0; i < window->photoStripLayout->count(); ++i) {
            auto* item = qobject_cast<imageItem*>(window->photoStripLayout->itemAt(i)->widget());
            if (item && item != window->hdrItem)
                items.push_back(item);
        }
        return items;
    }
    QString itemName(const imageItem* item) const
    {
        for (const imageInfo_t& p : window->project->photos)
            if (p.id == item->photoId)
                return QFileInfo(p.path).fileName();
        return QString();
    }
    // Boxes shown with this identifier.
    int boxesWith(const QString& id) const
    {
        return int(std::count_if(boxes.begin(), boxes.end(), [&](const shownBox_t& b) { return b.identifier == id; }));
    }
    int logCount(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : log)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }

    QTemporaryDir files;
    // The load-option dialogs' answers in order (1 when none is left) and
    // the titles of the dialogs asked.
    std::vector<std::function<int(QDialog*)>> dialogAnswers;
    QStringList dialogTitles;
};
