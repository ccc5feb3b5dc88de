// The LUT browser: a strip under the main view with one entry per LUT of the
// library, each a thumbnail of the current picture through that LUT. It
// filters by subfolder and search text (with recent searches), steps with
// the keys, folds to a one-line bar and reports the chosen LUT.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "panels/lutitems.h"
#include "panels/lutlibrary.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QThread;
class foldButton;
class mainWindow;
class myScrollArea;
class processingProject;

class lutSelectTool : public QWidget {
    Q_OBJECT
public:
    lutSelectTool(processingProject* project, mainWindow* window);
    ~lutSelectTool() override;

    // The window's side (worker slots, renders, dialogs); set once.
    void setWindowLink(const lutWindowLink_t& link);
    const lutWindowLink_t& windowLink() const { return link; }

    // Rereads the library and the subfolder list.
    void scanLutFolder();
    // Stops the thumbnail worker, waits until it has ended and deletes every item.
    void removeAllItems();

    // The running worker and its thread, as the window holds them.
    lutThumbWorker* runningWorker() const;
    QThread* runningThread() const;

    // Entry 0 is the no-LUT item (id -1); then the listed files in order.
    QList<lutItem*> items;
    QStringList lutFiles;
    QComboBox* subfolderCombo = nullptr;
    QComboBox* filterCombo = nullptr;
    QLabel* lutLabel = nullptr;
    double uiScale = 1.0;
    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    myScrollArea* scrollArea = nullptr;
    QWidget* stripWidget = nullptr;
    QHBoxLayout* itemsLayout = nullptr;
    bool opened = false;
    QPushButton* importButton = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* clearFilterButton = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* hideButton = nullptr;
    lutItem* selectedItem = nullptr;
    foldButton* fold = nullptr;
    QWidget* body = nullptr;
    QWidget* foldedBar = nullptr;
    QPushButton* foldedClearButton = nullptr;
    QPushButton* foldedHideButton = nullptr;
    // Parsed LUTs kept across rebuilds.
    lutThumbCache cache;
    // The LUT items are in the strip (the plain picture arrived).
    bool itemsPlaced = false;

signals:
    void itemChanged(int id, QString filePath);
    void mouseHover(bool over);

public slots:
    void refresh(bool setSubfolder);
    void refresh();
    void makeItems();
    bool selectLut(int id, QString filePath, bool key);
    bool selectLut(int id, QString filePath);
    void selectNext();
    void selectPrevious();
    void selectLetter(QChar ch);
    void toggleOpenLutSelector();
    void clearLut();
    void clearFilter();
    void toggleFold();
    void doSearch();
    void subfolderSelected(int index);
    void addLastSearch();
    void import();
    void clearThumbs();
    void itemDone(lutItem* item);
    void allItemsDone();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The placeholder size: 148 x 111 without photos, else the project's
    // thumbnail level.
    QSize placeholderSize() const;
    // The pre-LUT copy of the last preview (smallest preview level); false
    // when the project holds none.
    bool previewSource(QByteArray* data, int* w, int* h) const;
    // Puts the LUT items into the strip in list order (once per build).
    void placeItems(const QImage* plain);
    // Waits for a running worker; request asks it to stop first.
    void waitForThumbWorker(bool requestStop);
    void setWorkerSlots(lutThumbWorker* worker, QThread* thread);

    lutWindowLink_t link;
    // Worker slots of a browser without a window.
    lutThumbWorker* ownWorker = nullptr;
    QThread* ownThread = nullptr;
    // The running worker and thread this browser started (mirrors the slots).
    lutThumbWorker* activeWorker = nullptr;
    QPointer<QThread> thread;
    bool rebuilding = false;
};
