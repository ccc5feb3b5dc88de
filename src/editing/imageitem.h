// One entry of the photo strip (mode 0) or of the ghost-removal list
// (mode 1). So far it shows the photo's file name, or "HDR" for the result.
#pragma once

#include <QFrame>

class QLabel;
struct imageInfo_t;

class imageItem : public QFrame {
    Q_OBJECT
public:
    imageItem(int mode, imageInfo_t* photo, int selectionBarRight);

    int mode = 0;
    int id = -1;
    imageInfo_t* photo = nullptr;
    QLabel* caption = nullptr;

signals:
    void itemSelected(int id);
    void hdrParamsChangedClicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
