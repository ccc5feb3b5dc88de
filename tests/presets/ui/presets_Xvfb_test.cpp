// Screenshots of the Presets tab under the program's style sheet, for a
// developer to look at: /tmp/brivalo-presets-grid.png (rendered thumbnails,
// the selected item's band, user captions in italics with their icon),
// /tmp/brivalo-presets-group.png (the user filter with its group chooser and
// an item's context menu with the group submenu) and
// /tmp/brivalo-presets-groups-dialog.png.
#include "presets/ui/presetlibrary_fixture.h"

#include <QAbstractButton>
#include <QMenu>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "mainwindow/window_xvfb_fixture.h"
#include "presets/ui/setupusergroups.h"

namespace {

using PresetsXvfbTest = WindowXvfbFixture<PresetLibraryTest>;

// Qt style sheets do not re-evaluate property selectors on their own when a dynamic property
// changes. The unpolish/polish pair makes the "imageItemSelected" rule apply, so the selected band
// appears in the grid screenshot.
void select(presetItem* item)
{
    item->setProperty("imageItemSelected", true);
    item->style()->unpolish(item);
    item->style()->polish(item);
    item->update();
}

} // namespace

TEST_F(PresetsXvfbTest, PresetsXvfb)
{

    // Built-in and user presets that look different.
    const struct {
        // Each entry is the file that gets written plus the five tone values it differs in. Every
        // other value stays neutral.
        QString path;
        double compression, gamma, saturation, temperature, vignette;
    } looks[] = {
        {builtIn.path() + "/default.bvsx", 1.4, 0.9, 1.0, 1.0, 0.0},
        {builtIn.path() + "/none.bvsx", 1.0, 1.0, 1.0, 1.0, 0.0},
        {builtIn.path() + "/Warm.bvsx", 1.2, 1.0, 1.2, 1.35, 0.0},
        {builtIn.path() + "/Cool.bvsx", 1.2, 1.0, 0.9, 0.7, 0.0},
        {builtIn.path() + "/Vivid.bvsx", 0.9, 0.8, 1.8, 1.0, 0.4},
        {presets + "/My look.bvsx", 0.7, 1.2, 0.4, 1.0, 0.6},
        {presets + "/Landscape/Dusk.bvsx", 1.6, 1.3, 1.3, 1.6, 0.3},
    };
    // mkpath creates the "Landscape" group folder before Dusk is saved into it. Starting from
    // neutral settings keeps the looks apart only by the listed values.
    for (const auto& l : looks) {
        QDir().mkpath(QFileInfo(l.path).absolutePath());
        tmSettings_t s;
        setNeutralTmSettings(&s);
        s.compression = l.compression;
        s.gamma = l.gamma;
        s.color.saturation = l.saturation;
        s.color.temperature = l.temperature;
        s.vigAmount = l.vignette;
        ASSERT_TRUE(mainWindow::saveSettings(l.path, &s));
    }
    mainWindow* w = makeWindow();
    ASSERT_TRUE(showOnScreen(w, 560, 0));

    // A small scene: sky, sun and a darker ground, within the merge's 0..1.
    giveImage(240, 160);
    processingProject* p = w->project;
    float* hdr = static_cast<float*>(p->hdrImage.levels[0].data);
    // Rows 0..89 carry a sky that fades from 1.0 to 0.5 (y/180). Rows from 90 down carry ground at
    // 0.15 ± 0.1. A Gaussian sun peaks at 6 at (170,45), so at that point every channel is clipped
    // to 1.
    for (int y = 0; y < p->height; ++y)
        for (int x = 0; x < p->width; ++x) {
            // The image is three floats per pixel in row-major order: pixel (x,y) starts at
            // (y*width + x)*3.
            float* c = hdr + (size_t(y) * p->width + x) * 3;
            const double sky = y < 90 ? 1.0 - y / 180.0 : 0.0;
            const double sun = std::exp(-((x - 170) * (x - 170) + (y - 45) * (y - 45)) / 120.0) * 6.0;
            const double ground = y >= 90 ? 0.15 + 0.1 * std::sin(x / 9.0) : 0.0;
            c[0] = float(std::min(1.0, 0.35 * sky + sun + ground * 1.2));
            c[1] = float(std::min(1.0, 0.55 * sky + sun * 0.9 + ground));
            c[2] = float(std::min(1.0, 0.85 * sky + sun * 0.6 + ground * 0.5));
        }
    // Only level 0 was written, so the rest of the pyramid is rebuilt from it before thumbnails
    // are rendered.
    buildPyramid(&p->hdrImage, 0);
    w->invalidatePresets();
    ASSERT_TRUE(runFinished());
    select(item("Warm"));
    w->leftTabResized();
    ASSERT_TRUE(settle(w));
    // Only items that are shown and have a finished thumbnail count. The bounds leave room around
    // the seven preset files written above.
    int rendered = 0;
    for (presetItem* i : w->presetItems)
        rendered += i->hasThumbnail && !i->isHidden() ? 1 : 0;
    EXPECT_GE(rendered, 6);
    EXPECT_LE(rendered, 8);
    ASSERT_TRUE(w->leftTabDock->grab().save("/tmp/brivalo-presets-grid.png"));

    // The user presets of "Landscape" with the chooser, and a context menu.
    setFilter(2, 1);
    w->leftTabResized();
    ASSERT_TRUE(settle(w));
    EXPECT_FALSE(w->presetGroupCombo->isHidden());
    presetItem* dusk = item("Dusk");
    ASSERT_NE(dusk, nullptr);
    // The point is the middle of Dusk, a third of the way down, in global coordinates, because
    // popup() takes screen positions.
    const QPoint at = dusk->mapToGlobal(QPoint(dusk->width() / 2, dusk->height() / 3));
    dusk->thumbnailLabel->withMenu()->menu->popup(at);
    ASSERT_TRUE(settle(w));
    QMenu* groups = dusk->thumbnailLabel->withMenu()->groupMenu;
    // Making the group action active highlights it in the open menu. The submenu is then popped up
    // by hand beside the menu's top-right corner, 100 pixels lower.
    dusk->thumbnailLabel->withMenu()->menu->setActiveAction(dusk->thumbnailLabel->withMenu()->groupAction);
    groups->popup(dusk->thumbnailLabel->withMenu()->menu->geometry().topRight() + QPoint(0, 100));
    // The submenu is its own top-level window, so it must be exposed before grabWindow(0) captures
    // the whole screen with both menus on it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(groups, testutil::windowWaitMs));
    ASSERT_TRUE(settle(w));
    ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save("/tmp/brivalo-presets-group.png"));
    // The submenu closes before its parent menu, and settling lets both disappear before the
    // dialog step.
    groups->close();
    dusk->thumbnailLabel->withMenu()->menu->close();
    ASSERT_TRUE(settle(w));

    // The groups dialog.
    bool shot = false;
    // The callback runs while showSetupUserGroups is still open. Other modal widgets are ignored,
    // and accept() ends the dialog so the call returns; shot records whether the grab was saved.
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<setupUserGroups*>(modal);
        if (dialog) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog, testutil::windowWaitMs));
            EXPECT_TRUE(settle(w));
            shot = dialog->grab().save("/tmp/brivalo-presets-groups-dialog.png");
            dialog->accept();
        }
    });
    w->showSetupUserGroups();
    EXPECT_TRUE(shot);
}
