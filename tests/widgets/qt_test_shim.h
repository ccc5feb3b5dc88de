// Small stand-ins for Qt Test's spy, input and wait helpers (the test
// executables link GoogleTest and the widgets, not the Qt Test library).
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QList>
#include <QMouseEvent>
#include <QObject>
#include <QThread>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <type_traits>

namespace qtest {

inline void qWait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

template <typename Pred>
bool qWaitFor(Pred pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Processes events until w's window is exposed; a busy X server can take
// many seconds for it.
inline bool qWaitForWindowExposed(QWidget* w, int ms = 60000)
{
    return qWaitFor(
        [w]() {
            const QWindow* h = w->window()->windowHandle();
            return h && h->isExposed();
        },
        ms);
}

// A few turns of the event loop for what the last calls posted (layouts,
// updates); no waiting.
inline void drainEvents()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

inline QPoint centreOr(QWidget* w, QPoint p) { return p.isNull() ? w->rect().center() : p; }

inline void mouseEvent(QEvent::Type type, QWidget* w, Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint p)
{
    p = centreOr(w, p);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), b, held, m);
    QApplication::sendEvent(w, &e);
}

inline void mousePress(QWidget* w, Qt::MouseButton b, Qt::KeyboardModifiers m = Qt::NoModifier, QPoint p = QPoint())
{
    mouseEvent(QEvent::MouseButtonPress, w, b, m, p);
}
inline void mouseRelease(QWidget* w, Qt::MouseButton b, Qt::KeyboardModifiers m = Qt::NoModifier, QPoint p = QPoint())
{
    mouseEvent(QEvent::MouseButtonRelease, w, b, m, p);
}
inline void mouseClick(QWidget* w, Qt::MouseButton b, Qt::KeyboardModifiers m = Qt::NoModifier, QPoint p = QPoint())
{
    mousePress(w, b, m, p);
    mouseRelease(w, b, m, p);
}
inline void mouseDClick(QWidget* w, Qt::MouseButton b, Qt::KeyboardModifiers m = Qt::NoModifier, QPoint p = QPoint())
{
    mousePress(w, b, m, p);
    mouseRelease(w, b, m, p);
    mouseEvent(QEvent::MouseButtonDblClick, w, b, m, p);
    mouseRelease(w, b, m, p);
}

inline void keyClick(QWidget* w, Qt::Key key, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, m);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, m);
    QApplication::sendEvent(w, &release);
}

} // namespace qtest

// Records each emission of one signal with its arguments.
class signalSpy {
public:
    template <class Obj, class Cls, class Ret, class... Args>
    signalSpy(Obj* sender, Ret (Cls::*signal)(Args...))
    {
        QObject::connect(sender, signal, &context, [this](Args... args) {
            calls.append(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...});
        });
    }
    int count() const { return calls.size(); }
    const QVariantList& at(int i) const { return calls.at(i); }
    const QVariantList& last() const { return calls.last(); }
    bool wait(int ms)
    {
        const int before = calls.size();
        return qtest::qWaitFor([&]() { return calls.size() > before; }, ms);
    }

private:
    QObject context;
    QList<QVariantList> calls;
};
