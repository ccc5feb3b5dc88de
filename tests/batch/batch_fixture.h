// The window fixture with the real batch dialog: the photo road runs for
// real, brackets are small tagged JPEGs, task lists are written by hand and
// a watchdog ends a step that never reports, so a hang fails instead.
#pragma once

#include "mainwindow/photos_fixture.h"

#include <QDir>
#include <QFile>
#include <QComboBox>
#include <QFileInfo>
#include <QTextEdit>

#include "app/paths.h"
#include "batch/batch.h"
#include "batch/batchtaskitem.h"
#include "common/merge_bracket.h"
#include "platform/system.h"

class BatchTest : public PhotosTest {
protected:
    void SetUp() override
    {
        PhotosTest::SetUp();
        mainWindow::setHandOffHookForTests({});
        setBatchHostFactory([](QWidget* w, processingProject* p) -> batchHost* { return new batch(w, p); });
        options->misc.defaultToneMappingSettings = builtInDefaultPresetFile();
        options->batch.generateThumbnails = false;
        makeWindow();
        dlg = dynamic_cast<batch*>(window->batchDialog);
        ASSERT_NE(dlg, nullptr);
        out = files.filePath("out");
        QDir().mkpath(out);
    }

    void TearDown() override
    {
        if (dlg && dlg->isVisible()) {
            dlg->batchRunning = false;
            dlg->close();
        }
        setBatchHostFactory({});
        setDiskSpaceForTests({});
        setShutDownHookForTests({});
        PhotosTest::TearDown();
        // Closing the window or the dialog wrote the settings file.
        QFile::remove(settingsFilePath());
    }

    // Three 640 x 480 exposures of one scene (-2, 0, +2 EV), tagged.
    QStringList bracketOf(const QString& folder, const QString& prefix)
    {
        QDir().mkpath(folder);
        static const std::vector<double> radiance = bracket::radianceMap(640, 480);
        const double evs[] = {-2.0, 0.0, 2.0};
        const char* times[] = {"1/400", "1/100", "1/25"};
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint16_t> codes = bracket::render(radiance, evs[i], true);
            QImage img(640, 480, QImage::Format_RGB32);
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x) {
                    const uint16_t* p = &codes[(size_t(y) * 640 + x) * 3];
                    img.setPixel(x, y, qRgb(p[0] >> 8, p[1] >> 8, p[2] >> 8));
                }
            const QString path = folder + QStringLiteral("/%1_%2.jpg").arg(prefix).arg(i);
            EXPECT_TRUE(img.save(path, "JPG", 92));
            tag(path, shotTags(times[i]));
            paths << path;
        }
        return paths;
    }

    struct taskDef_t {
        QString name;
        QStringList files;
        // "Settings" attributes beyond the defaults, written as they stand.
        QString settings = QStringLiteral("UsePreset=\"1\" PresetName=\"default *\"");
        QStringList series = {};
        // Calibration frames, written only when one is given.
        QString darkFrame = {};
        QString flatFrame = {};
    };

    // A task list in the file format, written by hand.
    QString writeList(const QList<taskDef_t>& tasks, const QString& saveTo, const QString& extraOptions = {})
    {
        QString xml = QStringLiteral("<Brivalobatch BatchListFileVersion=\"4.3\" ProgramVersion=\"test\">\n");
        xml += QStringLiteral("    <Options SaveToDirectory=\"%1\" SavePolicy=\"1\" RawColorSpace=\"1\" %2/>\n")
                   .arg(saveTo.toHtmlEscaped(), extraOptions);
        xml += QStringLiteral("    <Tasks>\n");
        int n = 0;
        for (const taskDef_t& t : tasks) {
            xml += QStringLiteral("        <Task%1 Name=\"%2\">\n").arg(++n).arg(t.name.toHtmlEscaped());
            xml += QStringLiteral("            <Settings %1/>\n").arg(t.settings);
            xml += QStringLiteral("            <PresetSeries>\n");
            int k = 0;
            for (const QString& s : t.series)
                xml += QStringLiteral("                <Preset%1 Name=\"%2\"/>\n").arg(++k).arg(s.toHtmlEscaped());
            xml += QStringLiteral("            </PresetSeries>\n            <Files>\n");
            int f = 0;
            for (const QString& p : t.files)
                xml += QStringLiteral("                <File%1 Path=\"%2\"/>\n").arg(++f).arg(p.toHtmlEscaped());
            xml += QStringLiteral("            </Files>\n");
            if (!t.darkFrame.isEmpty() || !t.flatFrame.isEmpty())
                xml += QStringLiteral("            <RawOptions>\n                <DarkFrame Path=\"%1\"/>\n"
                                      "                <FlatFrame Path=\"%2\"/>\n            </RawOptions>\n")
                           .arg(t.darkFrame.toHtmlEscaped(), t.flatFrame.toHtmlEscaped());
            xml += QStringLiteral("        </Task%1>\n").arg(n);
        }
        xml += QStringLiteral("    </Tasks>\n</Brivalobatch>\n");
        const QString path = files.filePath(QStringLiteral("list%1.bvtx").arg(++lists));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml.toUtf8());
        return path;
    }

    // Shows the dialog as the window would, loads the list and runs it all.
    // Each step gets its own limit: every new log line (each step writes one
    // before its wait) or result restarts the watchdog, which ends a step
    // that never reports.
    void runList(const QString& list, int stepMs = 120000)
    {
        dlg->show();
        dlg->loadList(list);
        runLoaded(stepMs);
    }
    // Runs the tasks the dialog holds, as runList does after loading.
    void runLoaded(int stepMs = 120000)
    {
        if (format >= 0)
            dlg->formatList->setCurrentIndex(dlg->formatList->findData(format));
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            watchdogFired = true;
            window->batchStepResult = 1;
            window->batchLoop.exit(1);
        });
        int seenLines = -1;
        int seenResult = -2;
        QTimer progress;
        QObject::connect(&progress, &QTimer::timeout, [&] {
            const int lines = int(dlg->logLines.size());
            if (lines != seenLines || window->batchStepResult != seenResult) {
                seenLines = lines;
                seenResult = window->batchStepResult;
                watchdog.start(stepMs);
            }
        });
        progress.start(200);
        watchdog.start(stepMs);
        dlg->runAll();
        progress.stop();
        watchdog.stop();
        EXPECT_FALSE(watchdogFired) << "a step never ended its wait";
    }

    // The texts of the batch log in order, and the position of the first
    // line starting with prefix from position from on (-1 when absent).
    QStringList logTexts() const
    {
        QStringList t;
        for (const auto& l : dlg->logLines)
            t << l.second;
        return t;
    }
    int logAt(const QString& prefix, int from = 0) const
    {
        const QStringList t = logTexts();
        for (int i = from; i < t.size(); ++i)
            if (t[i].startsWith(prefix))
                return i;
        return -1;
    }
    int levelOf(const QString& prefix) const
    {
        for (const auto& l : dlg->logLines)
            if (l.second.startsWith(prefix))
                return l.first;
        return -1;
    }

    batch* dlg = nullptr;
    // The output format of the next runs (-1: as the dialog shows it).
    int format = -1;
    QString out;
    int lists = 0;
    bool watchdogFired = false;
};
