// A status message that a dialog sends to the main window's message list.
#pragma once

#include <QMetaType>
#include <QString>

struct dialogMessage_t {
    QString identifier; // the message box's "Don't show again" GUID, or empty
    int type = 0;       // 1 information, 2 warning, 3 error; 0 an empty record
    QString text;       // "<br>" and line feeds flattened to blanks
    bool showAsDialog = true; // false once the user silenced the box
};

Q_DECLARE_METATYPE(dialogMessage_t)
