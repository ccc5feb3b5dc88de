// The save dialog of a tone-mapped result: the file that will be written and
// the options of its format. So far it holds the file name, the description
// and the project; it shows nothing of its own.
#pragma once

#include <QString>

#include "widgets/styleddialog.h"

class processingProject;

class saveResult : public styledDialog {
    Q_OBJECT
public:
    saveResult(QWidget* parent, processingProject* project, QString fileName, QString description,
               bool showDescription);

    processingProject* project = nullptr;
    QString fileName;
    QString description;
    bool showDescription = true;
    int format = 0;
};

