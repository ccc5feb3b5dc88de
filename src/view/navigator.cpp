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
