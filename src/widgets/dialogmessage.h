// A status message that a dialog sends to the main window's message list.
#pragma once

#include <QMetaType>
#include <QString>

struct dialogMessage_t {
    QString identifier;
    int type = 1; // 1 information, 2 warning, 3 error
    QString text;
    bool showAsDialog = false;
};

Q_DECLARE_METATYPE(dialogMessage_t)
