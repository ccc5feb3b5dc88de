// The main view in the window: the generated HDR image shown in the view with
// a fitted zoom, and the navigator's picture until tone-mapped previews
// arrive.
#include "mainwindow/mainwindow.h"

#include <QFileInfo>

#include <cmath>
#include <vector>

#include "app/filetypes.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "view/mainworkspace.h"
#include "view/navigator.h"
#include "widgets/zoomwidget.h"

namespace {

// The HDR image's smallest normal level as 8-bit RGB, shown as the view shows
// floating-point samples.
std::vector<uchar> hdrOverview(const pyramid_t& hdr, int* width, int* height)
{
    *width = *height = 0;
    const int level = hdr.levelCnt - 1;
    if (level < 0 || level >= pyramidMaxLevels || hdr.sampleType != pyramidTypeF32 || hdr.channels != 3)
        return {};
    const pyramidLevel_t& l = hdr.levels[level];
    if (!l.data || l.width <= 0 || l.height <= 0)
        return {};
    const float* src = static_cast<const float*>(l.data);
    std::vector<uchar> rgb(size_t(l.width) * l.height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        const double t = double(src[i]) * 255.0;
        rgb[i] = !(t > 0.0) ? 0 : t >= 255.0 ? 255 : uchar(int(t));
    }
    *width = l.width;
    *height = l.height;
    return rgb;
}

} // namespace

void mainWindow::showGeneratedImageInView()
{
    if (project == nullptr)
        return;
    navigatorView->setImage(nullptr, 0, 0, 0);
    navigatorView->viewRect = QRect(QPoint(0, 0), QPoint(-1, -1));
    // The tone-mapped preview replaces this picture once it is rendered.
    int w = 0, h = 0;
    const std::vector<uchar> overview = hdrOverview(project->hdrImage, &w, &h);
    if (!overview.empty())
        navigatorView->setImage(overview.data(), w, h, project->width);

    QString name = QStringLiteral("HDR");
    if (project->photos.size() == 1) {
        const imageInfo_t& photo = project->photos.at(0);
        name = photoFileName(photo.path) + QStringLiteral(" (") + QString::number(photo.ev, 'f', 2) +
               QStringLiteral(" EV)");
    }
    workspace->canvas->emptyHint = false;
    workspace->setImage(project->hdrImage, name);

    workspace->zoomToFit();
}
