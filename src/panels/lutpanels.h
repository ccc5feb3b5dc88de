// The 3D LUT browser strip of the central column and the "3d LUT" panel of
// the "Tone mapping" tab. So far the strip is an empty hidden frame and the
// panel shows its title.
#pragma once

#include <QString>
#include <QWidget>

#include "panels/toolbox.h"

class mainWindow;
class processingProject;
class slider;

class lutSelectTool : public QWidget {
    Q_OBJECT
public:
    lutSelectTool(processingProject* project, mainWindow* window);

    // Stops the thumbnail work and deletes every item of the strip.
    void removeAllItems();

    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    // The user opened the strip from the LUT panel.
    bool opened = false;
    // The LUT marked as chosen (-1 none).
    int selectedId = -1;
    QString selectedPath;

public slots:
    // Marks a LUT as chosen (-2: find it by its path); true when id > -2.
    bool selectLut(int id, QString filePath, bool key = false);

signals:
    void mouseHover(bool over);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class lutGroup : public toolBox {
    Q_OBJECT
public:
    lutGroup(mainWindow* window, processingProject* project, QString title, lutSelectTool* tool);
    mainWindow* window = nullptr;
    processingProject* project = nullptr;
    lutSelectTool* tool = nullptr;
    slider* opacitySlider = nullptr;

public slots:
    // The opacity into the current layer's record; the LUT is loaded when it
    // changed or on init. Writes nothing while a preview render runs.
    void update(bool init = false, bool allowTryAgain = true);

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();
};
