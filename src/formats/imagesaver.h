// Context object of the image writers.
#pragma once

#include <QObject>

// Handed to every writer as its first argument (translation context only).
class imageSaver : public QObject
{
    Q_OBJECT
public:
    explicit imageSaver(QObject* parent = nullptr);
};
