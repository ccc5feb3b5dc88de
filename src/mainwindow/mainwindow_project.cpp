// The project's life and the workflow tabs: a new or closed project and the
// switch between the three steps. So far a new project empties the
// processing project and the status bar; the tab slots record their calls.
#include "mainwindow/mainwindow.h"

#include <QLabel>

#include "core/project.h"
#include "hdr/ui/evselection.h"
#include "widgets/imageitem.h"
#include "mainwindow/statusmessages.h"

void mainWindow::newProject(bool justClose, bool inConstructor)
{
    callForTests(QStringLiteral("newProject(%1,%2)").arg(int(justClose)).arg(int(inConstructor)));
    // The strip's items go with their photos.
    QList<int> ids;
    for (imageItem* item : stripItems)
        ids.append(item->photoId);
    for (int id : ids)
        removeImageItem(id);
    if (project && !project->photos.isEmpty())
        project->cleanupProject();
    resetLayersForNewProject();
    if (project)
        updateImageList(true);
    includedCount = 0;
    evSelection->setSelection(0, false, false, true);
    statusMessages.clear();
    messageList->clear();
    messageList->hide();
    statusMessageItem->clear();
    photoCountLabel->setText(QStringLiteral("0"));
    imageSizeLabel->setText(QStringLiteral("0x0"));
    panoramaIndicator->hide();
    setControlsEnabled(true);
}

void mainWindow::closeProject()
{
    callForTests(QStringLiteral("closeProject"));
}

void mainWindow::rightTabChanged(int n)
{
    callForTests(QStringLiteral("rightTabChanged(%1)").arg(n));
    setControlsEnabled(controlsEnabled);
}

void mainWindow::leftTabChanged(int n)
{
    callForTests(QStringLiteral("leftTabChanged(%1)").arg(n));
}
