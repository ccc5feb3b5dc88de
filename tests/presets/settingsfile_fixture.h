// A private folder for settings files and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include "app/log.h"

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setLogCaptureForTests(&log);
    }
    void TearDown() override { setLogCaptureForTests(nullptr); }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    QTemporaryDir dir;
    QStringList log;
};
