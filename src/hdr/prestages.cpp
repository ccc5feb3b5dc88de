#include "hdr/generatehdrworker.h"

void generateHDRworker::generateHDR_preLensCorrection()
{
    errorText.clear();
    emit finished(true);
}

void generateHDRworker::generateHDR_preAutoAlign()
{
    errorText.clear();
    emit finished(true);
}
