// The start-up picture: shown while the main window is built, then held
// briefly and faded out; a click skips the hold.
#pragma once

#include <QLabel>
#include <QRect>
#include <QSize>

class QTimer;

class splash : public QLabel {
    Q_OBJECT
public:
    // fast (automatic and plug-in starts) hides about seven times faster.
    splash(int screenIndex, bool fastMode);
    ~splash() override;

    int tickCount() const { return hidingStepCount; }
    bool isHiding() const { return hidingStarted; }
    QTimer* hidingTimerObject() const { return hidingTimer; }
    // Where the splash goes inside an available screen area.
    static QPoint centeredPosition(const QRect& available, const QSize& size);

signals:
    void finished(QWidget* splashWidget);

public slots:
    void start();
    // Acts once: holds to step 60, fades to step 100, then emits finished.
    void startHiding();
    void hidingStep();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QTimer* hidingTimer = nullptr;
    int hidingStepCount = 0;
    int screenIndex = 0;
    bool fastMode = false;
    bool hidingStarted = false;
};
