#include "view/navigator.h"

#include "app/callrecord.h"

navigator::navigator() : QWidget(nullptr)
{
    setMinimumHeight(100);
}

void navigator::setRect(QRect rect)
{
    viewRect = rect;
    recordCall(QStringLiteral("navigator::setRect(%1,%2,%3,%4)")
                   .arg(rect.left())
                   .arg(rect.top())
                   .arg(rect.width())
                   .arg(rect.height()));
}

void navigator::setImage(const uchar* data, int width, int height, int imageFullWidth)
{
    fullWidth = imageFullWidth;
    if (!data || width <= 0 || height <= 0)
        thumbnail = QImage();
    else
        thumbnail = QImage(data, width, height, width * 3, QImage::Format_RGB888).copy();
    update();
}
