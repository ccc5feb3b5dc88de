// The worker that writes every photo of a project, as it stands after
// alignment, lens correction and cropping, as an ordinary image file. The
// window fills the fields, runs doSavePreprocessed on a thread of its own and
// reads `success`, `files` and `failures` after `finished`; each written
// file waits under a name of its own (`temporaries`) until the window has
// tagged it and gives it its name with placeFile.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class exiftoolDaemon;
class processingProject;
class mainWindow;

class savePreprocessedWorker : public QObject {
    Q_OBJECT
public:
    bool success = false;
    QString folder;
    QString prefix;
    QString suffix;
    int format = 0;
    int jpegQuality = 0;
    int jpeg2000Quality = 0;
    int tiffCompression = 0;
    int tiffBitDepth = 0;
    int jpeg2000BitDepth = 0;
    // One name per photo in the project's order, written or not.
    QStringList files;
    int dpi = 0;
    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    // A photo that could not be written or could keep no name.
    struct failure_t {
        int photo = -1;
        QString file;
        // Why, when the system said.
        QString reason;
    };
    // Every such photo in the project's order; empty when all were saved.
    QVector<failure_t> failures;
    // One per photo: the written file under a name of its own, held in the
    // folder its name was made for; empty when not written or once placed.
    QStringList temporaries;

    // Removes the written files never placed.
    ~savePreprocessedWorker() override;

    // Gives photo i's written file the name files[i], or the next free one
    // of its kind when that is taken by then (files[i] becomes it), through
    // the folder it was made in. false when no name can be kept: the file is
    // removed, `success` cleared and `failures` names it in its place.
    bool placeFile(int i);

    // Tests: asked before photo `index` is written to `target`; false fails
    // that write.
    static void setWriteHookForTests(std::function<bool(int index, const QString& target)> hook);

public slots:
    void doSavePreprocessed();

signals:
    void finished();
};

// The user's prefix or suffix as it may enter a file name: at most 32
// characters, with "/", "\" and control characters turned into "_".
QString preprocessedAffix(const QString& text);

// ".jpg", ".tif", ".png" or ".jp2" for the output formats 0, 1, 2 and 3.
QString preprocessedExtension(int format);

// Copies source's metadata into file, a written aligned photo under a name
// of its own, and embeds profile when it is not empty; the tool reaches the
// file through the folder it was made in.
bool tagPreprocessedFile(exiftoolDaemon* tool, const QString& file, const QString& source, int dpi,
                         const QString& profile);

// folder + "/" + prefix + the base name of photoPath (its file name without
// the last suffix) + suffix + counter + extension, where the counter is empty,
// then "_1", "_2", ... while that name exists (the temporary files of the
// writers are hidden names of their own and never take a name here).
QString preprocessedFileName(const QString& folder, const QString& prefix, const QString& photoPath,
                             const QString& suffix, int format);
