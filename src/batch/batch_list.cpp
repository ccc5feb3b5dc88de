#include "batch/batch.h"

void batch::saveList() {}

void batch::loadList(QString fn)
{
    Q_UNUSED(fn);
}

void batch::loadList()
{
    loadList(QString());
}

void batch::clearList(bool loadList)
{
    Q_UNUSED(loadList);
}

void batch::clearList()
{
    clearList(false);
}

void batch::dropped(QStringList list)
{
    Q_UNUSED(list);
}

QString batch::getPresetPath(QString name)
{
    Q_UNUSED(name);
    return QString();
}
