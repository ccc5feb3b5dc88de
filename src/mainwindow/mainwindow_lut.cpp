// The 3D LUT library's side of the window: what the LUT browser, its
// thumbnail worker and the "3d LUT" panel reach of it.
#include "mainwindow/mainwindow.h"

#include <QComboBox>

#include "app/globals.h"
#include "app/settings.h"
#include "panels/lutpanels.h"

void mainWindow::linkLutLibrary()
{
    lutWindowLink_t link;
    link.widget = this;
    link.worker = &lutWorker;
    link.thread = &lutWorkerThread;
    // The thumbnails are made from the pre-LUT copy of a render of all layers.
    link.renderAll = [this]() { doToneMapping(nullptr, true, false, true); };
    link.regeneratePresetThumb = [this](int id) { regeneratePresetThumb(id); };
    link.batchLog = [this](int level, const QString& text) { addToBatchLog(level, text); };
    link.chooseFiles = [this](const pathEdit::dialogRequest_t& request) { return askFiles(request); };
    lutBrowser->setWindowLink(link);
}

void mainWindow::storeLutSearches()
{
    if (!globalOptions || !lutBrowser)
        return;
    QStringList searches;
    for (int i = 0; i < lutBrowser->filterCombo->count(); ++i)
        searches << lutBrowser->filterCombo->itemText(i);
    globalOptions->misc.lutSearches = searches;
}
