#include "presets/ui/presetitem.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/callrecord.h"
#include "app/paths.h"
#include "widgets/uimetrics.h"

presetItem::presetItem(QWidget* parent, int itemId, bool itemReadOnly, QString itemPath, QString name,
                       bool bandOnRight)
    : QFrame(parent), id(itemId), selectionBandOnRight(bandOnRight), readOnly(itemReadOnly),
      isDefault(itemId == 61439), path(itemPath)
{
    setProperty("imageItem", true);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(6 * uiScale()), int(6 * uiScale()), int(6 * uiScale()), int(6 * uiScale()));
    layout->setSpacing(1);
    thumbnailLabel = new QLabel(this);
    thumbnailLabel->setMinimumHeight(int(40 * uiScale()));
    thumbnailLabel->setStyleSheet(QStringLiteral("QLabel { background-color: #383838; }"));
    caption = new QLabel(name, this);
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(thumbnailLabel);
    layout->addWidget(caption);
    hide();
}

void presetItem::setThumbnail(QImage* image, int width, int height)
{
    hasThumbnail = image != nullptr;
    if (image)
        renderedImage = *image;
    thumbnailLabel->setMinimumHeight(image ? image->height() : height);
    Q_UNUSED(width);
}

void presetItem::setName(QString name)
{
    path = getDirFromPath(path) + "/" + name + ".bvsx";
    caption->setText(name);
}

void presetItem::enterRenameMode()
{
    recordCall(QStringLiteral("presetItem::enterRenameMode(%1)").arg(id));
}

void presetItem::itemSelectedSlot()
{
    emit itemSelected(id);
}

void presetItem::itemStateChangedSlot(int state)
{
    emit itemStateChanged(id, state);
}

void presetItem::renameItem()
{
    recordCall(QStringLiteral("presetItem::renameItem(%1)").arg(id));
}

void presetItem::replaceItem()
{
    emit itemReplaced(id);
}

void presetItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit itemSelected(id);
    QFrame::mouseReleaseEvent(event);
}
