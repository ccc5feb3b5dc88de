// The application object's file-open events (files dropped on the program's
// icon): joined to the command line's photos during start-up, handed on to
// the window after it.
#include <gtest/gtest.h>

#include <QFileOpenEvent>
#include <QStringList>

#include "app/cmdline.h"
#include "app/log.h"
#include "main/myapplication.h"

// Sends the application two file-open events. The first, before start-up finishes, only joins its
// path to commandLineParams.inputPhotos and sets photosFromOpenEvents. The second, after
// startupFinished is set, leaves those alone, goes out through addFileToOpen and is logged. Global
// parameters are saved first and restored at the end.
TEST(ApplicationObject, FileOpenEventsBeforeAndAfterStartup)
{
    auto* app = qobject_cast<myApplication*>(qApp);
    ASSERT_NE(app, nullptr);
    const commandLineParams_t saved = commandLineParams;
    commandLineParams = commandLineParams_t();
    QStringList log;
    setLogCaptureForTests(&log);
    QStringList handedOn;
    const QMetaObject::Connection c = QObject::connect(
        app, &myApplication::addFileToOpen, [&handedOn](const QString& path) { handedOn << path; });

    QFileOpenEvent early(QStringLiteral("/photos/a b.jpg"));
    EXPECT_TRUE(QCoreApplication::sendEvent(app, &early));
    EXPECT_EQ(commandLineParams.inputPhotos, QStringList({"/photos/a b.jpg"}));
    EXPECT_TRUE(commandLineParams.photosFromOpenEvents);
    EXPECT_TRUE(handedOn.isEmpty());

    // From here on, paths must go out through the signal instead of into inputPhotos.
    commandLineParams.startupFinished = true;
    QFileOpenEvent late(QStringLiteral("/photos/c.jpg"));
    EXPECT_TRUE(QCoreApplication::sendEvent(app, &late));
    EXPECT_EQ(handedOn, QStringList({"/photos/c.jpg"}));
    EXPECT_EQ(commandLineParams.inputPhotos, QStringList({"/photos/a b.jpg"}));
    EXPECT_TRUE(log.contains("Image drop on icon: '/photos/c.jpg'\n"));

    // Disconnected before handedOn leaves scope, since the lambda keeps a reference to it.
    QObject::disconnect(c);
    setLogCaptureForTests(nullptr);
    commandLineParams = saved;
}
