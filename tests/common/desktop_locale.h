// The desktop's number format for the time of a scope: what QLocale() gives
// (and the widgets take) as under LANG=<locale>.
#pragma once

#include <QLocale>

class scopedDesktopLocale {
public:
    explicit scopedDesktopLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~scopedDesktopLocale() { QLocale::setDefault(saved); }
    scopedDesktopLocale(const scopedDesktopLocale&) = delete;
    scopedDesktopLocale& operator=(const scopedDesktopLocale&) = delete;

    // A comma-decimal desktop.
    static QLocale german() { return QLocale(QLocale::German, QLocale::Germany); }

private:
    QLocale saved;
};
