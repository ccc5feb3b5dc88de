// The LUT library's tests: a private user folder with its library, a
// resources folder of their own, the panels' small image project holding one
// photo and a pre-LUT copy filled by the test, and a browser with its panel
// linked to a recording stand-in of the window.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

#include "app/paths.h"
#include "common/gui_wait.h"
#include "common/test_util.h"
#include "panels/lutpanels.h"
#include "panels/panel_fixture.h"

namespace lutfiles {

// A .cube text: title, size n, rows with red fastest from f(r, g, b) on
// 0..1 grid values; rows < 0 writes them all.
inline QByteArray cube(int n, const std::function<void(double, double, double, double*)>& f,
                       const QByteArray& title = "Test look", int rows = -1)
{
    QByteArray t = "# test\nTITLE \"" + title + "\"\nLUT_3D_SIZE " + QByteArray::number(n) + "\n";
    const int total = rows < 0 ? n * n * n : rows;
    for (int k = 0; k < total; ++k) {
        const int r = k % n, g = (k / n) % n, b = k / (n * n);
        double o[3];
        f(r / double(n - 1), g / double(n - 1), b / double(n - 1), o);
        t += QByteArray::number(o[0], 'f', 6) + " " + QByteArray::number(o[1], 'f', 6) + " "
             + QByteArray::number(o[2], 'f', 6) + "\n";
    }
    return t;
}

inline QByteArray identity(int n, const QByteArray& title = "Identity")
{
    return cube(n, [](double r, double g, double b, double* o) { o[0] = r; o[1] = g; o[2] = b; }, title);
}

// Warmer: red up, blue down.
inline QByteArray warm(int n = 9)
{
    return cube(n, [](double r, double g, double b, double* o) {
        o[0] = std::min(1.0, r * 1.2 + 0.05);
        o[1] = g;
        o[2] = b * 0.7;
    }, "Warm look");
}

} // namespace lutfiles

class LutTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        ASSERT_TRUE(user.isValid());
        ASSERT_TRUE(resources.isValid());
        options->userFolder = user.path();
        options->misc.lutSearches = QStringList(QString());
        options->activeSkin = 0;
        library = user.path() + "/3dLUT-imports";
        setResourcesDirForTests(resources.path());
        // The project holds one photo and a pre-LUT copy of its smallest
        // preview level (32 x 24 for 64 x 48).
        project->photos.append(imageInfo_t());
        fillPreLut([](int x, int y, uint8_t* p) {
            p[0] = uint8_t(x * 8);
            p[1] = uint8_t(y * 10);
            p[2] = uint8_t((x * y) % 256);
        });
    }

    void TearDown() override
    {
        lutThumbWorker::setEntryHookForTests({});
        lutImport::setUrlOpenerForTests({});
        panel.reset();
        tool.reset();
        setResourcesDirForTests(QString());
        PanelTest::TearDown();
    }

    int smallW() const { return project->hdrImage.levels[project->hdrImage.levelCnt - 1 + project->hdrImage.excessLevels].width; }
    int smallH() const { return project->hdrImage.levels[project->hdrImage.levelCnt - 1 + project->hdrImage.excessLevels].height; }

    void fillPreLut(const std::function<void(int x, int y, uint8_t* p)>& f)
    {
        for (int y = 0; y < smallH(); ++y)
            for (int x = 0; x < smallW(); ++x)
                f(x, y, project->displayBuffers[1] + (size_t(y) * smallW() + x) * 3);
    }

    // The pre-LUT copy as an image.
    QImage preLutImage() const
    {
        QImage img(smallW(), smallH(), QImage::Format_RGB32);
        for (int y = 0; y < smallH(); ++y)
            for (int x = 0; x < smallW(); ++x) {
                const uint8_t* p = project->displayBuffers[1] + (size_t(y) * smallW() + x) * 3;
                img.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            }
        return img;
    }

    void put(const QString& relative, const QByteArray& bytes)
    {
        ASSERT_TRUE(testutil::writeFile(library + "/" + relative, bytes));
    }
    void putResource(const QString& name, const QByteArray& bytes)
    {
        ASSERT_TRUE(testutil::writeFile(resources.path() + "/built-in presets/3dLUT/" + name, bytes));
    }

    // The browser and the panel, linked to the recording stand-in.
    void build()
    {
        tool = std::make_unique<lutSelectTool>(project.get(), nullptr);
        lutWindowLink_t link;
        link.renderAll = [this]() { calls.append("renderAll"); };
        link.regeneratePresetThumb = [this](int id) { calls.append(QString("regeneratePresetThumb(%1)").arg(id)); };
        link.batchLog = [this](int level, const QString& text) { batchLines.append(QString("%1:%2").arg(level).arg(text)); };
        link.chooseFiles = [this](const pathEdit::dialogRequest_t& r) {
            requests.push_back(r);
            if (chosen.empty())
                return QStringList();
            QStringList c = chosen.front();
            chosen.erase(chosen.begin());
            return c;
        };
        tool->setWindowLink(link);
        panel = std::make_unique<lutGroup>(nullptr, project.get(), QStringLiteral("3d LUT"), tool.get());
        panel->setObjectName("lutPanel");
        watch(panel.get());
        QObject::connect(tool.get(), &lutSelectTool::itemChanged,
                         [this](int id, QString p) { events.push_back(QString("itemChanged:%1,%2").arg(id).arg(p)); });
    }

    // Processes events until done() or the time is up; true when done.
    static bool waitFor(const std::function<bool()>& done, int ms = 20000)
    {
        return testutil::waitFor(done, ms);
    }

    // Runs fn on the modal widget the next event-loop turns show (up to 10 s).
    static void whenModal(std::function<void(QWidget*)> fn)
    {
        testutil::whenModal(std::move(fn));
    }

    // Waits for the running thumbnail worker to end (up to 20 s).
    bool waitForThumbs()
    {
        return waitFor([this]() { return tool->runningWorker() == nullptr; });
    }

    // Builds and opens the browser, waiting until every thumbnail is made.
    void open()
    {
        if (!tool)
            build();
        tool->toggleOpenLutSelector();
        ASSERT_TRUE(waitForThumbs());
    }

    // Expected message boxes: answered with answer and recorded (type, text).
    void expectBoxes(int answer = styledMessageBox::Ok)
    {
        styledMessageBox::setTestHook([this, answer](styledMessageBox& box) {
            shown.push_back({box.type(), box.text(), box.identifier()});
            return answer;
        });
    }

    QString historyOf(const QString& prefix = QString()) const
    {
        const QStringList h = histories();
        return h.isEmpty() ? QString("<none>") : h.last();
    }

    lutItem* itemFor(const QString& path) const
    {
        for (lutItem* item : tool->items)
            if (item->lutPath == path && item->id >= 0)
                return item;
        return nullptr;
    }

    // The entries as the strip lays them out, left to right.
    QStringList stripOrder() const
    {
        QStringList out;
        for (int i = 0; i < tool->itemsLayout->count(); ++i)
            if (auto* item = qobject_cast<lutItem*>(tool->itemsLayout->itemAt(i)->widget()))
                out << item->lutPath;
        return out;
    }

    QStringList shownPaths() const
    {
        QStringList out;
        for (int i = 1; i < tool->items.size(); ++i)
            if (!tool->items.at(i)->isHidden())
                out << tool->items.at(i)->lutPath;
        return out;
    }

    QTemporaryDir user;
    QTemporaryDir resources;
    QString library;
    std::unique_ptr<lutSelectTool> tool;
    std::unique_ptr<lutGroup> panel;
    QStringList calls;
    QStringList batchLines;
    std::vector<pathEdit::dialogRequest_t> requests;
    std::vector<QStringList> chosen;
    std::vector<shownBox_t> shown;
};
