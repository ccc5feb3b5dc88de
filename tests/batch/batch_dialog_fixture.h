// A batch dialog without a window, with preset files and photo stand-ins in
// a temporary folder; message boxes are recorded and answered by `answer`.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

#include "app/paths.h"
#include "batch/batch.h"
#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "common/options_fixture.h"
#include "widgets/styledmessagebox.h"

// Creates the parent folders first, so nested preset paths exist before the write, and writes one
// byte so the file is not empty. ASSERT_TRUE returns only from touch itself, so SetUp carries on
// after a failed open while the test is already marked failed.
inline void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

class batchDialogFixture : public globalOptionsTest {
protected:
    void SetUp() override
    {
        globalOptionsTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Points the user folder and the built-in preset folder into the temporary folder, where
        // the loop below creates the preset files and the settings file.
        options->userFolder = dir.path() + "/user";
        options->batch.generateThumbnails = false;
        setBuiltInPresetsFolderForTests(dir.path() + "/builtin");
        for (const char* p : {"/builtin/default.bvsx", "/builtin/Soft.bvsx", "/builtin/DEFAULT2.bvsx",
                              "/user/presets/G/N.bvsx", "/user/presets/G/Default.bvsx", "/user/presets/___LAST.bvsx",
                              "/settings.bvsx"})
            touch(dir.path() + p);
        QDir().mkpath(dir.path() + "/photos");
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::gray);
        for (const char* name : {"a", "b", "c", "d", "e"})
            ASSERT_TRUE(img.save(photo(name), "JPG"));
        // Each message box is answered without being shown: its text is appended to boxes and the
        // current value of answer is returned, so a test sets answer before the call that asks.
        styledMessageBox::setTestHook([this](styledMessageBox& box) {
            boxes << box.text();
            return answer;
        });
        // The dialog is built only after the hook is set, so any box it shows while it fills its
        // preset lists is recorded as well.
        dialog = std::make_unique<batch>(nullptr, nullptr);
        dialog->fillPresetLists();
    }
    void TearDown() override
    {
        // The dialog is destroyed while the hooks are still set, and only then are they cleared,
        // so the next test starts without them.
        dialog.reset();
        batch::setFileChooserForTests({});
        styledMessageBox::setTestHook({});
        setBuiltInPresetsFolderForTests("");
        globalOptionsTest::TearDown();
    }
    QString photo(const char* name) const { return dir.path() + "/photos/" + name + ".jpg"; }
    // Two photos, a and b, are used when a test gives no files.
    batchTaskItem* addTask(const QString& name, batchTaskItemSettings_t s)
    {
        return addTask(name, s, {photo("a"), photo("b")});
    }
    batchTaskItem* addTask(const QString& name, batchTaskItemSettings_t s, const QStringList& files)
    {
        // Returns the newest task item; this relies on the call having appended one to taskItems.
        dialog->addTasksFinishedSingleLoaded(files, name, s, QString(), QString());
        return dialog->taskItems.last();
    }
    // usePreset 1 with a preset name is the single-preset form of the settings.
    static batchTaskItemSettings_t presetTask(const QString& preset)
    {
        batchTaskItemSettings_t s;
        s.usePreset = 1;
        s.presetName = preset;
        return s;
    }

    QTemporaryDir dir;
    std::unique_ptr<batch> dialog;
    QStringList boxes;
    // Ok unless a test changes it, for example to No or Yes to answer a confirmation.
    int answer = styledMessageBox::Ok;
};

