// The window with a result to save: a filtered 64 x 48 image (written as it
// stands) of one photo, photo.jpg in the test's folder (the file is not
// made), the file dialog off when a project starts.
#pragma once

#include "mainwindow/window_fixture.h"

#include <QDir>
#include <QTemporaryDir>

#include "core/project.h"
#include "workflow/saveresultworker.h"

class ResultWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        options->savingResultTransferExif = transferExif;
        options->newProjectShowFileOpen = false;
        makeWindow();
        processingProject* p = window->project;
        p->width = 64;
        p->height = 48;
        ASSERT_TRUE(allocPyramid(&p->image16, 64, 48, 1, pyramidTypeU16, 3));
        auto* px = static_cast<uint16_t*>(p->image16.levels[0].data);
        for (int i = 0; i < 64 * 48 * 3; ++i)
            px[i] = uint16_t(i * 31);
        p->postProcessingActive = true;
        p->tmBuffersReady = true;
        imageInfo_t photo;
        photo.path = dir.path() + "/photo.jpg";
        photo.inUse = true;
        p->photos.append(photo);
    }
    void TearDown() override
    {
        saveResultWorker::setWriteHookForTests({});
        MainWindowTest::TearDown();
    }

    bool waitForSave(int ms = 20000)
    {
        return waitFor([this]() { return window->resultSaveWorker == nullptr; }, ms);
    }

    // Temporary files left in folder: hidden names (the writers' own) and
    // names ending in "~".
    static QStringList leftovers(const QString& folder)
    {
        QStringList found;
        for (const QString& f : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot))
            if (f.startsWith('.') || f.endsWith('~'))
                found.append(f);
        return found;
    }

    // The photos' metadata go to the result (set before SetUp).
    bool transferExif = false;
    QTemporaryDir dir;
};
