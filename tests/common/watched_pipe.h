// A named pipe that tells whether anyone opened it for reading. A reader
// blocked in open() is let through at once (it reads an empty file), so code
// that wrongly opens the pipe fails its test instead of hanging it.
#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testutil {

class watchedPipe {
public:
    explicit watchedPipe(const QString& path) : path_(path), name_(QFile::encodeName(path))
    {
        made_ = ::mkfifo(name_.constData(), 0600) == 0;
        if (made_)
            watcher_ = std::thread([this]() { watch(); });
    }
    ~watchedPipe()
    {
        stop_.store(true);
        if (watcher_.joinable())
            watcher_.join();
        if (made_)
            ::unlink(name_.constData());
    }
    watchedPipe(const watchedPipe&) = delete;
    watchedPipe& operator=(const watchedPipe&) = delete;

    bool made() const { return made_; }
    const QString& path() const { return path_; }
    // Times a reader was found holding the pipe open (or waiting to).
    int readersSeen() const { return seen_.load(); }

private:
    void watch()
    {
        while (!stop_.load()) {
            // Opening the writing end without blocking succeeds only while a
            // reader has the pipe open; closing it gives that reader its end.
            const int fd = ::open(name_.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                seen_.fetch_add(1);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    QString path_;
    QByteArray name_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
    std::thread watcher_;
};

} // namespace testutil
