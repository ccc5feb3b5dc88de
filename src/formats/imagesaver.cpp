/*
 * Constructs the writer context, a plain QObject with an optional parent.
 */
#include "formats/imagesaver.h"

imageSaver::imageSaver(QObject* parent) : QObject(parent) {}
