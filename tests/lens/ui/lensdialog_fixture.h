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

// Default database folder for makeProject; tests that leave the argument out read whatever this
// system folder holds on the machine running them.
constexpr const char* debianLensfun = "/usr/share/lensfun/version_1";

// One message box as the SetUp hook saw it; tests count these by identifier and compare the exact
// text and type the dialog built.
struct recordedLensBox_t {
    QString id;
    QString text;
    // The value of styledMessageBox::type(), compared with styledMessageBox::Error or Warning; it
    // stays 0 until the hook fills it.
    int type = 0;
};

// EXIF of one test photo; empty texts and zero numbers are not written.
struct photoTags_t {
    QString make;
    QString model;
    QString lens;
    // Focal length in millimetres and f-number; writePhotos writes each only when it is above 0,
    // so a negative value is dropped just like 0.
    double focal = 0.0;
    double aperture = 0.0;
    QString exposure; // "1/100"
};

// Tags shared by all three photos of canonBracket, which then differ only in exposure; the road
// test expects detection on the Debian data to show exactly this camera and lens at 24 mm and f/8.
inline photoTags_t canonTags(const QString& exposure)
{
    return {"Canon", "Canon EOS 5D Mark III", "Canon EF 24-70mm f/2.8L USM", 24.0, 8.0, exposure};
}

class LensDialogFixture : public ::testing::Test {
protected:
    // Each test starts from an empty settings file and a private options object installed as the
    // global one; TearDown restores the global pointer, so no test sees another's options or
    // stored dialog state.
    void SetUp() override
    {
        // Removed before anything reads settings, which drops geometry, favourites and search
        // history left by an earlier test.
        QFile::remove(settingsFilePath());
        // The program's own pointer is kept for TearDown; options owns the replacement for the
        // whole test.
        savedOptions = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
        // The three temporary directories are members created before SetUp runs; an invalid one
        // ends the test here, before anything is written outside them.
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(photoDir.isValid());
        ASSERT_TRUE(dbDir.isValid());
        options->scratchpad.pathCurrent = scratch.path();
        // Pixel ratio, colour management and core count are fixed here rather than taken from the
        // host.
        options->pixelRatio = 1.0;
        options->colorManagementEnabled = false;
        options->performanceCoreCount = 4;
        styledMessageBox::setUnattended(false);
        // Every box raised while this hook is set is appended to boxes and answered with Ok at
        // once.
        styledMessageBox::setTestHook([this](styledMessageBox& b) {
            boxes.push_back({b.identifier(), b.text(), b.type()});
            return int(styledMessageBox::Ok);
        });
        // The shared progress counters start at 0 of 1 in every test; the road test reads them
        // during and after a run.
        progressCurrent.store(0);
        progressMax.store(1);
        // The watchdog ends a hung test: after watchdogMs it adds a failure and, if the dialog is
        // showing, rejects it, which returns a modal exec so the test reaches its remaining
        // checks.
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this]() {
            ADD_FAILURE() << "watchdog";
            if (dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        });
        watchdog.start(watchdogMs);
    }

    // A row of a table gets the watchdog's whole time, however long the
    // rows before it took.
    void rowStarts() { watchdog.start(watchdogMs); }

    void TearDown() override
    {
        // Stopped first so it cannot fire while the dialog is being deleted.
        watchdog.stop();
        // The dialog is deleted before the project it was built on.
        delete dialog;
        dialog = nullptr;
        project.reset();
        // Both test hooks are cleared so later tests, which may not set them, write nothing into
        // this fixture's members.
        styledMessageBox::setTestHook({});
        lensCorrection::setParamsChangedHookForTests({});
        // Restored last, after every object that may read the global options is gone.
        globalOptions = savedOptions;
    }

    // A project on the Debian database, or on the folder the test wrote.
    processingProject* makeProject(const QString& dbFolder = QString(debianLensfun))
    {
        // Each call builds a new project and destroys any earlier one; the database factory
        // ignores its first argument and opens dbFolder with the user folder the project passes
        // in.
        projectServices_t s;
        s.makeLensDb = [dbFolder](const QString&, const QString& user) { return new lensfunDb(dbFolder, user); };
        project = std::make_unique<processingProject>(s);
        return project.get();
    }

    // A scene with a grid and coloured patches, exposed by factor.
    static QImage scene(int w, int h, double factor)
    {
        // Example for a 120 × 80 image at factor 1: pixel (50, 50) is off the lines in cell (0,
        // 0), so it gets the patch colour 200, 60, 160; pixel (100, 50) is in cell (1, 0) and gets
        // the gradient 143, 120, 90 after truncation.
        QImage img(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Two-pixel dark lines every 40 pixels give sharp edges across the whole frame.
                const bool line = (x % 40) < 2 || (y % 40) < 2;
                double r = 60 + 100.0 * x / w, g = 70 + 80.0 * y / h, b = 90;
                if (line)
                    r = g = b = 20;
                // Patch cells are 80 pixels square; a cell whose column and row indexes sum to a
                // multiple of 5 is coloured, grid lines excepted.
                if (((x / 80) + (y / 80)) % 5 == 0 && !line) {
                    r = 200;
                    g = 60;
                    b = 160;
                }
                // Values are scaled, truncated, then clamped: at factor 1.414 the gradient red
                // 143.3 becomes 202, and the patch red 200 becomes 282 and is clamped to 255.
                auto c = [factor](double v) { return std::clamp(int(v * factor), 0, 255); };
                img.setPixel(x, y, qRgb(c(r), c(g), c(b)));
            }
        }
        return img;
    }

    // Writes JPEG photos and their tags (one ExifTool run for all).
    QStringList writePhotos(const QStringList& names, const std::vector<photoTags_t>& tags, int w, int h)
    {
        // names and tags are paired by index, so tags needs at least as many entries as names; all
        // photos are saved before the single exiftool run tags them.
        QStringList paths;
        QStringList args;
        for (int i = 0; i < names.size(); ++i) {
            const QString path = photoDir.path() + "/" + names[i];
            // Brightness steps half a stop around the middle photo: for three names the exponents
            // are -0.5, 0 and 0.5, factors of about 0.71, 1 and 1.41, unlike the two-stop steps of
            // the exposure tags.
            const double factor = std::pow(2.0, (i - (names.size() - 1) / 2.0) * 0.5);
            EXPECT_TRUE(scene(w, h, factor).save(path, "JPEG", 95));
            paths << path;
            const photoTags_t& t = tags[size_t(i)];
            // Each photo forms its own argument group; -execute between groups lets one exiftool
            // process handle every file, and -overwrite_original writes into the photo without
            // leaving a copy beside it.
            args << "-q" << "-overwrite_original";
            if (!t.make.isEmpty())
                args << "-Make=" + t.make;
            if (!t.model.isEmpty())
                args << "-Model=" + t.model;
            if (!t.lens.isEmpty())
                args << "-LensModel=" + t.lens;
            // QString::arg writes the shortest form, so 20.0 becomes 20 and 2.8 stays 2.8.
            if (t.focal > 0)
                args << QString("-FocalLength=%1").arg(t.focal);
            if (t.aperture > 0)
                args << QString("-FNumber=%1").arg(t.aperture);
            // ISO 100 is written only together with an exposure time.
            if (!t.exposure.isEmpty())
                args << "-ExposureTime=" + t.exposure << "-ISO=100";
            args << path;
            // No -execute follows the last group; exiftool runs it at the end of the arguments.
            if (i + 1 < names.size())
                args << "-execute";
        }
        const testutil::processResult_t r = testutil::runProcess("exiftool", args);
        // A non-zero exit records a failure with exiftool's error output, but the paths are still
        // returned and the test goes on.
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return paths;
    }

    // The photos through the program's own intake (decode, slot 0, EVs).
    void intake(const QStringList& paths)
    {
        // The program's intake must accept every path; this ASSERT only leaves intake, so the
        // calling test keeps running after a failed intake.
        ASSERT_EQ(intakePhotoFiles(project.get(), paths), int(paths.size()));
    }

    // A bracket of three Canon photos named a, b, c.jpg at -2, 0, +2 EV.
    void canonBracket(int w = 120, int h = 80)
    {
        // Exposure times step by a factor of 4, two stops each, so with b.jpg in the middle the
        // list reads -2, 0 and +2 EV.
        const QStringList paths = writePhotos({"a.jpg", "b.jpg", "c.jpg"},
                                              {canonTags("1/400"), canonTags("1/100"), canonTags("1/25")}, w, h);
        intake(paths);
    }

    // A small database: cameras of several makers (two that differ only in
    // case), the full-frame fallback, a compact camera with two lenses, a zoom
    // with PanoTools distortion 0.27 at 20 mm, a prime calibrated at one focal
    // length without vignetting data, one without any calibration, a Generic
    // lens and an incompatible lens.
    QString writeSyntheticDb()
    {
        // Both files go into dbDir under fixed names: a second call overwrites them and leaves any
        // other file written there in place.
        const QString dir = dbDir.path();
        const QString head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<lensdatabase version=\"1\">\n";
        // The compact camera and its two lenses share mount cC1 and crop factor 5.6; the built-in
        // lens is listed first, calibrated at 6 mm, the adapter at 4 mm.
        testutil::writeFile(dir + "/compact-test.xml", (head + R"(
<camera><maker>Compactco</maker><model>Compactco C1</model><mount>cC1</mount><cropfactor>5.6</cropfactor></camera>
<lens><maker>Compactco</maker><model>Compactco C1 built-in</model><mount>cC1</mount><cropfactor>5.6</cropfactor>
  <calibration><distortion model="poly3" focal="6" k1="0.02"/></calibration></lens>
<lens><maker>Compactco</maker><model>Compactco C1 wide adapter</model><mount>cC1</mount><cropfactor>5.6</cropfactor>
  <calibration><distortion model="poly3" focal="4" k1="0.03"/></calibration></lens>
</lensdatabase>
)").toUtf8());
        // Mount TM lists Generic as compatible, and the Othermaker lens sits on mount OM, which no
        // camera here has. The zoom's vignetting at f/4 and f/11 sets its aperture range, and its
        // 40 mm distortion a = 0.01 is the value the tests expect after moving there.
        testutil::writeFile(dir + "/slr-test.xml", (head + R"(
<mount><name>TM</name><compat>Generic</compat></mount>
<camera><maker>Testmaker</maker><model>Testmaker T1</model><mount>TM</mount><cropfactor>1.5</cropfactor></camera>
<camera><maker>Alpha</maker><model>Upper B2</model><mount>TM</mount><cropfactor>1</cropfactor></camera>
<camera><maker>alpha</maker><model>Lower A1</model><mount>TM</mount><cropfactor>1</cropfactor></camera>
<camera><maker>Alpha</maker><model>Upper A1</model><mount>TM</mount><cropfactor>1</cropfactor></camera>
<camera><maker>Nikon Corporation</maker><model>Nikon D800</model><mount>Nikon F AF</mount><cropfactor>1</cropfactor></camera>
<camera><maker>Sony</maker><model>ILCE-7</model><mount>Sony E</mount><cropfactor>1</cropfactor></camera>
<camera><maker>GE</maker><model>GE E1</model><mount>TM</mount><cropfactor>5.6</cropfactor></camera>
<camera><maker>Generic</maker><model>Crop-factor 1.0 (Full Frame)</model><mount>Generic</mount><cropfactor>1.0</cropfactor></camera>
<lens><maker>Testmaker</maker><model>Testmaker 20-40mm f/4</model><mount>TM</mount><cropfactor>1.5</cropfactor>
  <calibration>
    <distortion model="ptlens" focal="20" a="0.27" b="-0.01" c="0"/>
    <distortion model="ptlens" focal="40" a="0.01" b="-0.02" c="0"/>
    <tca model="linear" focal="20" kr="1.0004" kb="0.9996"/>
    <tca model="linear" focal="40" kr="1.0002" kb="0.9998"/>
    <vignetting model="pa" focal="20" aperture="4" distance="1000" k1="-0.3" k2="0.1" k3="0"/>
    <vignetting model="pa" focal="20" aperture="11" distance="1000" k1="-0.2" k2="0.05" k3="0"/>
    <vignetting model="pa" focal="40" aperture="4" distance="1000" k1="-0.25" k2="0.08" k3="0"/>
  </calibration></lens>
<lens><maker>Testmaker</maker><model>Testmaker 35mm f/2</model><mount>TM</mount><cropfactor>1.5</cropfactor>
  <calibration><distortion model="poly3" focal="35" k1="0.01"/></calibration></lens>
<lens><maker>Testmaker</maker><model>Testmaker 85mm uncalibrated</model><mount>TM</mount><cropfactor>1.5</cropfactor></lens>
<lens><maker>Generic</maker><model>Rectilinear 10-1000mm f/1.0</model><mount>Generic</mount><cropfactor>1</cropfactor></lens>
<lens><maker>Othermaker</maker><model>Other 50mm f/1.8</model><mount>OM</mount><cropfactor>1</cropfactor>
  <calibration><distortion model="poly3" focal="50" k1="0.01"/></calibration></lens>
</lensdatabase>
)").toUtf8());
        return dir;
    }

    // First camera whose model matches exactly, in the order the database holds them; -1 when
    // there is none.
    int cameraIndex(const QString& model) const
    {
        for (int i = 0; i < project->lensDb->cameras.size(); ++i)
            if (project->lensDb->cameras[i].model == model)
                return i;
        return -1;
    }
    // The same search over the lenses.
    int lensIndex(const QString& model) const
    {
        for (int i = 0; i < project->lensDb->lenses.size(); ++i)
            if (project->lensDb->lenses[i].model == model)
                return i;
        return -1;
    }

    // Three Testmaker photos at 20 mm, f/8, on the synthetic database.
    void testmakerBracket(int w = 96, int h = 64)
    {
        // Builds its own project on the synthetic database, replacing any earlier one; the photos
        // share every tag but exposure, which repeats canonBracket's -2, 0, +2 EV steps.
        makeProject(writeSyntheticDb());
        const photoTags_t t = {"Testmaker", "Testmaker T1", "Testmaker 20-40mm f/4", 20.0, 8.0, ""};
        std::vector<photoTags_t> tags(3, t);
        tags[0].exposure = "1/400";
        tags[1].exposure = "1/100";
        tags[2].exposure = "1/25";
        intake(writePhotos({"a.jpg", "b.jpg", "c.jpg"}, tags, w, h));
    }

    lensCorrection* makeDialog(QWidget* parent = nullptr)
    {
        // TearDown deletes only the dialog held here, so tests that build another delete the
        // previous one first.
        dialog = new lensCorrection(parent, project.get());
        return dialog;
    }

    // Shows the dialog and lets its first paint happen.
    void showDialog()
    {
        // Five passes of processEvents, a fixed count rather than a wait on a condition, give the
        // show handling and first paint their turn.
        dialog->show();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    std::vector<uint16_t> readSlot(int photo, int slot)
    {
        // The buffer holds width × height × 3 16-bit samples, 28,800 for a 120 × 80 project.
        const int w = project->width, h = project->height;
        std::vector<uint16_t> out(size_t(w) * size_t(h) * 3);
        pyramid_t p;
        initPyramid(&p, false);
        makePyramid(&p, w, h, 1, pyramidTypeU16, 3, false);
        // The level's data is pointed at out's buffer, so readFromTempFile fills the vector; a
        // failed read returns it empty, which then differs from any stored copy.
        p.levels[0].data = out.data();
        p.levels[0].pixelCount = uint64_t(w) * uint64_t(h);
        if (!project->readFromTempFile(&project->photos[photo], slot, &p))
            out.clear();
        return out;
    }

    // Returns as soon as pred holds; otherwise pumps events in passes of up to 20 ms with a 2 ms
    // sleep and gives up with false once ms has passed. The 30 s default is half the watchdog's
    // limit.
    static bool waitFor(const std::function<bool()>& pred, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // processEvents alone can leave deleteLater requests waiting; sending them here
            // destroys objects queued for deletion while the wait goes on.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QThread::msleep(2);
        }
        return true;
    }

    // Runs fn once the modal dialog is up (its show handling, which may run
    // nested event loops, has ended and its window is exposed).
    static void whenShown(QDialog* d, std::function<void()> fn)
    {
        // Checks every 50 ms and re-arms itself until the dialog is visible, exposed and the
        // active modal widget, so fn runs inside the dialog's own exec loop; fn is copied into
        // each new timer.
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
        // boxes only grows during a test unless the test clears it, so counts include boxes from
        // earlier steps.
        int n = 0;
        for (const recordedLensBox_t& b : boxes)
            n += b.id == id ? 1 : 0;
        return n;
    }

    // Owns the options object installed as globalOptions for this test.
    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* savedOptions = nullptr;
    QTemporaryDir scratch;
    QTemporaryDir photoDir;
    // One folder for the synthetic database and any extra files a test adds beside it.
    QTemporaryDir dbDir;
    std::unique_ptr<processingProject> project;
    lensCorrection* dialog = nullptr;
    // Filled by the message-box hook in the order the boxes were raised.
    std::vector<recordedLensBox_t> boxes;
    // The limit of a test, or of each row of a table.
    static constexpr int watchdogMs = 60000;
    // Single-shot; SetUp and rowStarts restart it, TearDown stops it.
    QTimer watchdog;
};
