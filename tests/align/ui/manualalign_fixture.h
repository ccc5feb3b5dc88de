// Manual alignment tests: test pyramids with known samples, mouse and key
// events sent straight to a canvas, and a project of rendered, shifted photos
// with message boxes answered by the test.
#pragma once

#include "align/align_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <deque>
#include <functional>

#include "align/scene.h"
#include "align/ui/manualalignment.h"
#include "align/ui/manualalignmentview.h"
#include "widgets/styledmessagebox.h"

namespace manualtest {

// A pyramid of levels levels whose level-k pixel (x, y) holds f(k, x, y, c).
template <typename T>
pyramid_t makePyramid(int w, int h, int levels, int type, const std::function<double(int, int, int, int)>& f)
{
    pyramid_t p;
    initPyramid(&p, false);
    EXPECT_TRUE(allocPyramid(&p, w, h, levels, type, 3));
    for (int k = 0; k < levels; ++k) {
        pyramidLevel_t& l = p.levels[k];
        T* d = static_cast<T*>(l.data);
        for (int y = 0; y < l.height; ++y)
            for (int x = 0; x < l.width; ++x)
                for (int c = 0; c < 3; ++c)
                    d[(size_t(y) * l.width + x) * 3 + c] = T(f(k, x, y, c));
        l.upToDate = 1;
    }
    return p;
}

inline bool waitUntil(const std::function<bool()>& pred, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

inline void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos.toPoint()), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}
inline void press(QWidget* w, QPointF pos, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, pos, b, b);
}
inline void moveTo(QWidget* w, QPointF pos, Qt::MouseButtons held = Qt::LeftButton)
{
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}
inline void release(QWidget* w, QPointF pos, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonRelease, pos, b, Qt::NoButton);
}
inline void doubleClick(QWidget* w, QPointF pos, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonDblClick, pos, b, b);
}
inline void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(w, &e);
}

// The logical canvas point where an image point is drawn.
inline QPointF screenOf(manualAlignmentArea* a, double x, double y)
{
    double X, Y;
    a->imageToScreen(x, y, &X, &Y);
    return QPointF(X, Y);
}

inline QRgb renderedAt(manualAlignmentArea* a, int px, int py)
{
    return a->renderBuffer->pixel(px, py);
}

} // namespace manualtest

// A project of three rendered photos of one scene (the middle one the base,
// the others shifted) and message boxes answered from `answers` (then No, or
// Ok for a box without No).
class ManualAlignFixture : public AlignFixture {
protected:
    void SetUp() override
    {
        AlignFixture::SetUp();
        options->scaleDPI = 1.0;
        options->performanceCoreCount = 2;
        styledMessageBox::setTestHook([this](styledMessageBox& b) {
            boxes.push_back(b.text());
            if (!answers.empty()) {
                const int a = answers.front();
                answers.pop_front();
                return a;
            }
            return b.button(styledMessageBox::No) ? int(styledMessageBox::No) : int(styledMessageBox::Ok);
        });
    }
    void TearDown() override
    {
        dialog.reset();
        styledMessageBox::setTestHook({});
        manualAlignment::setScreenAreaForTests(QRect());
        AlignFixture::TearDown();
    }

    // Photo i shows the scene moved by shifts[i]; a photo of flat grey when
    // flat == i. EVs -1, 0, +1 ...
    void makeScene(int w, int h, const std::vector<QPointF>& shifts, int flat = -1)
    {
        processingProject* p = makeSizedProject(w, h);
        alignScene_t scene;
        scene.seed = 5;
        for (size_t i = 0; i < shifts.size(); ++i) {
            const QPointF s = shifts[i];
            const bool plain = int(i) == flat;
            addPhoto(render(w, h,
                            [&](int x, int y, uint16_t* rgb) {
                                const double v = plain ? 20000.0 : scene.value(x - s.x(), y - s.y());
                                rgb[0] = uint16_t(std::clamp(v * 1.02, 0.0, 65535.0));
                                rgb[1] = uint16_t(std::clamp(v, 0.0, 65535.0));
                                rgb[2] = uint16_t(std::clamp(v * 0.97, 0.0, 65535.0));
                            }),
                     double(i) - 1.0);
            p->photos.last().evShown = double(i) - 1.0;
        }
        p->referencePhoto = int(shifts.size()) / 2;
    }

    manualAlignment* makeDialog()
    {
        dialog = std::make_unique<manualAlignment>(nullptr, project.get());
        return dialog.get();
    }

    // Shows the dialog (without a modal loop) and lets it settle.
    manualAlignment* openDialog()
    {
        manualAlignment* d = dialog ? dialog.get() : makeDialog();
        d->show();
        manualtest::settle();
        return d;
    }

    std::unique_ptr<manualAlignment> dialog;
    std::vector<QString> boxes;
    std::deque<int> answers;
};
