// A private home (settings, user folder, XDG folders) for one run of the
// real program as a child process.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include "common/test_util.h"

// A private home for one run of the real program.
struct programHome_t {
    QTemporaryDir dir{QDir::tempPath() + "/brivalo-start-XXXXXX"};
    QString path() const { return dir.path(); }
    QString userFolder() const { return dir.path() + "/userdata"; }
    QString settingsFile() const { return dir.path() + "/.local/share/Brivalo/settings.cfg"; }

    programHome_t()
    {
        QDir().mkpath(userFolder());
        QDir().mkpath(path() + "/.runtime");
        QFile::setPermissions(path() + "/.runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The program's hooks that close the window of an interactive run, each
    // at a state: byItself arms none (an automatic run ends by itself).
    enum class close_t { byItself, atFirstView, onQuitFile };

    // Made by a test with onQuitFile once it has seen what it waits for.
    QString quitFile() const { return dir.path() + "/quit"; }

    QProcessEnvironment environment(bool offscreen, close_t close = close_t::byItself) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString h = path();
        env.insert("HOME", h);
        env.insert("XDG_CONFIG_HOME", h + "/.config");
        env.insert("XDG_DATA_HOME", h + "/.local/share");
        env.insert("XDG_CACHE_HOME", h + "/.cache");
        env.insert("XDG_STATE_HOME", h + "/.local/state");
        env.insert("XDG_RUNTIME_DIR", h + "/.runtime");
        if (offscreen)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        else
            env.remove("QT_QPA_PLATFORM");
        env.remove("BRIVALO_QUIT_AT_FIRST_VIEW");
        env.remove("BRIVALO_QUIT_WHEN_FILE");
        if (close == close_t::atFirstView)
            env.insert("BRIVALO_QUIT_AT_FIRST_VIEW", "1");
        else if (close == close_t::onQuitFile)
            env.insert("BRIVALO_QUIT_WHEN_FILE", quitFile());
        return env;
    }

    void writeSettings(const QByteArray& extra) const
    {
        const QByteArray settings = "[Installer]\nUserFolder=" + userFolder().toUtf8() + "\n" + extra;
        testutil::writeFile(settingsFile(), settings);
    }

    QVariant value(const QString& key) const
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        return s.value(key);
    }
};

