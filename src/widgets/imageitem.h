// One entry of a photo list: the main window's photo strip (mode 0: thumbnail,
// include box, exposure data and EV editor, or the HDR result) and the
// ghost-removal dialog's list (mode 1: eraser, automatic target or a photo
// with its colour swatch).
#pragma once

#include <QFrame>
#include <QLabel>

struct imageInfo_t;
class QAction;
class QCheckBox;
class clickableLabel2;
class colorSample;
class slider;

// The thumbnail of an entry; knows the photo it shows.
class thumbnailItem : public QLabel {
    Q_OBJECT
public:
    explicit thumbnailItem(int photoId, QWidget* parent = nullptr);
    int photoId = 0;
};

class imageItem : public QFrame {
    Q_OBJECT
public:
    // mode 0 the photo strip, 1 the ghost-removal list; selectionBarRight puts
    // the selection bar at the right edge. Built without a parent.
    imageItem(int mode, imageInfo_t* photo, int selectionBarRight);
    ~imageItem() override;

    // Stores the record and redraws the thumbnail, crossed out when the
    // include box is unchecked.
    void updateThumbnail(imageInfo_t* photo);
    // Restyles the entry after its "imageItemSelected" property changed.
    void refreshSelection() { resizeEvent(nullptr); }

    slider* evSlider = nullptr;
    QAction* selectAction = nullptr;
    colorSample* colorSwatch = nullptr;
    int photoId = 0;
    int itemMode = 0;
    int selectionBarRight = 0;
    thumbnailItem* thumbnailLabel = nullptr;
    QCheckBox* includeBox = nullptr;
    clickableLabel2* titleLabel = nullptr;
    imageInfo_t* photo = nullptr;

signals:
    void itemSelected(int id);
    void itemStateChanged(int id, int state);
    void hdrParamsChangedClicked();

public slots:
    void itemStateChangedSlot(int state);
    void beforeTriggered();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
