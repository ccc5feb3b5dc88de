// Interface icons tinted at run time for the active skin: one image, three
// looks (normal, disabled, active/selected).
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

struct tintedImages_t {
    QImage normal;
    QImage disabled;
    QImage active;
};

// The three tinted looks of one image for a skin (0 dark, 1 bright, 2 dark
// high contrast) and style (1 for title-bar buttons, else 0). Images not in
// a 32-bit blue-green-red-alpha layout are converted to ARGB32 first.
tintedImages_t makeTintedImages(const QImage& image, const QColor& colour, int style, int skin,
                                double pixelRatio);

// The icon of a resource image for the active skin and pixel ratio of the
// settings record (skin 0 and ratio 1 without one).
QIcon makeTintedIcon(const QString& path, const QColor& colour, int style);
// makeTintedIcon with the grey (128, 128, 128) and style 0.
QIcon makeIcon(const QString& path);
