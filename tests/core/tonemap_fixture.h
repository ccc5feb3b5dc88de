// A project with a working-size HDR image for the tone-mapping tests.
#pragma once

#include "core/project_fixture.h"

#include "app/globals.h"
#include "core/pyramid.h"
#include "core/tonemap/lut3d.h"
#include "core/tonemap/tmtables.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

// A fixture for tone-mapping tests. It builds a project with allocated planes and a float HDR
// image, and provides helpers for neutral layers and thread counts.
class TonemapFixture : public ProjectFixture {
protected:
    // Frees each layer's 3D LUT data and the spare settings' LUT data, and resets the global stop
    // and break flags. A test that raised those flags therefore cannot affect the next test.
    void TearDown() override
    {
        if (project) {
            for (tmSettings_t& s : project->layerSettings)
                freeTmLut3D(&s);
            freeTmLut3D(&project->spareSettings);
        }
        stopWorkersRequested = 0;
        breakRequested = 0;
        ProjectFixture::TearDown();
    }

    // Project of w x h with every plane allocated and layer 0 in use.
    processingProject* makeImageProject(int w, int h)
    {
        // allocProjectBuffers must succeed. The median 0.4 and the correction 1.0 are the project
        // values that tests build on.
        processingProject* p = makeProject();
        p->width = w;
        p->height = h;
        EXPECT_TRUE(p->allocProjectBuffers());
        p->layerInUse[0] = true;
        p->layerShown[0] = true;
        p->hdrMedian = 0.4;
        p->lcCorrection = 1.0;
        return p;
    }

    // Both buffers are level 0 of their pyramids, stored as interleaved RGB: floats for the input
    // and 16-bit values for the result.
    float* hdr() { return static_cast<float*>(project->hdrImage.levels[0].data); }
    uint16_t* result() { return static_cast<uint16_t*>(project->image16.levels[0].data); }

    void fillHdr(const std::function<void(int x, int y, float* rgb)>& f)
    {
        for (int y = 0; y < project->height; ++y)
            for (int x = 0; x < project->width; ++x)
                f(x, y, hdr() + (size_t(y) * project->width + x) * 3);
        // The pyramid is rebuilt after each fill, so its coarser levels follow the new pixels.
        buildPyramid(&project->hdrImage, 0);
    }

    void fillRandomHdr(unsigned seed, float maxValue = 1.0f)
    {
        std::mt19937 rng(seed);
        // Values are uniform in [0, maxValue), so they are never negative.
        std::uniform_real_distribution<float> d(0.0f, maxValue);
        fillHdr([&](int, int, float* c) {
            c[0] = d(rng);
            c[1] = d(rng);
            c[2] = d(rng);
        });
    }

    // Neutral parameters, every table built.
    tmSettings_t* neutralLayer(int layer)
    {
        tmSettings_t* s = &project->layerSettings[layer];
        setNeutralTmSettings(s);
        precalculateTmSettings(project.get(), s);
        return s;
    }

    void setThreads(int n)
    {
        // Sets both the interactive and the batch core counts, so each render path uses n threads.
        options->performanceCoreCount = n;
        options->performanceCoreCountBatch = n;
    }
};
