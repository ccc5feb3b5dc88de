/*
 * Runs one geometry change of the project, using the mode, rectangle and parameters the worker was
 * built with. The change goes either to the project's transform or to a test override held in a
 * function-local static, which every worker shares until it is replaced; an empty override selects
 * the project's transform.
 */
#include "editing/transformworker.h"

#include "core/project.h"

namespace {
transformWorker::transformFn_t& transformOverride()
{
    static transformWorker::transformFn_t fn;
    return fn;
}
} // namespace

void transformWorker::setTransformForTests(transformFn_t fn)
{
    transformOverride() = std::move(fn);
}

transformWorker::transformWorker(processingProject* p, mainWindow* w, int m, cropRect r, transformParams_t tp)
    : project(p), window(w), mode(m), rect(r), params(tp)
{
}

void transformWorker::transformImage()
{
    transformParams_t tp = params;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // Only the two crop modes pass the rectangle; the other modes get zeros. Only mode 6 keeps its
    // parameters; every other mode gets default-constructed ones.
    if (mode == 5 || mode == 6) {
        x1 = rect.left;
        y1 = rect.top;
        x2 = rect.right;
        y2 = rect.bottom;
    }
    if (mode != 6)
        tp = transformParams_t();
    const transformFn_t& fn = transformOverride();
    succeeded = fn ? fn(project, mode, x1, y1, x2, y2, tp) : project->transformProjectImages(mode, x1, y1, x2, y2, tp);
    emit finished();
}
