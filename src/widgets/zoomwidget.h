// The zoom control under zoomable image views: a slider over fixed zoom
// percentages, the current percentage, and 100 % and fit buttons.
#pragma once

#include <QList>
#include <QPoint>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class myQSlider;

class zoomWidget : public QWidget {
    Q_OBJECT
public:
    zoomWidget(QString caption, bool delayedLabel, QWidget* parent = nullptr);

    // Stores the fit-to-window percentage and picks the step that holds it.
    void setFitScale(double percent);
    int fitIndexValue() const { return fitIndex; }
    double fitScaleValue() const { return fitScale; }
    const QList<int>& steps() const { return stepTable; }

    // Tests: the keyboard modifiers incDecZoom reads (empty: the application's).
    static void setModifiersSourceForTests(std::function<Qt::KeyboardModifiers()> source);

    myQSlider* slider = nullptr;
    QLabel* valueLabel = nullptr;
    QPushButton* button100 = nullptr;
    QPushButton* buttonFit = nullptr;

signals:
    void zoomChanged(double scale);

public slots:
    void updateZoom(int v);
    void updateValue();
    void set100();
    void set200();
    void setFit();
    void incZoom();
    void decZoom();
    bool isFit();
    void incDecZoom(int dir, QPoint pos, int orientation);

private:
    void moveTo(int index);

    QList<int> stepTable;
    int fitIndex = 74;
    double fitScale = 100;
    int index100 = 74;
    int index200 = 99;
    int appliedIndex = -1;
    QTimer* labelTimer = nullptr;
};
