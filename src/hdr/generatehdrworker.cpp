#include "hdr/generatehdrworker.h"

#include "app/log.h"
#include "core/project.h"

generateHDRworker::generateHDRworker(QObject* dialog, processingProject* project, bool defringe,
                                     bool defringeStrongerOnBorders, int lensCorrectionMode, double evShift,
                                     double gamma, bool loadedHdr, bool denoise, int denoiseStrength,
                                     int denoiseSoftness, int denoiseColors, int method, int selectivity,
                                     int smartMergeStrength, bool ghostRemoval, int antiGhostingMode,
                                     bool ghostRepair, int ghostSmoothness, bool saveHdr, const QString& hdrPath,
                                     bool previewMode, void* hdrTransform, const double* primaries,
                                     int rejectBrightest, int rejectDarkest)
    : QObject(nullptr),
      dialog(dialog),
      hdrTransform(hdrTransform),
      gamma(gamma),
      project(project),
      loadedHdr(loadedHdr),
      defringe(defringe),
      defringeStrongerOnBorders(defringeStrongerOnBorders),
      lensCorrectionMode(lensCorrectionMode),
      denoise(denoise),
      denoiseStrength(denoiseStrength),
      denoiseSoftness(denoiseSoftness),
      denoiseColors(denoiseColors),
      method(method),
      rejectBrightest(rejectBrightest),
      rejectDarkest(rejectDarkest),
      selectivity(selectivity),
      smartMergeStrength(smartMergeStrength),
      ghostRemoval(ghostRemoval),
      antiGhostingMode(antiGhostingMode),
      ghostRepair(ghostRepair),
      ghostSmoothness(ghostSmoothness),
      // Only a True HDR merge writes an HDR file.
      saveHdr(saveHdr && method == 0),
      hdrPath(hdrPath),
      previewMode(previewMode),
      evShift(evShift)
{
    for (int i = 0; i < 8; ++i)
        this->primaries[i] = primaries != nullptr ? primaries[i] : 0.0;
}

generateHDRworker::~generateHDRworker() = default;

void generateHDRworker::generateHDR_function()
{
    errorText.clear();
    emit finished(false);
}

void generateHDRworker::generateLDR_function()
{
    errorText.clear();
    emit finished(false);
}

int generateHDRworker::getAntiGhostingMode()
{
    return antiGhostingMode;
}
