// Screenshots of the "2: Tone mapping" tab under the program's style sheet,
// for a developer to look at: /tmp/brivalo-panels-s<scale>-<top|bottom>.png
// (the seven titles, eyes and padlocks, a histogram with its mark boxes, the
// advanced local-contrast group, one closed panel).
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "core/project.h"
#include "mainwindow/window_xvfb_fixture.h"
#include "panels/lutpanels.h"
#include "panels/tonepanels.h"
#include "widgets/histogramtool.h"
#include "widgets/tonecurvetool.h"

namespace {

using PanelsXvfbTest = WindowXvfbFixture<MainWindowTest>;

// A smooth two-hump histogram with a little colour spread.
void fillHistograms(tmSettings_t* r)
{
    // Each of the four channels gets two Gaussian humps whose centres move a little with the
    // channel index `c`; the added 3 keeps every bin above zero, so even the flat ends draw.
    uint32_t* h[4] = {r->histL, r->histR, r->histG, r->histB};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < tmHistogramBins; ++k) {
            const double x = k / 4095.0;
            const double a = std::exp(-std::pow((x - 0.3 - 0.03 * c) / 0.08, 2));
            const double b = 0.6 * std::exp(-std::pow((x - 0.7 + 0.02 * c) / 0.12, 2));
            // At the first hump's centre for channel 0, `a` is 1 and `b` is close to 0, so the bin
            // holds about 1003.
            h[c][k] = uint32_t(1000 * (a + b)) + 3;
        }
}

} // namespace

TEST_F(PanelsXvfbTest, ToneMappingTabXvfb)
{
    // Two rounds: option 2 must give scale 1.0 and option 4 must give 1.2, and the ASSERT below
    // confirms each pairing.
    for (auto [index, scale] : {std::pair<int, double>{2, 1.0}, {4, 1.2}}) {
        options->activeScale = index;
        options->scaleDPI = interfaceScaleFactor(index, options->logicalDpi);
        ASSERT_DOUBLE_EQ(options->scaleDPI, scale);
        // Making the advanced options visible shows the local-contrast group that the pictures
        // must include, as checked further down.
        options->localContrastOptionsVisible = true;
        mainWindow* w = makeWindow();
        // A loaded, prepared project: the tone-mapping step is open.
        imageInfo_t photo;
        photo.id = 0;
        photo.inUse = true;
        w->project->photos.append(photo);
        w->project->tmBuffersReady = true;
        w->setControlsEnabled(true);
        // The third argument grows with the scale: 420 at 1.0 and int(420 * 1.2) = 504 at 1.2.
        ASSERT_TRUE(showOnScreen(w, 0, int(420 * scale)));
        w->rightTabs->setCurrentIndex(1);
        ASSERT_TRUE(settle(w));

        // Histograms are filled into layer 0's record and then pushed to the panel.
        fillHistograms(&w->project->layerSettings[0]);
        w->updateHistograms();
        w->histogramPanel->markOverBox->setChecked(true);
        // A Leave event is sent straight to the histogram panel, as if the pointer had left it.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w->histogramPanel, &leave);
        w->saturationPanel->lockButton->click();
        w->vignettePanel->visibilityButton->click();
        // Clicking the title toggles the panel, leaving colour adjustment closed, as the later
        // `isOpened` check requires.
        w->colorAdjustPanel->titleButton->click();
        ASSERT_TRUE(settle(w)); // the opened panel fades in

        // What the shots must show.
        toolBox* order[7] = {w->toneCurvePanel,  w->histogramPanel, w->toneMappingPanel, w->saturationPanel,
                             w->colorAdjustPanel, w->vignettePanel,  w->lutPanel};
        // "&&" shows as one "&" in a Qt button text, because a single "&" would mark a shortcut
        // key.
        const char* titles[7] = {"Tone curve",       "Histogram, black && white point", "Tone mapping",
                                 "Color saturation", "Color adjustment", "Vignette", "3d LUT"};
        // Checks the seven titles in order, each panel lower on screen than the one before, and
        // that only the panels from index 3 on have an eye and a padlock.
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(order[i]->titleButton->text(), titles[i]);
            if (i > 0) {
                EXPECT_GT(order[i]->y(), order[i - 1]->y());
            }
            EXPECT_EQ(order[i]->visibilityButton != nullptr, i >= 3);
            EXPECT_EQ(order[i]->lockButton != nullptr, i >= 3);
        }
        EXPECT_FALSE(w->toneMappingPanel->lcOptionsBox->isHidden());
        EXPECT_FALSE(w->histogramPanel->markOverBox->isHidden());
        EXPECT_FALSE(w->colorAdjustPanel->isOpened());
        EXPECT_GT(w->histogramPanel->histogram->area->height(), 0);

        const QString base = QStringLiteral("/tmp/brivalo-panels-s%1").arg(int(scale * 100));
        ASSERT_TRUE(w->grab().save(base + "-window.png"));
        // The scroll position is set to 0, then to the maximum, with a settle after each, so the
        // top and bottom pictures show the laid-out state.
        QScrollBar* bar = w->toneMappingScroll->verticalScrollBar();
        bar->setValue(0);
        ASSERT_TRUE(settle(w));
        ASSERT_TRUE(w->rightTabDock->grab().save(base + "-top.png"));
        bar->setValue(bar->maximum());
        ASSERT_TRUE(settle(w));
        ASSERT_TRUE(w->rightTabDock->grab().save(base + "-bottom.png"));
        // Destroys the window before the next scale round.
        window.reset();
    }
}
