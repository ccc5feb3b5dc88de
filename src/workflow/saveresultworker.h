// The worker that writes a tone-mapped result: full-size tone mapping,
// conversion to the output colour space, the user's logo, and the image file
// written complete into a temporary file of its own beside the target
// (`temporaryName`). The window fills the fields, runs doSaveResult on a
// thread of its own, reads `success` after `finished` and puts the file in
// place with replaceWithTemporary.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class processingProject;
class mainWindow;

class saveResultWorker : public QObject {
    Q_OBJECT
public:
    bool success = false;
    bool appClose = false;
    QString fileName;
    int format = -1;
    bool userLogo = false;
    int logoLocation = 8;
    int jpegQuality = 100;
    int jpeg2000Quality = 100;
    int tiffCompression = 0;
    int tiffBitDepth = 1;
    int jpeg2000BitDepth = 1;
    int convertTo = 0;
    bool transferExif = false;
    bool keepGeolocation = false;
    bool keepMakerNotes = false;
    bool externalEditor = false;
    int dpi = 300;
    bool resize = false;
    int newWidth = 0;
    int newHeight = 0;
    QString description;
    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    // The thread index of getThreadCount (1 while a batch runs).
    int threadIndex = 0;
    // Set by doSaveResult on success: the complete file, a hidden name of its
    // own in the target's folder, so saves of one name at once never meet.
    QString temporaryName;
    // Set by doSaveResult on failure when the system said why (no space,
    // file too large, ...): the text of that errno.
    QString failureReason;

    // Tests: asked before the temporary file is written; false fails the write.
    static void setWriteHookForTests(std::function<bool(const QString& temporaryPath)> hook);

public slots:
    void doSaveResult();

signals:
    void finished();
};

// A 16-bit sample as 8 bits: v / 257, the fraction dropped.
inline uint8_t to8bit(uint16_t v)
{
    return uint8_t(v * 0.0038910505836575876);
}

// The encoded bytes of a JPEG or PNG result (format 0 or 2) from 16-bit RGB
// rows; empty when encoding failed. progress gets W / 2 per row.
QByteArray encodeResultImage(const uint16_t* rgb, int width, int height, int format, int quality, int dpi,
                             bool resize, int newWidth, int newHeight, int threads);

// Puts the complete temporary file (synced, with the mode of an existing
// target) in place of target with one rename (of the file a symbolic link
// names); on failure the temporary file is removed, the target stays as it
// was and saveFailureReason() tells why when the system said.
bool replaceWithTemporary(const QString& temporary, const QString& target);
// Tests: the rename used by replaceWithTemporary (empty: rename(2)).
void setReplaceRenameForTests(std::function<bool(const QString& from, const QString& to)> rename);
