// One row of the History tab: a star marker and the rich-text label, with a
// copy of one layer's settings record and the number of the mask undo file
// that holds that layer's mask at this point, and whether that file holds it.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "core/tonemap/tmsettings.h"

class QPixmap;

class favouriteMarker : public QLabel {
    Q_OBJECT
public:
    explicit favouriteMarker(QWidget* parent = nullptr);
    ~favouriteMarker() override;
    void setFavourite(bool on);

    QPixmap* starPixmap = nullptr;
    bool favourite = false;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class historyItem : public QWidget {
    Q_OBJECT
public:
    historyItem(QString txt, int layer, bool startingPoint);
    // -1 above the current row, 0 the current row, 1 below it.
    void setRowState(int state);
    QString labelText() const;

    QLabel* label = nullptr;
    favouriteMarker* marker = nullptr;
    tmSettings_t settings;
    int maskUndoIndex = 0;
    // False when the row's mask undo file could not be written: undo to the
    // row cannot give its mask back.
    bool maskUndoSaved = true;
    // A merge cleared the masks and took this start row's file with them:
    // the row stands for the empty mask.
    bool maskDroppedByMerge = false;
    int rowState = 0;
    int layer = 0;
    bool startingPoint = false;
};
