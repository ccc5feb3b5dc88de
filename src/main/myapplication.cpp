#include "main/myapplication.h"

#include <QFileOpenEvent>

#include "app/cmdline.h"
#include "app/cnumbers.h"
#include "app/log.h"

myApplication::myApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The toolkit has just set the C library's locale from the environment:
    // numbers in files and the tools' arguments and answers go back to "C",
    // while the window keeps the toolkit's locale.
    useCNumbersForData();
}

bool myApplication::event(QEvent* e)
{
    if (e->type() != QEvent::FileOpen)
        return QApplication::event(e);
    fileOpened(static_cast<QFileOpenEvent*>(e)->file());
    return true;
}

bool myApplication::fileOpened(const QString& path)
{
    if (!commandLineParams.startupFinished) {
        // Start-up opens it together with the photos of the command line.
        commandLineParams.inputPhotos.append(path);
        commandLineParams.photosFromOpenEvents = true;
        return true;
    }
    logMessage("Image drop on icon: '%s'\n", path.toLocal8Bit().constData());
    emit addFileToOpen(path);
    return false;
}
