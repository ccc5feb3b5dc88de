/*
 * Starts the program: checks the run-time toolkit version, splits the command line between the
 * toolkit and the program, builds the application object, reads the window keys and the settings
 * record, loads translations and the style sheet, then creates, places and shows the main window
 * and runs the event loop. The free functions above brivaloMain do the placement and parsing
 * arithmetic; the anonymous-namespace helpers are the start-up steps it calls in order. The flag
 * commandLineParams.startupFinished is shared with myApplication: before it is set, file-open
 * events are queued into inputPhotos, and after it they emit addFileToOpen. Shutdown deletes the
 * window, splash and translators before the settings record.
 */
#include "main/startup.h"

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QOperatingSystemVersion>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QStyleHints>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <QVersionNumber>

#include <cstdio>
#include <ctime>

#include "app/cmdline.h"
#include "app/filebeside.h"
#include "app/globals.h"
#include "app/identity.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/version.h"
#include "batch/batch.h"
#include "mainwindow/docks.h"
#include "mainwindow/mainwindow.h"
#include "main/myapplication.h"
#include "platform/system.h"
#include "widgets/splash.h"
#include "widgets/styledmessagebox.h"
#include "widgets/stylesheet.h"

// Registers the compiled-in brivalo resource bundle, so ':/' paths such as the fallback style
// sheet below can be opened.
void initBrivaloResources() { Q_INIT_RESOURCE(brivalo); }

// Packs the first three dot-separated parts in base 256: "5.13.2" gives (5 * 256 + 13) * 256 + 2 =
// 331010. A missing or non-numeric part counts as 0, so "5.13" gives 331008, and any part after
// the third is ignored.
int qtVersionNumber(const QString& version)
{
    const QStringList parts = version.split('.');
    int number = 0;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int part = i < parts.size() ? parts.at(i).toInt(&ok) : 0;
        number = number * 256 + (ok ? part : 0);
    }
    // major * 65536 + minor * 256 + patch, as the parts come (no carry limits).
    return number;
}

// A plain integer comparison of the packed forms: "5.13.1" (331009) is too old against "5.13.2"
// (331010).
bool qtVersionTooOld(const QString& runtimeVersion, const QString& requiredVersion)
{
    return qtVersionNumber(runtimeVersion) < qtVersionNumber(requiredVersion);
}

// Only an argument that is exactly this option matches, so "-dontcheckqtversion=1" does not skip
// the check.
bool skipQtVersionCheck(const QStringList& lowerCasedArgs)
{
    return lowerCasedArgs.contains(QStringLiteral("-dontcheckqtversion"), Qt::CaseInsensitive);
}

// A saved index outside 0 .. screenCount - 1, including the -1 stored when no Screen key exists,
// falls back to the primary. primaryIndex can itself be -1, which the caller guards before
// indexing.
int chooseStartScreen(int savedScreen, int screenCount, int primaryIndex)
{
    if (savedScreen < 0 || savedScreen >= screenCount)
        return primaryIndex;
    return savedScreen;
}

// Example: an available area of 1920 x 1040 at the origin gives left 560 and top 235. A 700-wide
// area gives left -50, so the window overhangs both sides equally.
QRect centredDefaultRect(const QRect& availableArea)
{
    // C++ integer division truncates toward zero, as the placement wants.
    const int left = availableArea.left() + (availableArea.width() - 800) / 2;
    const int top = availableArea.top() + (availableArea.height() - 570) / 2;
    return QRect(left, top, 800, 570);
}

// Both lists start with the program name. Every argument goes to own except the values consumed
// for the toolkit. Example: prog -style Fusion --auto x.jpg gives toolkit = prog -style Fusion and
// own = prog -style --auto x.jpg.
argumentSplit_t splitToolkitArguments(const std::vector<std::string>& arguments)
{
    // The toolkit's options that take the next argument as their value
    // (platform, style and window options, and those of the X11 plug-in).
    static const char* const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                            "qwindowgeometry", "geometry", "qwindowtitle", "title",
                                            "qwindowicon", "icon", "session", "style", "stylesheet",
                                            "display", "name", "visual"};
    argumentSplit_t split;
    if (arguments.empty())
        return split;
    split.toolkit.push_back(arguments.front());
    split.own.push_back(arguments.front());
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        split.own.push_back(a);
        // Double-dash options, a bare "-" and plain file names are the program's alone.
        if (a.size() < 2 || a[0] != '-' || a[1] == '-')
            continue;
        split.toolkit.push_back(a);
        bool takesValue = false;
        // The whole text after the dash must equal the name, so "-stylesheet" matches "stylesheet"
        // and not "style".
        for (const char* option : withValue)
            takesValue = takesValue || a.compare(1, std::string::npos, option) == 0;
        // A value option given last gets no value. ++i makes the value skip the own list too.
        if (takesValue && i + 1 < arguments.size())
            split.toolkit.push_back(arguments[++i]);
    }
    return split;
}

namespace {

// Overlap of two rectangles as exclusive edges; width and height may be 0 or
// negative when they do not overlap.
struct overlap_t {
    int x1, y1, x2, y2;
    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
};

// QRect right() and bottom() are inclusive, hence the + 1. Example: a spans x 0..799 and b spans x
// 700..1919, which gives x1 700, x2 800 and width 100.
overlap_t overlapOf(const QRect& a, const QRect& b)
{
    return {qMax(a.left(), b.left()), qMax(a.top(), b.top()), qMin(a.right(), b.right()) + 1,
            qMin(a.bottom(), b.bottom()) + 1};
}

} // namespace

// The saved rectangle is kept only when at least 100 x 100 of it lies inside the area and its top
// is at most 5 pixels above the area's top. Example: a top of -10 on an area starting at 0 gives
// -10 + 5 < 0, so the centred default is used.
QRect normalStartGeometry(const QRect& saved, const QRect& availableArea)
{
    const overlap_t o = overlapOf(saved, availableArea);
    if (o.width() < 100 || o.height() < 100 || saved.top() + 5 < availableArea.top())
        return centredDefaultRect(availableArea);
    return saved;
}

// Always returns -1 and deletes the window, so the caller must not touch it afterwards.
int reportStartupFailure(mainWindow* window, bool unattended)
{
    const QString text = QCoreApplication::translate("main", "Error on startup: '%1'.").arg(window->startupError);
    if (unattended) {
        // Nobody is there to close a box: the reason goes to the log and stderr.
        const QByteArray line = text.toLocal8Bit();
        logMessage("%s\n", line.constData());
        if (!isLoggingEnabled())
            fprintf(stderr, "%s\n", line.constData());
    } else {
        styledMessageBox box(window, styledMessageBox::Error, text, styledMessageBox::Ok);
        box.exec();
    }
    // Deleting the window lets its project remove the session folder and end ExifTool.
    delete window;
    return -1;
}

namespace {

// The main-window keys as stored, with the defaults used when a key is missing: maximized, 800 x
// 570 at the origin, 100 x 100 floating docks, and screen -1.
struct windowKeys_t {
    QRect windowGeometry;
    bool windowMaximized = true;
    QByteArray windowState;
    QRect leftDockGeometry;
    QRect rightDockGeometry;
    bool leftDockFloating = false;
    bool rightDockFloating = false;
    int screen = -1;
};

// Read straight from the INI file before the settings record exists, because that record's
// constructor takes the saved window geometry.
windowKeys_t readWindowKeys()
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    windowKeys_t k;
    k.windowGeometry = s.value("WindowGeometry", QRect(0, 0, 800, 570)).toRect();
    k.windowMaximized = s.value("WindowMaximized", true).toBool();
    k.windowState = s.value("WindowState", QByteArray()).toByteArray();
    k.leftDockGeometry = s.value("LeftDockGeometry", QRect(0, 0, 100, 100)).toRect();
    k.rightDockGeometry = s.value("RightDockGeometry", QRect(0, 0, 100, 100)).toRect();
    k.leftDockFloating = s.value("LeftDockFloating", false).toBool();
    k.rightDockFloating = s.value("RightDockFloating", false).toBool();
    k.screen = s.value("Screen", -1).toInt();
    return k;
}

// The run-time is too old: a box (unless unattended), then a fatal message.
[[noreturn]] void refuseQtVersion(int& argc, char** argv, bool unattended)
{
    const QString required = QStringLiteral("5.13.2");
    // translate and the message box need an application object. None may exist yet, since the
    // check runs before myApplication is built.
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    const QString text = QCoreApplication::translate("main", "Executable '%1' requires Qt %2, found Qt %3.")
                             .arg(QCoreApplication::applicationName(), required, QString::fromLatin1(qVersion()));
    if (!unattended)
        QMessageBox::critical(nullptr, QCoreApplication::translate("main", "Incompatible Qt Library Error"), text,
                              QMessageBox::Abort);
    qFatal("%s", text.toLocal8Bit().constData());
    // Reached only if a message handler returns from qFatal, which keeps the [[noreturn]] promise.
    abort();
}

void logHead(const cpuFeatures_t& cpu)
{
    logMessage("Starting: %s %s %s, ", BRIVALO_NAME, BRIVALO_VERSION, BRIVALO_ARCH);
    logMessage("Build: %s\n", BRIVALO_BUILD);
    char stamp[80] = {0};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant POSIX form, which fills the caller's tm instead of a shared one.
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y.%m.%d %H:%M:%S", &local);
    logMessage("Log timestamp: %s\n", stamp);

    const QString brand = cpuBrandString();
    if (brand.isEmpty())
        logMessage("CPU: ?\n");
    else
        logMessage("CPU: %s\n", brand.toLocal8Bit().constData());
    logMessage("CPUID:\n");
    logMessage("- x64: %d\n", cpu.x64);
    logMessage("- SSE3: %d\n", cpu.sse3);
    logMessage("- SSE41: %d\n", cpu.sse41);
    logMessage("- SSE42: %d\n", cpu.sse42);
    logMessage("- AVX: %d\n", cpu.avx);
    logMessage("- AVX2: %d\n", cpu.avx2);
}

// Major, minor and micro version of the system; the kernel's on Linux, where
// Qt reports none.
QVersionNumber osVersion()
{
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    // A negative major version means the system reported none. Negative minor and micro parts are
    // clamped to 0.
    if (os.majorVersion() >= 0)
        return QVersionNumber(os.majorVersion(), qMax(0, os.minorVersion()), qMax(0, os.microVersion()));
    // fromString reads the leading numeric parts and stops at the first non-numeric suffix of the
    // kernel string.
    return QVersionNumber::fromString(QSysInfo::kernelVersion());
}

void loadTranslations(QTranslator* program, QTranslator* toolkit)
{
    const QString code = globalOptions->misc.language;
    // For "en" nothing is loaded, but both translators are still installed, and empty ones leave
    // texts unchanged. A failed load is only logged, so the interface falls back to the source
    // texts.
    if (code != QLatin1String("en")) {
        const QByteArray c = code.toLocal8Bit();
        logMessage("Loading translation: %s...\n", c.constData());
        const QString folder = executableDir() + "/../Resources";
        if (!program->load(folder + "/lang_" + code + ".qm"))
            logMessage("Translation file not found (lang_%s.qm)!\n", c.constData());
        if (!toolkit->load(folder + "/qtbase_" + code + ".qm"))
            logMessage("Translation file not found (qtbase_%s.qm)!\n", c.constData());
    }
    QCoreApplication::installTranslator(program);
    QCoreApplication::installTranslator(toolkit);
}

void applyStyleSheet(QApplication& app)
{
    QString path = executableDir() + "/../Resources/style1-qt513.css";
    // The file beside the installation wins over the compiled-in copy. If neither opens, no style
    // sheet is applied.
    if (!QFileInfo::exists(path))
        path = QStringLiteral(":/resources/style1-qt513.css");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = file.readAll();
    // Anything from the first NUL byte on is dropped before the text is decoded as Latin-1.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    app.setStyleSheet(adaptStyleSheet(QString::fromLatin1(bytes)));
}

void makeUserPresetsFolder()
{
    const QString presets = globalOptions->userFolder + "/presets";
    if (QFileInfo(presets).isDir())
        return;
    logMessage("User preset dir does not exist, creating...\n");
    // That one folder, through the walk.
    if (!makeDir(presets)) {
        logMessage("Unable to create user dir path: %s\n", presets.toLocal8Bit().constData());
        logMessage("%s: %s\n", "makeUserPresetsFolder", saveFailureReason().toUtf8().constData());
    }
}

void askAboutLogging()
{
    const QString logFile = absoluteNativePath(globalOptions->userFolder + "/Brivalo3_debug_log.txt");
    styledMessageBox box(
        nullptr, styledMessageBox::Information,
        QCoreApplication::translate(
            "main", "Logging to: %1. Press \"Yes\" to continue, or \"No\" to disable logging permanently.\n")
            .arg(logFile),
        styledMessageBox::Yes | styledMessageBox::No, 0, 0, -220);
    // Only "No" turns logging off. Any other way of closing the box keeps it on.
    if (box.exec() == styledMessageBox::No)
        toggleLogToFile(false);
}

void placeWindow(mainWindow* window, const windowKeys_t& keys, QScreen* screen)
{
    // Without a screen, a default 800 x 570 area at the origin stands in for both the screen and
    // the available area.
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 800, 570);
    QRect area = screen ? screen->availableGeometry() : screenRect;
    if (keys.windowMaximized) {
        logMessage("Geometry - maximized\n");
        // When the available area is the full screen height, the window is made one pixel shorter
        // than it.
        if (area.height() == screenRect.height())
            area.setBottom(area.bottom() - 1);
        window->setGeometry(area);
        window->show();
        window->maximized = true;
        window->toggleSizeButton->setIcon(window->restoreIcon);
        window->ownGeometryChange = true;
        // Un-maximizing later uses this centred default rather than the saved normal rectangle.
        window->normalGeometry = centredDefaultRect(area);
    } else {
        logMessage("Geometry - not maximized\n");
        // The overlap is computed here only for the log line; normalStartGeometry recomputes it to
        // decide.
        const overlap_t o = overlapOf(keys.windowGeometry, area);
        logMessage("x1=%d, y1=%d, x2=%d, y2=%d; w=%d, h=%d\n", o.x1, o.y1, o.x2, o.y2, o.width(), o.height());
        window->setGeometry(normalStartGeometry(keys.windowGeometry, area));
        window->show();
        window->normalGeometry = window->geometry();
    }
}

void setupDocks(mainWindow* window, const windowKeys_t& keys)
{
    logMessage("Setup docks\n");
    // The saved geometry is applied only to a floating dock. The right dock is always made
    // visible, while the left dock keeps the visibility restoreState gave it.
    window->leftTabDock->setFloating(keys.leftDockFloating);
    if (keys.leftDockFloating)
        window->leftTabDock->setGeometry(keys.leftDockGeometry);
    window->rightTabDock->setFloating(keys.rightDockFloating);
    if (keys.rightDockFloating)
        window->rightTabDock->setGeometry(keys.rightDockGeometry);
    window->rightTabDock->setVisible(true);
}

void logArgumentsAndParams(int argc, char** argv)
{
    logMessage("\n");
    // The raw arguments, not the lower-cased copies logged earlier.
    for (int i = 1; i < argc; ++i)
        logMessage("argv[%d] = %s\n", i, argv[i]);
    logMessage("\n");
    const commandLineParams_t& p = commandLineParams;
    for (const QString& photo : p.inputPhotos)
        logMessage("PARAMS: inputPhoto='%s'\n", photo.toLocal8Bit().constData());
    logMessage("PARAMS: autoProcess=%d\n", int(p.autoProcess));
    logMessage("PARAMS: plugin=%d\n", int(p.plugin));
    logMessage("PARAMS: pluginSrcDir=%s\n", p.pluginSrcDir.toLocal8Bit().constData());
    logMessage("PARAMS: outputFn=%s\n", p.outputFn.toLocal8Bit().constData());
    logMessage("PARAMS: outputDir=%s\n", p.outputDir.toLocal8Bit().constData());
    logMessage("PARAMS: settings=%s\n", p.settings.toLocal8Bit().constData());
    logMessage("PARAMS: smartMerge=%d\n", int(p.smartMerge));
    logMessage("PARAMS: stack=%d\n", int(p.stack));
    logMessage("PARAMS: autoAlign=%d\n", int(p.autoAlign));
    logMessage("PARAMS: defringe=%d\n", int(p.defringe));
    logMessage("PARAMS: autoLensCorrection=%d\n", int(p.autoLensCorrection));
    logMessage("PARAMS: autoDeghost=%d\n", int(p.autoDeghost));
    logMessage("PARAMS: noiseFilter=%d (%d, %d)\n", int(p.noiseFilter), int(p.noiseFilterStrength),
               int(p.noiseFilterSoftness));
    logMessage("PARAMS: panoramaMode=%d\n", int(p.panoramaMode));
    logMessage("PARAMS: outputColorSpace=%d\n", int(p.outputColorSpace));
    logMessage("PARAMS: outputFormat=%d (bit depth: %d)\n", int(p.outputFormat), int(p.outputBitDepth));
    logMessage("\n");
}

// Test and benchmark hooks of interactive runs, each closing the window
// through the ordinary close at a state, never after a set time:
// BRIVALO_QUIT_AT_FIRST_VIEW=1 at the window's first drawn view, and
// BRIVALO_QUIT_WHEN_FILE=<path> from then on as soon as <path> exists. Both
// print the time from entry to the first drawn view on stderr. An automatic
// run arms neither: it ends by itself with its own status, which a hook's
// exit must not replace (nor end the run early as a success).
class firstViewQuit : public QObject {
public:
    // Parented to the window, so the filter and its poll timer are destroyed with it.
    firstViewQuit(mainWindow* window, const QElapsedTimer& since, const QString& quitFile)
        : QObject(window), window(window), since(since), quitFile(quitFile)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // seen makes it fire on the window's own first paint only; paints of child widgets have
        // other watched objects.
        if (watched == window && event->type() == QEvent::Paint && !seen) {
            seen = true;
            // Queued: the whole pass (docks, tabs, library) is drawn first.
            QTimer::singleShot(0, window, [this]() {
                std::fprintf(stderr, "first view drawn: %lld ms\n", static_cast<long long>(since.elapsed()));
                std::fflush(stderr);
                if (quitFile.isEmpty()) {
                    closeWindow();
                    return;
                }
                // Parented to the filter and checked every 20 ms. It stops only once the file
                // exists.
                auto* poll = new QTimer(this);
                QObject::connect(poll, &QTimer::timeout, this, [this, poll]() {
                    if (!QFileInfo::exists(quitFile))
                        return;
                    poll->stop();
                    closeWindow();
                });
                poll->start(20);
            });
        }
        // Never consumes the event, so the paint goes ahead.
        return false;
    }

private:
    void closeWindow()
    {
        // Nobody is there to answer the exit question (photos loaded): the
        // hook closes as a "Yes" would.
        window->closeUnasked = true;
        // close() can be refused. The event loop then keeps running, and closeUnasked stays set.
        if (window->close())
            QCoreApplication::exit(0);
    }

    mainWindow* window;
    QElapsedTimer since;
    QString quitFile;
    bool seen = false;
};

void scheduleTestQuit(mainWindow* window, const QElapsedTimer& since, bool unattended)
{
    if (unattended)
        return;
    const QString quitFile = qEnvironmentVariable("BRIVALO_QUIT_WHEN_FILE");
    // The first-view hook needs the value to be exactly 1. A non-empty quit file arms the hook on
    // its own.
    if (quitFile.isEmpty() && qEnvironmentVariableIntValue("BRIVALO_QUIT_AT_FIRST_VIEW") != 1)
        return;
    window->installEventFilter(new firstViewQuit(window, since, quitFile));
}

} // namespace

int brivaloMain(int argc, char** argv)
{
    QElapsedTimer sinceEntry;
    sinceEntry.start();
    // Runs before anything else reads the shared state.
    resetSharedGlobals();

    // Arguments in lower case; the run-time version check unless told to skip it.
    QStringList lowerArgs;
    for (int i = 1; i < argc; ++i)
        lowerArgs.append(QString::fromUtf8(argv[i]).toLower());
    // The check runs before any application object exists; refuseQtVersion builds one itself if
    // needed.
    if (!skipQtVersionCheck(lowerArgs) && qtVersionTooOld(QString::fromLatin1(qVersion()))) {
        bool unattended = false;
        for (int i = 1; i < argc; ++i)
            unattended = unattended || QString::fromUtf8(argv[i]) == QLatin1String("--auto");
        refuseQtVersion(argc, argv, unattended);
    }

    commandLineParams.photosFromOpenEvents = false;
    commandLineParams.startupFinished = false;
    // The toolkit sees only its own options; the program's are read from
    // the other part (both outlive the application object).
    argumentSplit_t split = splitToolkitArguments(std::vector<std::string>(argv, argv + argc));
    // The char pointers point into the strings of split, so split must stay unchanged while app
    // and parseCommandLine use them. Each array ends with a null pointer, as argv does.
    auto pointers = [](std::vector<std::string>& list) {
        std::vector<char*> v;
        for (std::string& a : list)
            v.push_back(&a[0]);
        v.push_back(nullptr);
        return v;
    };
    std::vector<char*> toolkitArgv = pointers(split.toolkit);
    std::vector<char*> ownArgv = pointers(split.own);
    // Not const, because QApplication takes the count by reference and may remove the options it
    // consumes.
    int toolkitArgc = int(split.toolkit.size());
    const int ownArgc = int(split.own.size());
    myApplication app(toolkitArgc, toolkitArgv.data());
    QApplication::setStyle(QStringLiteral("Fusion"));
    QGuiApplication::styleHints()->setShowShortcutsInContextMenus(true);

    registerPowerNotifications();

    // Qt's own plug-in folders stay (the image format plug-ins live there);
    // a "plugins" folder beside the installation comes first when present.
    const QString plugins = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../plugins");
    if (QFileInfo(plugins).isDir())
        QCoreApplication::addLibraryPath(plugins);

    initBrivaloApplicationNames();
    const cpuFeatures_t cpu = queryCpuFeatures();
    logHead(cpu);

    // Main-window keys and the start screen.
    const windowKeys_t keys = readWindowKeys();
    const QList<QScreen*> screens = QGuiApplication::screens();
    // This is -1 if the primary screen is missing from the list.
    const int primaryIndex = screens.indexOf(QGuiApplication::primaryScreen());
    const int screenIndex = chooseStartScreen(keys.screen, screens.size(), primaryIndex);
    // Guards the -1 a missing primary can yield, falling back to the primary screen pointer
    // itself.
    QScreen* startScreen = (screenIndex >= 0 && screenIndex < screens.size()) ? screens.at(screenIndex)
                                                                              : QGuiApplication::primaryScreen();

    // The settings record, read whole by its constructor.
    globalOptions = new programOptionsSettings(keys.windowGeometry, cpu.avx2 ? 1 : 0);
    globalOptions->osName = QSysInfo::prettyProductName();
    const QVersionNumber os = osVersion();
    logMessage("OS: %s (%d.%d.%d)\n", globalOptions->osName.toLatin1().constData(), os.majorVersion(),
               os.minorVersion(), os.microVersion());
    logMessage("CPU core count: %d (user defined - normal mode: %d, batch mode: %d)\n", QThread::idealThreadCount(),
               globalOptions->performanceCoreCount, globalOptions->performanceCoreCountBatch);

    if (globalOptions->activeHighDPI)
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    // Heap-allocated, because installed translators must live until the end. They are deleted
    // after the loop, once the window is gone.
    auto* programTranslator = new QTranslator();
    auto* toolkitTranslator = new QTranslator();
    loadTranslations(programTranslator, toolkitTranslator);
    applyStyleSheet(app);
    makeUserPresetsFolder();

    logMessage("ARG_0 = %s\n", argv[0]);
    for (int i = 0; i < lowerArgs.size(); ++i)
        logMessage("ARG_%d = %s\n", i + 1, lowerArgs.at(i).toLatin1().constData());
    // The own list holds the toolkit's option names but not their values, so the parser never sees
    // those values as photo names.
    parseCommandLine(ownArgc, ownArgv.data());
    // Unattended runs never wait on a box.
    styledMessageBox::setUnattended(commandLineParams.autoProcess);
    const bool unattended = commandLineParams.autoProcess;

    // An unattended run asks nothing; logging simply goes on.
    if (!unattended && isLoggingEnabled())
        askAboutLogging();

    // QPointer becomes null if the splash deletes itself, so the later deletes are harmless either
    // way. The second argument tells the splash whether this is an automatic or plug-in run.
    QPointer<splash> splashScreen = new splash(screenIndex, commandLineParams.autoProcess || commandLineParams.plugin);
    splashScreen->start();
    qInstallMessageHandler(qtMessageHandler);

    logMessage("Creating mainWindow...\n");
    // Set before the window is built, so the window can create batch hosts from the start.
    setBatchHostFactory([](QWidget* owner, processingProject* p) -> batchHost* { return new batch(owner, p); });
    auto* window = new mainWindow();
    // Armed before the window is first shown, so its first paint is seen.
    scheduleTestQuit(window, sinceEntry, unattended);
    window->registerAsStatusSink();
    logMessage("mainWindow created\n");
    if (unattended) {
        const QString notice = unusableSettingsNotice();
        if (!notice.isEmpty()) {
            logMessage("%s\n", notice.toLocal8Bit().constData());
            window->warnOnStderr(notice);
        }
    }
    QObject::connect(splashScreen.data(), &splash::finished, window, &mainWindow::splashFinished);

    placeWindow(window, keys, startScreen);
    logMessage("Restoring window state\n");
    // Applied after placing the window. An empty saved state leaves the default layout.
    if (!keys.windowState.isEmpty())
        window->restoreState(keys.windowState, 0);
    setupDocks(window, keys);

    logArgumentsAndParams(argc, argv);
    splashScreen->startHiding();
    // From here on, file-open events emit addFileToOpen, which the next line connects to the
    // window.
    commandLineParams.startupFinished = true;
    QObject::connect(&app, &myApplication::addFileToOpen, window, &mainWindow::addFileToOpen);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, window, &mainWindow::handleQuit);
    QThreadPool* pool = QThreadPool::globalInstance();
    // Allows the global pool 8 threads beyond its current limit.
    pool->setMaxThreadCount(pool->maxThreadCount() + 8);
    logMessage("maxThreadCount=%d\n", pool->maxThreadCount());

    if (window->startupFailed) {
        // Removes the splash before the error box or log line.
        delete splashScreen.data();
        return reportStartupFailure(window, unattended);
    }
    // An automatic run with nothing to open would wait for ever.
    if (unattended && commandLineParams.inputPhotos.isEmpty()) {
        // Queued so it runs once the loop has started, and checked again then in case photos
        // arrived by that time.
        QTimer::singleShot(0, window, [window]() {
            if (commandLineParams.inputPhotos.isEmpty())
                window->finishUnattendedRun(false, QCoreApplication::translate("main", "no photo or project given"));
        });
    }
    const int ret = app.exec();

    // Shutdown.
    delete window;
    // A splash still fading when the loop ended was never handed over.
    delete splashScreen.data();
    delete programTranslator;
    delete toolkitTranslator;
    logMessage("\nTerminated (ret=%d)\n", ret);
    delete globalOptions;
    // Reset, so any later reader sees no record rather than a freed one.
    globalOptions = nullptr;
    return ret;
}
