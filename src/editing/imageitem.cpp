/*
 * Builds one clickable captioned frame for a photo entry and reports the photo's id on a left
 * click.
 */
#include "editing/imageitem.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/paths.h"
#include "core/imageinfo.h"

imageItem::imageItem(int itemMode, imageInfo_t* p, int) : QFrame(nullptr), mode(itemMode), photo(p)
{
    // Entries without a photo carry id -1 and the "HDR" caption.
    id = p ? p->id : -1;
    setProperty("imageItem", true);
    auto* layout = new QVBoxLayout(this);
    caption = new QLabel(p && !p->path.isEmpty() ? getFileName(p->path) : QStringLiteral("HDR"), this);
    layout->addWidget(caption);
}

void imageItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit itemSelected(id);
    // The base handler still runs after the signal, and also for other buttons.
    QFrame::mouseReleaseEvent(event);
}
