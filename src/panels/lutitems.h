// The entries of the LUT browser strip: a thumbnail of the current picture
// through the LUT above its name; the label that holds the entry's loaded
// LUT; the worker that makes the thumbnails on a thread of its own, and the
// parsed LUTs it keeps across rebuilds.
#pragma once

#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

struct lut3DData_t;
class QLabel;
class lutItem;
class lutSelectTool;
class mainWindow;
class processingProject;

// A LUT loaded for thumbnails, shared by the item that shows it and the cache.
using lutTable_t = std::shared_ptr<const lut3DData_t>;

// Parsed LUTs by path, kept while path, file size and modification time stay
// the same; a file that fails to load is tried again next time.
class lutThumbCache {
public:
    // The LUT at the library path, parsed when not kept already; null when
    // it does not load.
    lutTable_t get(const QString& lutPath);
    // Drops every LUT whose path is not in keep.
    void retain(const QStringList& keep);
    int size();
    void clear();

private:
    struct entry_t {
        qint64 bytes = -1;
        QDateTime modified;
        lutTable_t table;
    };
    QMutex mutex;
    QHash<QString, entry_t> entries;
};

class lutThumbnailItem : public QLabel {
    Q_OBJECT
public:
    lutThumbnailItem(processingProject* project, lutItem* parent, int id, QString lutPath);

    // Loads lut once (worker thread); a LUT that failed is tried again by the
    // next run. True when it is loaded.
    bool loadLut(lutThumbCache* cache);

    lutTable_t lut;
    processingProject* project = nullptr;
    lutItem* item = nullptr;
    int id = -1;
    QString lutPath;
};

class lutItem : public QFrame {
    Q_OBJECT
public:
    // parent: the main window until the strip's layout takes the item.
    lutItem(processingProject* project, QWidget* parent, int id, QString lutPath);
    ~lutItem() override;

    // Shows a copy of image, or without one an empty placeholder of width x height.
    void setImage(const QImage* image, int width, int height);
    // Fits the thumbnail label into the item, keeping the picture's proportions.
    void updateThumbnailSize();
    // The selected look (green band) when "imageItemSelected" is set, and the fit.
    void refreshLook();

    lutThumbnailItem* thumbnail = nullptr;
    // Made by the worker; read on the GUI thread only after finishedSingle.
    QImage image;
    double uiScale = 1.0;
    QString lutPath;
    int id = -1;
    QLabel* nameLabel = nullptr;
    QImage* shownImage = nullptr;
    int shownWidth = 0;
    int shownHeight = 0;
    bool pixmapDirty = false;

signals:
    void itemSelected(int id, QString lutPath);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// One entry to make, as the browser hands it over: the worker never reads the
// browser's lists.
struct lutThumbJob_t {
    lutItem* item = nullptr;
    int id = -1;
    QString lutPath;
};

class lutThumbWorker : public QObject {
    Q_OBJECT
public:
    lutThumbWorker(processingProject* project, lutSelectTool* tool, mainWindow* window);

    // The picture the thumbnails are made from: 8-bit RGB rows, packed; empty
    // when the project holds no preview (then nothing is made).
    QByteArray source;
    int width = 0;
    int height = 0;
    QVector<lutThumbJob_t> jobs;
    lutThumbCache* cache = nullptr;
    int threads = 1;

    processingProject* project = nullptr;
    lutSelectTool* tool = nullptr;
    mainWindow* window = nullptr;

    // Ends the run after the current entry (also ended by stopWorkersRequested).
    void requestStop();
    bool stopRequested() const;

    // Tests: called on the worker's thread after each entry.
    static void setEntryHookForTests(std::function<void(int id)> hook);

signals:
    void finished();
    void finishedSingle(lutItem* item);

public slots:
    void generateThumbs();

private:
    std::atomic<bool> stop{false};
};

// Held by a whole thumbnail run, so two runs never overlap.
QMutex& lutThumbMutex();
