// A fresh HOME for one test that another user may search (a child run as
// that user reaches its settings); the old HOME comes back at its end.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace testutil {

class searchableHome {
public:
    explicit searchableHome(const QString& namePattern)
        : dir(QDir::tempPath() + "/" + namePattern), saved(qgetenv("HOME"))
    {
        valid = dir.isValid() && ::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0;
        if (valid)
            qputenv("HOME", QFile::encodeName(dir.path()));
    }
    ~searchableHome() { qputenv("HOME", saved); }
    searchableHome(const searchableHome&) = delete;
    searchableHome& operator=(const searchableHome&) = delete;

    bool isValid() const { return valid; }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
    QByteArray saved;
    bool valid = false;
};

} // namespace testutil
