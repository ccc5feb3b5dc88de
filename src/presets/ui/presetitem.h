// One preset of the library in the "Presets" tab: its settings, name and
// identifier. So far the item shows its name over an empty thumbnail area;
// a left click selects it.
#pragma once

#include <QFrame>
#include <QImage>
#include <QString>

#include "core/tonemap/tmsettings.h"

class QLabel;

class presetItem : public QFrame {
    Q_OBJECT
public:
    presetItem(QWidget* parent, int id, bool readOnly, QString path, QString name, bool selectionBandOnRight);

    // Shows a copy of image; without one a placeholder of the given size.
    void setThumbnail(QImage* image, int width, int height);
    // Renames the item (path, caption) without touching files.
    void setName(QString name);

    bool hasThumbnail = false;
    tmSettings_t settings;
    QImage renderedImage;
    QString group;
    int id = 0;
    bool selectionBandOnRight = true;
    bool readOnly = false;
    bool isDefault = false;
    QString path;
    QLabel* caption = nullptr;
    QLabel* thumbnailLabel = nullptr;

signals:
    void itemSelected(int id);
    void itemStateChanged(int id, int state);
    void removeItem(int id);
    void itemRenamed(int id, QString name);
    void itemReplaced(int id);
    void defaultRegenerateNeeded(int id);

public slots:
    void enterRenameMode();
    void itemSelectedSlot();
    void itemStateChangedSlot(int state);
    void renameItem();
    void replaceItem();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

