#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/log.h"
#include "main/startup.h"
#include "common/test_util.h"
#include "main/program_home.h"
#include "main/tagged_bracket.h"
#include "mainwindow/mainwindow.h"
#include "platform/system.h"
#include "widgets/styledmessagebox.h"

TEST(StartupVersion, NumbersAndGate)
{
    EXPECT_EQ(qtVersionNumber("5.13.2"), 5 * 65536 + 13 * 256 + 2);
    EXPECT_EQ(qtVersionNumber("6"), 6 * 65536);
    EXPECT_EQ(qtVersionNumber("5.x.3"), 5 * 65536 + 3);
    EXPECT_EQ(qtVersionNumber(""), 0);

    const struct {
        const char* runtime;
        bool tooOld;
    } cases[] = {{"5.13.1", true}, {"5.12.9", true}, {"4.99.99", true}, {"5.13.2", false},
                 {"5.14.0", false}, {"5.15.8", false}, {"6.0.0", false}};
    for (const auto& c : cases)
        EXPECT_EQ(qtVersionTooOld(c.runtime), c.tooOld) << c.runtime;
}

TEST(StartupVersion, SkipOptionInAnyCapitals)
{
    EXPECT_TRUE(skipQtVersionCheck({"photo.jpg", QString("-DontCheckQtVersion").toLower()}));
    EXPECT_TRUE(skipQtVersionCheck({"-DONTCHECKQTVERSION"}));
    EXPECT_FALSE(skipQtVersionCheck({"--dontcheckqtversion"}));
    EXPECT_FALSE(skipQtVersionCheck({"-dontcheckqtversion2"}));
    EXPECT_FALSE(skipQtVersionCheck({}));
}

// The toolkit gets its own options only: given "--plugin" it would take the
// next argument as a plug-in spec. The values of its options are not photos.
TEST(StartupArguments, TheToolkitGetsOnlyItsOwnOptions)
{
    using list = std::vector<std::string>;
    const struct {
        list arguments, toolkit, own;
    } cases[] = {
        {{"brivalo"}, {"brivalo"}, {"brivalo"}},
        {{"brivalo", "--plugin", "--output_dir=/o", "/p/a.tif"},
         {"brivalo"},
         {"brivalo", "--plugin", "--output_dir=/o", "/p/a.tif"}},
        {{"brivalo", "-platform", "offscreen", "--auto", "a.tif"},
         {"brivalo", "-platform", "offscreen"},
         {"brivalo", "-platform", "--auto", "a.tif"}},
        {{"brivalo", "-DontCheckQtVersion", "-style=fusion", "-reverse", "b.jpg", "-plugin", "evdevtouch", "c.jpg"},
         {"brivalo", "-DontCheckQtVersion", "-style=fusion", "-reverse", "-plugin", "evdevtouch"},
         {"brivalo", "-DontCheckQtVersion", "-style=fusion", "-reverse", "b.jpg", "-plugin", "c.jpg"}},
        {{"brivalo", "--platform", "x.tif", "-style"}, {"brivalo", "-style"}, {"brivalo", "--platform", "x.tif", "-style"}},
        {{"brivalo", "-", "--", "-name"}, {"brivalo", "-name"}, {"brivalo", "-", "--", "-name"}},
    };
    for (const auto& c : cases) {
        const argumentSplit_t split = splitToolkitArguments(c.arguments);
        EXPECT_EQ(split.toolkit, c.toolkit) << c.arguments.size();
        EXPECT_EQ(split.own, c.own) << c.arguments.size();
    }
    EXPECT_TRUE(splitToolkitArguments({}).toolkit.empty());
}

TEST(StartGeometry, ScreenChoice)
{
    EXPECT_EQ(chooseStartScreen(1, 1, 0), 0); // "Screen" = 1 with one screen
    EXPECT_EQ(chooseStartScreen(-1, 2, 1), 1);
    EXPECT_EQ(chooseStartScreen(1, 2, 0), 1);
    EXPECT_EQ(chooseStartScreen(0, 2, 1), 0);
}

TEST(StartGeometry, CentredDefaultTruncatesTowardZero)
{
    EXPECT_EQ(centredDefaultRect(QRect(0, 25, 1920, 1175)), QRect(560, 327, 800, 570));
    EXPECT_EQ(centredDefaultRect(QRect(100, 0, 1001, 571)), QRect(200, 0, 800, 570));
    // Smaller than the default: (799 - 800) / 2 is 0, (797 - 800) / 2 is -1.
    EXPECT_EQ(centredDefaultRect(QRect(10, 10, 799, 567)), QRect(10, 9, 800, 570));
    EXPECT_EQ(centredDefaultRect(QRect(10, 10, 797, 500)), QRect(9, -25, 800, 570));
}

TEST(StartGeometry, NormalStartKeepsOrReplaces)
{
    const QRect area(0, 25, 1920, 1175);
    const QRect def = centredDefaultRect(area);
    const struct {
        QRect saved;
        bool kept;
    } cases[] = {
        {QRect(0, 20, 800, 570), true},       // 20 + 5 is not above 25
        {QRect(0, 19, 800, 570), false},      // 24 is above 25
        {QRect(1820, 300, 800, 570), true},   // 100 px wide overlap, reaching past the area
        {QRect(1821, 300, 800, 570), false},  // 99 px wide
        {QRect(100, 1100, 800, 570), true},   // 100 px high overlap
        {QRect(100, 1101, 800, 570), false},  // 99 px high
        {QRect(3000, 300, 800, 570), false},  // no overlap at all
        {QRect(-700, 300, 800, 570), true},   // 100 px on the left edge
    };
    for (const auto& c : cases) {
        const QRect got = normalStartGeometry(c.saved, area);
        EXPECT_EQ(got, c.kept ? c.saved : def) << c.saved.x() << "," << c.saved.y();
    }
}

namespace {

// Runs fn on the first modal box that appears (polling the event loop).
std::unique_ptr<QTimer> onModalBox(std::function<void(styledMessageBox*)> fn, bool* seen)
{
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, fn, seen]() {
        auto* box = qobject_cast<styledMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        t->stop();
        *seen = true;
        fn(box);
    });
    t->start();
    return timer;
}

} // namespace

TEST(StartupFailure, InteractiveShowsBoxOverWindowAndDeletesIt)
{
    QPointer<mainWindow> window = new mainWindow();
    window->startupFailed = true;
    window->startupError = "Failed to create project";

    bool seen = false;
    QString text;
    std::unique_ptr<QTimer> watcher;
    int type = -1;
    QWidget* parent = nullptr;
    watcher = onModalBox(
        [&](styledMessageBox* box) {
            text = box->text();
            type = box->type();
            parent = box->parentWidget();
            box->button(styledMessageBox::Ok)->click();
        },
        &seen);
    EXPECT_EQ(reportStartupFailure(window.data(), false), -1);
    EXPECT_TRUE(seen);
    EXPECT_EQ(text, "Error on startup: 'Failed to create project'.");
    EXPECT_EQ(type, styledMessageBox::Error);
    EXPECT_TRUE(parent != nullptr);
    EXPECT_TRUE(window.isNull());
}

TEST(StartupFailure, UnattendedLogsWithoutBox)
{
    QPointer<mainWindow> window = new mainWindow();
    window->startupFailed = true;
    window->startupError = "Failed to load default tone mapping settings - bad installation";

    bool seen = false;
    const auto watcher = onModalBox([](styledMessageBox* box) { box->reject(); }, &seen);
    QStringList lines;
    setLogCaptureForTests(&lines);
    const int rc = reportStartupFailure(window.data(), true);
    setLogCaptureForTests(nullptr);
    QCoreApplication::processEvents();

    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(seen);
    EXPECT_TRUE(lines.contains("Error on startup: 'Failed to load default tone mapping settings - bad installation'.\n"))
        << lines.join("|").toStdString();
    EXPECT_TRUE(window.isNull());
}

// The real program, started unattended with logging on and nothing to open,
// so that it ends at once: the log head and tail are exact.
TEST(StartupProgram, UnattendedRunLogsHeadAndTermination)
{
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    home.writeSettings("\n[General]\nLogToFile=2\n\n[Performance]\nCoreCount=1\nCoreCountBatch=1\n");
    const QString userFolder = home.userFolder();

    const QString exe = testutil::brivaloExecutable();
    // An automatic run with nothing to open ends at once, as a failure. The
    // window-closing hook is never armed in it: its exit would hide the
    // failure.
    const auto r = testutil::runProcess(exe, {"--auto", "-DontCheckQtVersion"},
                                        home.environment(true, programHome_t::close_t::atFirstView), 120000);
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("first view drawn")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Brivalo: automatic run failed: no photo or project given\n")) << r.err.toStdString();

    const QByteArray log = testutil::readFile(userFolder + "/Brivalo3_debug_log.txt");
    const QByteArray start = "Starting: Brivalo 3.16.2 x64, Build: 6.2024 (Jun 27 2024, 18:25:00)\nLog timestamp: ";
    ASSERT_TRUE(log.startsWith(start)) << log.left(300).toStdString();
    const QRegularExpression stamp("^\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}\n");
    const QString afterStart = QString::fromLocal8Bit(log.mid(start.size()));
    EXPECT_TRUE(stamp.match(afterStart).hasMatch()) << afterStart.left(40).toStdString();

    const QString brand = cpuBrandString();
    const cpuFeatures_t cpu = queryCpuFeatures();
    const QString cpuLines = (brand.isEmpty() ? QString("CPU: ?\n") : "CPU: " + brand + "\n")
                             + QString("CPUID:\n- x64: %1\n- SSE3: %2\n- SSE41: %3\n- SSE42: %4\n- AVX: %5\n- AVX2: %6\n")
                                   .arg(cpu.x64).arg(cpu.sse3).arg(cpu.sse41).arg(cpu.sse42).arg(cpu.avx).arg(cpu.avx2);
    EXPECT_EQ(afterStart.mid(20, cpuLines.size()), cpuLines);

    const QString text = QString::fromLocal8Bit(log);
    EXPECT_TRUE(text.contains("\nOS: " + QSysInfo::prettyProductName() + " ("));
    EXPECT_TRUE(text.contains(
        QString("\nCPU core count: %1 (user defined - normal mode: 1, batch mode: 1)\n").arg(QThread::idealThreadCount())));
    EXPECT_TRUE(text.contains("\nARG_0 = " + exe + "\nARG_1 = --auto\nARG_2 = -dontcheckqtversion\n"));
    EXPECT_TRUE(text.contains("\n\nargv[1] = --auto\nargv[2] = -DontCheckQtVersion\n\nPARAMS: autoProcess=1\n"
                              "PARAMS: plugin=0\n"));
    EXPECT_TRUE(text.contains("PARAMS: outputFormat=0 (bit depth: 1)\n\n"));
    EXPECT_TRUE(text.contains(QString("\nmaxThreadCount=%1\n").arg(QThread::idealThreadCount() + 8)));
    // The order of the start-up steps shows in the order of their lines.
    const QStringList order = {"\nCreating mainWindow...\n", "\nmainWindow created\n", "\nGeometry - maximized\n",
                               "\nRestoring window state\n",  "\nSetup docks\n",       "\nmaxThreadCount=",
                               "\nMain window closed\n",      "\nQUIT\n",             "\nDestroy main window\n"};
    int at = 0;
    for (const QString& line : order) {
        const int found = text.indexOf(line, at);
        EXPECT_GE(found, 0) << line.toStdString();
        if (found >= 0)
            at = found;
    }
    // Unattended: no settings written at close.
    EXPECT_FALSE(text.contains("Writing settings...\n"));
    EXPECT_TRUE(log.endsWith("\nTerminated (ret=1)\n")) << log.right(200).toStdString();
}

// An automatic run arms none of the hooks that close the window of an
// interactive run: set or not, the run merges, saves and exits 0 by itself
// (an armed hook would close the window under the run, or end it early).
TEST(StartupProgram, AnAutomaticRunEndsByItselfWhateverTestHookIsSet)
{
    const struct {
        const char* name;
        programHome_t::close_t close;
    } rows[] = {
        {"no hook", programHome_t::close_t::byItself},
        {"BRIVALO_QUIT_AT_FIRST_VIEW=1", programHome_t::close_t::atFirstView},
        {"BRIVALO_QUIT_WHEN_FILE=<existing file>", programHome_t::close_t::onQuitFile},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        programHome_t home;
        ASSERT_TRUE(home.dir.isValid());
        home.writeSettings("\n[General]\nLogToFile=2\n\n[Performance]\nCoreCount=2\nCoreCountBatch=2\n");
        // The quit file is there from the start: an armed hook would fire at
        // the first drawn view.
        ASSERT_TRUE(testutil::writeFile(home.quitFile(), ""));
        const QStringList photos = testutil::taggedBracket(home.path() + "/in", 160, 120);
        const QString result = home.path() + "/out/r.jpg";
        QDir().mkpath(home.path() + "/out");
        const auto r = testutil::runProcess(testutil::brivaloExecutable(),
                                            {"-DontCheckQtVersion", "--auto", "--output_fn=" + result, photos.at(0),
                                             photos.at(1), photos.at(2)},
                                            home.environment(true, row.close), 120000);
        const std::string log =
            testutil::readFile(home.userFolder() + "/Brivalo3_debug_log.txt").right(2000).toStdString();
        ASSERT_TRUE(r.finished) << log;
        EXPECT_FALSE(r.crashed) << r.err.toStdString() << log;
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << log;
        EXPECT_FALSE(r.err.contains("first view drawn")) << r.err.toStdString();
        EXPECT_EQ(QImage(result).size(), QSize(160, 120)) << log;
    }
}

// Interactive runs (no logging, so no question) on the offscreen 800 x 600
// screen: where the window starts shows in the keys it writes at close.
TEST(StartupProgram, WindowPlacementRoundTrip)
{
    const QString exe = testutil::brivaloExecutable();
    const struct {
        QByteArray keys;
        QRect written;
        bool maximized;
    } cases[] = {
        // No window keys: maximised; the normal geometry is the default centred
        // in the area whose bottom moved up one pixel (800 x 599).
        {"", QRect(0, 14, 800, 570), true},
        {"[General]\nWindowMaximized=false\nWindowGeometry=@Rect(10 30 1100 650)\nScreen=3\n",
         QRect(10, 30, 1100, 650), false},
        // Too high above the area: the centred default of 800 x 600.
        {"[General]\nWindowMaximized=false\nWindowGeometry=@Rect(10 -6 500 400)\n", QRect(0, 15, 800, 570), false},
        // Overlap only 99 pixels wide.
        {"[General]\nWindowMaximized=false\nWindowGeometry=@Rect(701 30 500 400)\n", QRect(0, 15, 800, 570), false},
    };
    for (const auto& c : cases) {
        programHome_t home;
        home.writeSettings(c.keys);
        const auto r =
            testutil::runProcess(exe, {}, home.environment(true, programHome_t::close_t::atFirstView), 120000);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The offscreen platform may shift a window by its 2-pixel frame. A
        // shown rectangle below the window's minimum size (at least 900 x 570)
        // grows from its top-left corner; a maximised window keeps the
        // rectangle it returns to.
        const QRect written = home.value("WindowGeometry").toRect();
        if (c.maximized || c.written.width() >= 1000) {
            EXPECT_EQ(written.size(), c.written.size()) << c.keys.toStdString();
        } else {
            EXPECT_GE(written.width(), 900) << c.keys.toStdString();
            EXPECT_GE(written.height(), 570) << c.keys.toStdString();
        }
        EXPECT_LE((written.topLeft() - c.written.topLeft()).manhattanLength(), 4) << c.keys.toStdString();
        EXPECT_EQ(home.value("WindowMaximized").toBool(), c.maximized) << c.keys.toStdString();
        EXPECT_EQ(home.value("Screen").toInt(), 0);
        EXPECT_EQ(home.value("RightDockFloating").toBool(), false);
        EXPECT_FALSE(home.value("WindowState").toByteArray().isEmpty());
        // The user presets folder was made.
        EXPECT_TRUE(QFileInfo(home.userFolder() + "/presets").isDir());
    }
}

// On a real 1920 x 1200 X screen the window starts maximised over it.
TEST(StartupProgramXvfb, MaximisedOnLargeScreen)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server";
    programHome_t home;
    home.writeSettings("");
    const auto r = testutil::runProcess(testutil::brivaloExecutable(), {},
                                        home.environment(false, programHome_t::close_t::atFirstView), 120000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(home.value("WindowMaximized").toBool(), true);
    EXPECT_EQ(home.value("WindowGeometry").toRect(), QRect(560, 314, 800, 570));
}
