// What the generate-HDR dialog and its run need of the window that opens it.
// The main window implements it; a dialog without a host logs batch lines and
// refreshes nothing.
#pragma once

#include <QString>

class QWidget;

class generateHDRhost {
public:
    virtual ~generateHDRhost() = default;

    // The widget boxes about the window's photos belong to.
    virtual QWidget* hostWidget() = 0;
    // A batch line of the given level (1 information, 3 warning, 4 error);
    // false when no batch log is open.
    virtual bool addToBatchLog(int level, const QString& text) = 0;
    // The photo selected in the strip (a list index, not bounded).
    virtual int selectedPhotoIndex() = 0;
    // A pre-stage changed the photos: strip, view and image information follow.
    virtual void photosChanged() = 0;
    // The HDR image is gone: thumbnails, strip, view and image information follow.
    virtual void hdrInvalidated() = 0;
    // The HDR result was also written to this file.
    virtual void hdrFileWritten(const QString& path) = 0;
};
