#include "batch/batch.h"

void batch::formatChange(int opt)
{
    Q_UNUSED(opt);
}

void batch::saveToOptToggled() {}
void batch::loadOptions() {}
void batch::storeOptions() {}
void batch::setProjectBatchFields() {}
