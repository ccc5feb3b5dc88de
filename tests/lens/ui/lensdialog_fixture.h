// A processing project of small JPEG photos tagged by ExifTool, with the real
// metadata tool, a lens database folder of the test's choosing (the Debian
// data or one the test writes), private settings, and recorded message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "common/test_util.h"
#include "core/photoload.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "lens/lensfundb.h"
#include "lens/ui/lenscorrectiondialog.h"
#include "widgets/styledmessagebox.h"

constexpr const char* debianLensfun = "/usr/share/lensfun/version_1";

struct recordedLensBox_t {
    QString id;
    QString text;
    int type = 0;
};

// EXIF of one test photo; empty texts and zero numbers are not written.
struct photoTags_t {
    QString make;
    QString model;
    QString lens;
    double focal = 0.0;
    double aperture = 0.0;
    QString exposure; // "1/100"
};

inline photoTags_t canonTags(const QString& exposure)
{
    return {"Canon", "Canon EOS 5D Mark III", "Canon EF 24-70mm f/2.8L USM", 24.0, 8.0, exposure};
}

class LensDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(settingsFilePath());
        savedOptions = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(photoDir.isValid());
        ASSERT_TRUE(dbDir.isValid());
        options->scratchpad.pathCurrent = scratch.path();
        options->pixelRatio = 1.0;
        options->colorManagementEnabled = false;
        options->performanceCoreCount = 4;
        styledMessageBox::setUnattended(false);
        styledMessageBox::setTestHook([this](styledMessageBox& b) {
            boxes.push_back({b.identifier(), b.text(), b.type()});
            return int(styledMessageBox::Ok);
        });
        progressCurrent.store(0);
        progressMax.store(1);
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this]() {
            ADD_FAILURE() << "watchdog";
            if (dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        });
        watchdog.start(60000);
    }

    void TearDown() override
    {
        watchdog.stop();
        delete dialog;
        dialog = nullptr;
        project.reset();
        styledMessageBox::setTestHook({});
        lensCorrection::setParamsChangedHookForTests({});
        globalOptions = savedOptions;
    }

    // A project on the Debian database, or on the folder the test wrote.
    processingProject* makeProject(const QString& dbFolder = QString(debianLensfun))
    {
        projectServices_t s;
        s.makeLensDb = [dbFolder](const QString&, const QString& user) { return new lensfunDb(dbFolder, user); };
        project = std::make_unique<processingProject>(s);
        return project.get();
    }

    // A scene with a grid and coloured patches, exposed by factor.
    static QImage scene(int w, int h, double factor)
    {
        QImage img(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool line = (x % 40) < 2 || (y % 40) < 2;
                double r = 60 + 100.0 * x / w, g = 70 + 80.0 * y / h, b = 90;
                if (line)
                    r = g = b = 20;
                if (((x / 80) + (y / 80)) % 5 == 0 && !line) {
                    r = 200;
                    g = 60;
                    b = 160;
                }
                auto c = [factor](double v) { return std::clamp(int(v * factor), 0, 255); };
                img.setPixel(x, y, qRgb(c(r), c(g), c(b)));
            }
        }
        return img;
    }

    // Writes JPEG photos and their tags (one ExifTool run for all).
    QStringList writePhotos(const QStringList& names, const std::vector<photoTags_t>& tags, int w, int h)
    {
        QStringList paths;
        QStringList args;
        for (int i = 0; i < names.size(); ++i) {
            const QString path = photoDir.path() + "/" + names[i];
            const double factor = std::pow(2.0, (i - (names.size() - 1) / 2.0) * 0.5);
            EXPECT_TRUE(scene(w, h, factor).save(path, "JPEG", 95));
            paths << path;
            const photoTags_t& t = tags[size_t(i)];
            args << "-q" << "-overwrite_original";
            if (!t.make.isEmpty())
                args << "-Make=" + t.make;
            if (!t.model.isEmpty())
                args << "-Model=" + t.model;
            if (!t.lens.isEmpty())
                args << "-LensModel=" + t.lens;
            if (t.focal > 0)
                args << QString("-FocalLength=%1").arg(t.focal);
            if (t.aperture > 0)
                args << QString("-FNumber=%1").arg(t.aperture);
            if (!t.exposure.isEmpty())
                args << "-ExposureTime=" + t.exposure << "-ISO=100";
            args << path;
            if (i + 1 < names.size())
                args << "-execute";
        }
        const testutil::processResult_t r = testutil::runProcess("exiftool", args);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return paths;
    }

    // The photos through the program's own intake (decode, slot 0, EVs).
    void intake(const QStringList& paths)
    {
        ASSERT_EQ(intakePhotoFiles(project.get(), paths), int(paths.size()));
    }

    // A bracket of three Canon photos named a, b, c.jpg at -2, 0, +2 EV.
    void canonBracket(int w = 120, int h = 80)
    {
        const QStringList paths = writePhotos({"a.jpg", "b.jpg", "c.jpg"},
                                              {canonTags("1/400"), canonTags("1/100"), canonTags("1/25")}, w, h);
        intake(paths);
    }

    lensCorrection* makeDialog(QWidget* parent = nullptr)
    {
        dialog = new lensCorrection(parent, project.get());
        return dialog;
    }

    // Shows the dialog and lets its first paint happen.
    void showDialog()
    {
        dialog->show();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    std::vector<uint16_t> readSlot(int photo, int slot)
    {
        const int w = project->width, h = project->height;
        std::vector<uint16_t> out(size_t(w) * size_t(h) * 3);
        pyramid_t p;
        initPyramid(&p, false);
        makePyramid(&p, w, h, 1, pyramidTypeU16, 3, false);
        p.levels[0].data = out.data();
        p.levels[0].pixelCount = uint64_t(w) * uint64_t(h);
        if (!project->readFromTempFile(&project->photos[photo], slot, &p))
            out.clear();
        return out;
    }

    static bool waitFor(const std::function<bool()>& pred, int ms = 30000)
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

    // Runs fn once the modal dialog is up (its show handling, which may run
    // nested event loops, has ended and its window is exposed).
    static void whenShown(QDialog* d, std::function<void()> fn)
    {
        QTimer::singleShot(50, [d, fn]() {
            if (d->isVisible() && d->windowHandle() && d->windowHandle()->isExposed()
                && QApplication::activeModalWidget() == d)
                fn();
            else
                whenShown(d, fn);
        });
    }

    int boxCount(const QString& id) const
    {
        int n = 0;
        for (const recordedLensBox_t& b : boxes)
            n += b.id == id ? 1 : 0;
        return n;
    }

    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* savedOptions = nullptr;
    QTemporaryDir scratch;
    QTemporaryDir photoDir;
    QTemporaryDir dbDir;
    std::unique_ptr<processingProject> project;
    lensCorrection* dialog = nullptr;
    std::vector<recordedLensBox_t> boxes;
    QTimer watchdog;
};
