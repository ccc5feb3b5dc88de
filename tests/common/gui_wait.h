// Waiting in GUI tests without timing: event processing until a condition
// holds, and acting on the modal widget a call is about to exec.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace testutil {

// The limit for a window to be mapped, exposed or activated: a busy X server
// can take many seconds for it.
constexpr int windowWaitMs = 60000;

// Processes events until done() or the time is up; true when done.
inline bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs fn on the modal widget that the next event-loop turns show (the box or
// dialog a call is about to exec); waits up to limitMs for it.
inline void whenModal(std::function<void(QWidget*)> fn, int limitMs = windowWaitMs)
{
    auto deadline = std::make_shared<QDeadlineTimer>(limitMs);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [fn, deadline, poll]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            fn(modal);
            *poll = nullptr;
            return;
        }
        if (deadline->hasExpired()) {
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(10, [poll]() {
            if (*poll)
                (*poll)();
        });
    };
    QTimer::singleShot(0, [poll]() { (*poll)(); });
}

} // namespace testutil
