#include "core/project.h"

void processingProject::generateThumbnail(imageInfo_t* photo)
{
    (void)photo;
}

void processingProject::prepareHistogramMatch(int a, int b, double* tablesA[4], double* tablesB[4], bool* aIsDarker)
{
    (void)a;
    (void)b;
    (void)tablesA;
    (void)tablesB;
    if (aIsDarker != nullptr)
        *aIsDarker = false;
}
