// The batch processor's log as HDR generation writes to it: every line is
// kept with its level and also goes to the program log.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class batch : public QObject {
    Q_OBJECT
public:
    explicit batch(QObject* parent = nullptr) : QObject(parent) {}

    // Levels: 1 information, 3 warning, 4 error.
    void addToLog(int level, const QString& text);

    QList<QPair<int, QString>> logLines;
};
