// A user's road to manual alignment, for the developer to look at
// (BRIVALO_SCREENSHOT_DIR, else the temporary folder): three shifted JPEG
// exposures are loaded through the photo intake, the generate-HDR dialog's
// alignment "Manual" button opens the dialog, pins are dragged with the mouse
// and nudged with the keyboard, and "Apply" aligns the photos.
#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <functional>

#include "align/scene.h"
#include "align/ui/manualalignment.h"
#include "align/ui/manualalignmentview.h"
#include "common/gui_wait.h"
#include "core/photoload.h"
#include "hdr/ui/genhdr_fixture.h"
#include "widgets/stylesheet.h"

namespace {

class GenHdrManualAlignXvfb : public GenHdrFixture {};

void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void drag(QWidget* w, QPointF from, QPointF to)
{
    sendMouse(w, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 5; ++i)
        sendMouse(w, QEvent::MouseMove, from + (to - from) * (i / 5.0), Qt::NoButton, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

QPointF onScreen(manualAlignmentArea* a, QPointF image)
{
    double X, Y;
    a->imageToScreen(image.x(), image.y(), &X, &Y);
    return QPointF(X, Y);
}

// Whether a photo view was painted with its photo shown since it was last
// resized, shown or hidden: what it shows then belongs to its last layout.
class paintSeen : public QObject {
public:
    explicit paintSeen(manualAlignmentArea* view) : QObject(view), view(view) { view->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Resize || e->type() == QEvent::Show || e->type() == QEvent::Hide)
            painted = false;
        else if (e->type() == QEvent::Paint)
            painted = view->imageShown;
        return false;
    }

private:
    manualAlignmentArea* view;
};

// The dialog runs its modal loop and both photo views have been drawn since
// their last layout change: each was painted after its last resize, its
// buffers were redrawn at that paint for its size, its photo is shown and
// every pin is in sight. The pins' screen positions are then those the user
// sees, and a drag takes the pin.
bool viewsReady(manualAlignment* m, paintSeen* const seen[2])
{
    if (!m->isVisible() || QApplication::activeModalWidget() != m || m->worker)
        return false;
    manualAlignmentWorkspace* const views[2] = { m->baseView, m->photoView };
    for (int k = 0; k < 2; ++k) {
        manualAlignmentArea* a = views[k]->area;
        if (!seen[k]->painted || a->bufferStale || !a->imageShown || a->widgetSize[0] != a->width()
            || a->widgetSize[1] != a->height() || a->bufferSize[0] != int(a->width() * a->pixelRatio())
            || a->bufferSize[1] != int(a->height() * a->pixelRatio()))
            return false;
        for (const QPointF& pin : a->pins) {
            double X, Y;
            if (!a->imageToScreen(pin.x(), pin.y(), &X, &Y))
                return false;
        }
    }
    return true;
}

// Calls fn once the views are ready (polled from the dialog's own loop); when
// they are not ready within testutil::windowWaitMs the dialog is closed, so
// the test fails instead of hanging.
void whenViewsReady(manualAlignment* m, std::function<void()> fn)
{
    paintSeen* const seen[2] = { new paintSeen(m->baseView->area), new paintSeen(m->photoView->area) };
    auto* poll = new QTimer(m);
    const QDeadlineTimer deadline(testutil::windowWaitMs);
    QObject::connect(poll, &QTimer::timeout, m, [m, poll, deadline, fn, seen]() {
        const bool ready = viewsReady(m, seen);
        if (!ready && !deadline.hasExpired())
            return;
        poll->stop();
        poll->deleteLater();
        for (paintSeen* s : seen)
            s->deleteLater();
        if (ready) {
            fn();
            return;
        }
        ADD_FAILURE() << "the manual-alignment views were never drawn for their layout";
        m->reject();
    });
    poll->start(20);
}

} // namespace

TEST_F(GenHdrManualAlignXvfb, LoadOpenPinAndApply)
{
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "needs the 1920x1200 screen of xvfb-run";
    QString dir = qEnvironmentVariable("BRIVALO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath() + "/brivalo-screenshots";
    QDir().mkpath(dir);
    QFile css(":/resources/style1-qt513.css");
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(adaptStyleSheet(QString::fromLatin1(css.readAll())));

    // Three exposures of one scene, the content of each moved a little.
    const int W = 900, H = 600;
    alignScene_t scene;
    scene.seed = 11;
    scene.low = 6000;
    scene.high = 40000;
    const QPointF shifts[3] = { { 9, -6 }, { 0, 0 }, { -7, 5 } };
    const double gains[3] = { 0.5, 1.0, 1.7 };
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        QImage img(W, H, QImage::Format_RGB888);
        for (int y = 0; y < H; ++y) {
            uchar* line = img.scanLine(y);
            for (int x = 0; x < W; ++x) {
                const double v = scene.value(x - shifts[i].x(), y - shifts[i].y()) / 65535.0 * gains[i];
                const int g = std::clamp(int(255.0 * std::pow(std::min(v, 1.0), 1 / 2.2)), 0, 255);
                line[3 * x] = uchar(std::min(255, g + 12));
                line[3 * x + 1] = uchar(g);
                line[3 * x + 2] = uchar(std::max(0, g - 10));
            }
        }
        files << scratch.path() + QString("/shot%1.jpg").arg(i);
        ASSERT_TRUE(img.save(files.last(), "JPEG", 95));
    }
    ASSERT_EQ(intakePhotoFiles(project, files), 3);

    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    ASSERT_TRUE(d->alignManualButton->isVisible());
    manualAlignment* m = d->manualAlignmentDialog;
    const QString shotStart = dir + "/user_manualalign_opened.png";
    const QString shotPins = dir + "/user_manualalign_pins.png";
    bool pinsPlaced = false;
    whenViewsReady(m, [&]() {
        QGuiApplication::primaryScreen()->grabWindow(0).save(shotStart);
        manualAlignmentArea* base = m->baseView->area;
        manualAlignmentArea* photo = m->photoView->area;
        // The user drags pin 1 onto a corner of a square in both photos, then
        // moves pin 4 of the photo with the keyboard.
        drag(base, onScreen(base, base->pins[0]), onScreen(base, QPointF(150, 120)));
        drag(photo, onScreen(photo, photo->pins[0]), onScreen(photo, QPointF(159, 114)));
        const QPointF p4 = onScreen(photo, photo->pins[3]);
        sendMouse(photo, QEvent::MouseButtonPress, p4, Qt::RightButton, Qt::RightButton);
        sendMouse(photo, QEvent::MouseButtonRelease, p4, Qt::RightButton, Qt::NoButton);
        sendMouse(photo, QEvent::MouseButtonDblClick, p4, Qt::RightButton, Qt::RightButton);
        for (int i = 0; i < 3; ++i) {
            QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
            QApplication::sendEvent(photo, &right);
        }
        pinsPlaced = m->pinPairs[0]->pinsSet && photo->keyboardPin == 3;
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QGuiApplication::primaryScreen()->grabWindow(0).save(shotPins);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(photo, &enter);
        // Automatic pins for every pair, then apply.
        m->autoAllButton->click();
        QTimer* poll = new QTimer(m);
        QObject::connect(poll, &QTimer::timeout, m, [m, poll]() {
            if (m->worker)
                return;
            poll->deleteLater();
            m->applyButton->click();
        });
        poll->start(20);
    });
    answers[QString()] = styledMessageBox::Yes;
    d->alignManualButton->click();
    EXPECT_TRUE(pinsPlaced);
    EXPECT_EQ(m->result(), QDialog::Accepted);
    EXPECT_TRUE(project->aligned);
    EXPECT_LT(project->width, W);
    for (const imageInfo_t& p : project->photos)
        EXPECT_NE(p.tempFiles[2], nullptr);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/user_generatehdr_aligned.png"));
    delete d;
    window->generateHDRdialog = nullptr;
    qApp->setStyleSheet(QString());
}
