/*
 * Constructs the tone-mapped result save dialog, holding its project, file name and description.
 */
#include "workflow/saveresult.h"

saveResult::saveResult(QWidget* parent, processingProject* p, QString name, QString text, bool withDescription)
    : styledDialog(parent, false, false, true, false, true), project(p), fileName(name), description(text),
      showDescription(withDescription)
{
}
