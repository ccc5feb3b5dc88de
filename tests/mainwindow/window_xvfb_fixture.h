// The main window on the Xvfb screen (1920 x 1200), for tests that look at it
// or drive it with the mouse: skipped without an X server, the program's
// style sheet on (and off again after), the window over the whole available
// screen and exposed, and a wait until the window has settled: no worker or
// preview render running, no finer redraw of the view pending, the canvas
// drawn for its size and no animation running. The shots and checks then see
// the window's final state however long it took to get there.
//
// WindowXvfbTest (a prepared project) covers most window shots;
// WindowXvfbFixture<Base> puts the same on another window fixture, e.g.
// WindowXvfbFixture<PhotosTest>.
#pragma once

#include "common/gui_wait.h"
#include "mainwindow/window_fixture.h"

#include <QAbstractAnimation>
#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "mainwindow/docks.h"
#include "view/mainimagearea.h"
#include "view/mainworkspace.h"

namespace windowxvfb {

// Nothing left to happen by itself: no worker, no preview render, no pending
// finer redraw of the view, the canvas built for its size, no animation.
inline bool idle(mainWindow* w)
{
    if (w->tonePreviewWorker || w->preprocessWorker || w->postWorker || w->presetWorker || w->lutWorker
        || previewRenderBusy.load())
        return false;
    if (w->workspace->redrawTimer->isActive())
        return false;
    mainImageArea* c = w->workspace->canvas;
    if (c->isVisible() && c->resized) {
        c->repaint();
        if (c->resized)
            return false;
    }
    for (QAbstractAnimation* a : w->findChildren<QAbstractAnimation*>())
        if (a->state() == QAbstractAnimation::Running)
            return false;
    return true;
}

// Waits until the window is idle, then lets the layout requests it posted
// meanwhile run; false when it never became idle.
inline bool settle(mainWindow* w, int ms = 60000)
{
    if (!testutil::waitFor([w]() { return idle(w); }, ms))
        return false;
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    return true;
}

} // namespace windowxvfb

template <class Base>
class WindowXvfbFixture : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server";
        ASSERT_TRUE(Base::applyProgramStyle());
    }

    void TearDown() override
    {
        Base::TearDown();
        qApp->setStyleSheet(QString());
    }

    // w over the whole available screen, exposed. leftDock and rightDock: the
    // docks shown at these widths (0: left as the window has them).
    static bool showOnScreen(mainWindow* w, int leftDock = 0, int rightDock = 0)
    {
        w->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        w->show();
        QList<QDockWidget*> docks;
        QList<int> widths;
        if (leftDock > 0) {
            w->leftTabDock->show();
            docks << w->leftTabDock;
            widths << leftDock;
        }
        if (rightDock > 0) {
            w->rightTabDock->show();
            docks << w->rightTabDock;
            widths << rightDock;
        }
        if (!docks.isEmpty())
            w->resizeDocks(docks, widths, Qt::Horizontal);
        return QTest::qWaitForWindowExposed(w, testutil::windowWaitMs);
    }

    static bool settle(mainWindow* w) { return windowxvfb::settle(w); }
};

// A prepared project's window on the screen.
class WindowXvfbTest : public WindowXvfbFixture<PreparedWindowTest> {
protected:
    // The tone-mapped window: a prepared w x h project with one HDR photo
    // record and a session folder, on the screen (docks as showOnScreen), the
    // image in the view, "2: Tone mapping" open and its first preview
    // rendered; null when that render never ended.
    mainWindow* showToneMapped(int width, int height, int leftDock = 0, int rightDock = 0)
    {
        mainWindow* w = makePreparedWindow(width, height);
        w->project->sessionPath = session.path() + "/";
        addPhotoRecord()->isHdr = true;
        if (!showOnScreen(w, leftDock, rightDock)) {
            ADD_FAILURE() << "the window was never exposed";
            return nullptr;
        }
        w->workspace->setImage(w->project->hdrImage, "HDR");
        w->workspace->canvas->emptyHint = false;
        w->rightTabs->setCurrentIndex(1);
        w->setControlsEnabled(true);
        w->doToneMapping(nullptr, true, false, true);
        if (!waitIdle()) {
            ADD_FAILURE() << "the first preview never ended";
            return nullptr;
        }
        return w;
    }

    QTemporaryDir session;
};
