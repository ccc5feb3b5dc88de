// The "3d LUT" panel of the "Tone mapping" tab: the opacity of the current
// layer's LUT and a frame naming the LUT, with buttons that open the browser
// and clear the LUT. A chosen LUT is loaded into the layer's record; a
// missing sample is first restored from the program's resources.
#pragma once

#include <QFrame>
#include <QString>

#include "panels/toolbox.h"

class QLabel;
class QPushButton;
class lutSelectTool;
class mainWindow;
class processingProject;
class slider;

class selectedLut : public QFrame {
    Q_OBJECT
public:
    explicit selectedLut(lutSelectTool* tool);

    lutSelectTool* tool = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* clearButton = nullptr;
    QLabel* nameLabel = nullptr;
    // The LUT's file name without folder and suffix (output file names).
    QString baseName;

signals:
    void lutChanged();

public slots:
    void setSelectedLut(QString name, QString title);
};

class lutGroup : public toolBox {
    Q_OBJECT
public:
    lutGroup(mainWindow* window, processingProject* project, QString title, lutSelectTool* tool);

    void connectControls(bool connect);
    // Reports a LUT file that failed to load: a box, or a batch-log line
    // while a batch runs.
    void showLutLoadError(QString path);

    QLabel* opacityLabel = nullptr;
    slider* opacitySlider = nullptr;
    selectedLut* lutFrame = nullptr;
    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    lutSelectTool* tool = nullptr;

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();

public slots:
    void update(bool init, bool allowTryAgain);
    void update(bool init);
    void update();
    void storeHistory(bool def);
    void storeHistory();
    void lutSelected(int id, QString shortPath, bool noEmit);
    void lutSelected(int id, QString shortPath);

private:
    void apply(QObject* control, bool init, bool allowTryAgain);
    // Enables the clear buttons and the opacity exactly while a LUT is chosen.
    void setLutControlsEnabled(bool enabled);
};
