// The application object: a QApplication that also takes the desktop's
// file-open events (files dropped on the program's icon).
#pragma once

#include <QApplication>
#include <QString>

class myApplication : public QApplication {
    Q_OBJECT
public:
    myApplication(int& argc, char** argv);

    bool event(QEvent* e) override;

    // What a file-open event does with its path; true when it was queued for
    // start-up, false when addFileToOpen was emitted.
    bool fileOpened(const QString& path);

signals:
    void addFileToOpen(QString fname);
};
