// The main view's tests: a project (with the prepared planes when asked), a
// canvas on its own or the whole workspace at a chosen canvas size and pixel
// ratio, small pyramids of every sample type, and message boxes that fail the
// test instead of waiting.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QScrollBar>
#include <QTest>

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "core/pyramid.h"
#include "core/tonemap_fixture.h"
#include "view/mainimagearea.h"
#include "view/mainworkspace.h"
#include "view/viewmutex.h"
#include "widgets/styledmessagebox.h"

class ViewFixture : public TonemapFixture {
protected:
    void SetUp() override
    {
        TonemapFixture::SetUp();
        options->misc.backgroundColor = 2;
        options->misc.zoomWithCtrl = false;
        options->performanceLiveAntiAliasing = false;
        options->performanceLiveToneMappingWhileZoomingAndPanning = false;
        options->colorManagementEnabled = false;
        styledMessageBox::setTestHook([](styledMessageBox& box) {
            ADD_FAILURE() << "unexpected message box: " << box.text().toStdString();
            return 0;
        });
    }

    void TearDown() override
    {
        workspace.reset();
        canvasAlone.reset();
        for (pyramid_t& p : pyramids)
            freePyramid(&p);
        pyramids.clear();
        mainWorkspace::setModifiersSourceForTests({});
        styledMessageBox::setTestHook({});
        TonemapFixture::TearDown();
    }

    // A canvas without a workspace, w x h logical pixels at the given ratio,
    // rebuilt (view image and view buffers) and ready to render.
    mainImageArea* makeCanvas(int w, int h, double ratio = 1.0)
    {
        options->pixelRatio = ratio;
        canvasAlone = std::make_unique<mainImageArea>(project.get(), nullptr);
        canvasAlone->paintOverlaysOnRender = false;
        canvasAlone->resize(w, h);
        rebuild(canvasAlone.get());
        return canvasAlone.get();
    }

    static void rebuild(mainImageArea* c)
    {
        viewLock lock;
        c->rebuildView();
    }

    static bool renderNow(mainImageArea* c, bool quick, bool viewportPass = false, int layerId = 0)
    {
        viewLock lock;
        return c->render(quick, viewportPass, layerId);
    }

    // The whole workspace, shown, with its canvas at w x h logical pixels.
    mainWorkspace* makeWorkspace(int w, int h, double ratio = 1.0)
    {
        options->pixelRatio = ratio;
        workspace = std::make_unique<mainWorkspace>(nullptr, project.get());
        workspace->show();
        sizeCanvas(w, h);
        return workspace.get();
    }

    void sizeCanvas(int w, int h)
    {
        mainImageArea* c = workspace->canvas;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const QSize extra = workspace->size() - c->size();
            workspace->resize(w + extra.width(), h + extra.height());
            QCoreApplication::processEvents();
            if (c->width() == w && c->height() == h)
                break;
        }
        ASSERT_EQ(c->width(), w);
        ASSERT_EQ(c->height(), h);
        c->repaint(); // rebuilds the view for the new size
    }

    // A pyramid owned by the fixture: `levels` levels of w x h, filled at
    // level 0 by fill(x, y, channel) and reduced to the levels below.
    template <typename T>
    pyramid_t* makePyramid3(int sampleType, int w, int h, int levels, const std::function<T(int, int, int)>& fill)
    {
        pyramids.emplace_back();
        pyramid_t* p = &pyramids.back();
        initPyramid(p, false);
        EXPECT_TRUE(::makePyramid(p, w, h, levels, sampleType, 3, true));
        T* d = static_cast<T*>(p->levels[0].data);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    d[(size_t(y) * w + x) * 3 + c] = fill(x, y, c);
        buildPyramid(p, 0);
        return p;
    }

    static void showImage(mainImageArea* c, const pyramid_t* image, double scale, int scrollX = 0, int scrollY = 0)
    {
        copyPyramid(&c->shownImage, image);
        c->imageShown = image->levels[0].data != nullptr;
        c->viewCentreX = image->levels[0].width / 2;
        c->viewCentreY = image->levels[0].height / 2;
        c->scale = scale;
        c->scrollX = scrollX;
        c->scrollY = scrollY;
    }

    // BGRA bytes of the canvas's view image.
    static std::vector<uint8_t> viewBytes(const mainImageArea* c)
    {
        const QImage& img = *c->viewImage;
        std::vector<uint8_t> out(size_t(img.width()) * img.height() * 4);
        for (int y = 0; y < img.height(); ++y)
            std::memcpy(out.data() + size_t(y) * img.width() * 4, img.constScanLine(y), size_t(img.width()) * 4);
        return out;
    }

    static const uint8_t* pixelAt(const mainImageArea* c, int x, int y)
    {
        return c->viewImage->constScanLine(y) + 4 * x;
    }

    // Mouse events straight to a widget (logical positions).
    static void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::MouseButtons()
                                         : type == QEvent::MouseMove && button == Qt::NoButton
                                             ? Qt::MouseButtons()
                                             : Qt::MouseButtons(button);
        QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                      buttons, mods);
        QApplication::sendEvent(w, &e);
    }
    static void press(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        mouse(w, QEvent::MouseButtonPress, pos, b, m);
    }
    static void moveTo(QWidget* w, QPoint pos, Qt::MouseButton held = Qt::NoButton, Qt::KeyboardModifiers m = {})
    {
        mouse(w, QEvent::MouseMove, pos, held, m);
    }
    static void release(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        mouse(w, QEvent::MouseButtonRelease, pos, b, m);
    }
    static void drag(QWidget* w, QPoint from, QPoint to, Qt::MouseButton b = Qt::LeftButton,
                     Qt::KeyboardModifiers m = {})
    {
        press(w, from, b, m);
        moveTo(w, (from + to) / 2, b, m);
        moveTo(w, to, b, m);
        release(w, to, b, m);
    }

    // Processes events until done() or the time is up.
    static bool waitUntil(const std::function<bool()>& done, int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(5);
        }
        return true;
    }

    std::unique_ptr<mainWorkspace> workspace;
    std::unique_ptr<mainImageArea> canvasAlone;
    std::list<pyramid_t> pyramids;
};
