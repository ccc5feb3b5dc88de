// One entry of the layers panel's list: the mask thumbnail, the name (edited
// in place for layers), and for layers 1..9 the enable box, an opacity bar
// with a hover control, a fading thumbnail and a context menu. The item
// changes the layer model only when it imports a PNG file into its mask;
// everything else leaves it as a signal carrying the slot number.
#pragma once

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QString>

#include <functional>

#include "widgets/pathedit.h"

class QCheckBox;
class QGraphicsOpacityEffect;
class QLineEdit;
class QMenu;
class QPropertyAnimation;
class clickableLabel;
class layerItem;
class processingProject;
class slider;

class layerThumbnailItem : public QLabel {
    Q_OBJECT
public:
    layerThumbnailItem(layerItem* item, int id);
    layerItem* item = nullptr;
    int id = 0;
};

class layerItem : public QFrame {
    Q_OBJECT
public:
    layerItem(QWidget* parent, processingProject* project, int id, QString name, bool bottomBar);
    ~layerItem() override;

    // The file dialog of import and export (the window's chooser).
    static void setFileChooser(std::function<QString(const pathEdit::dialogRequest_t&)> chooser);

    void setThumbnail(const QImage& image);
    void setThumbnailSize(int width, int height);
    void setName(const QString& name);
    QString name() const;
    double opacity() const;
    void setOpacity(double value);
    // Rebuilds the selected look from the "imageItemSelected" property.
    void updateSelectedLook();
    void layoutParts();
    // The image shown in the opacity bar.
    QImage opacityBarImage() const;

    int id = 0;
    bool bottomBar = true;
    processingProject* project = nullptr;
    double s = 1.0;
    layerThumbnailItem* thumbnail = nullptr;
    QImage thumbImage;
    int thumbWidth = 0;
    int thumbHeight = 0;
    bool hasImage = false;
    bool pixmapStale = true;
    QLabel* opacityBar = nullptr;
    slider* opacityControl = nullptr;
    clickableLabel* nameLabel = nullptr;
    QLineEdit* nameEditor = nullptr;
    QCheckBox* enableBox = nullptr;
    QGraphicsOpacityEffect* fadeEffect = nullptr;
    QPropertyAnimation* fade = nullptr;
    QMenu* menu = nullptr;

signals:
    void itemImported(int id);
    void itemSelected(int id);
    void removeItem(int id);
    void clearItem(int id);
    void invertItem(int id);
    void copyItem(int id);
    void itemRenamed(int id, QString name);
    void visibleToggle(int id);
    void opacityChanged(int id);

public slots:
    void enterRenameMode();
    void renameItem();
    void importMaskSlot();
    void exportMaskSlot();
    void opacityChanged(bool emitSignal);
    void opacityChanged();
    void animationFinished();
    void itemSelectedSlot();
    void removeSlot();
    void clearItem();
    void invertItem();
    void copyItem();
    void visibleToggle();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void runFade(bool forward);
};
