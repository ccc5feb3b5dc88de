// The start-up splash: a frameless window that stays on top and fades out.
#pragma once

#include <QLabel>
#include <QTimer>

class splash : public QLabel {
    Q_OBJECT
public:
    // fast (automatic and plug-in starts) shortens the fade-out.
    splash(int screenIndex, bool fast);

    int tickCount() const { return ticks; }
    bool isHiding() const { return hiding; }

public slots:
    void start();
    // Acts once: holds for 60 ticks, then fades; emits finished at tick 100.
    void startHiding();

signals:
    void finished(QWidget* splashWidget);

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private slots:
    void tick();

private:
    int screenIndex;
    bool fast;
    bool hiding = false;
    int ticks = 0;
    QTimer timer;
};
