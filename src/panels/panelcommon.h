// What the tone-mapping panels share: the record they edit, the busy test,
// the live-rendering setting and small text helpers.
#pragma once

#include <QString>

class QGridLayout;
class QLabel;
class QWidget;
class processingProject;
class slider;
struct tmSettings_t;

namespace panelCommon {

// The current layer's record; null without a project.
tmSettings_t* currentRecord(processingProject* project);
// A preview render is running: panels write nothing meanwhile.
bool renderBusy();
// "Performance/LiveToneMapping": controls render while they are dragged.
bool liveToneMapping();
// "<html>" + text + "</html>".
QString html(const QString& text);
// A value as history texts write it.
QString number(double value, int decimals);
// "%1: %2".
QString namedValue(const QString& name, const QString& value);
// "<font size='2'>" + group + "</font>, " + label.
QString inGroup(const QString& group, const QString& label);

// A panel slider (default button, editable value) named after the record
// field it writes; its label stands apart in column 0 of the grid row.
slider* gridSlider(QWidget* parent, QGridLayout* grid, int row, const char* objectName, const QString& label,
                   int decimals, double min, double max, double defaultValue, double step,
                   const QString& styleProperty, int zoom, QLabel** labelOut = nullptr);

} // namespace panelCommon
