// A processing project holding photos rendered by the test, stored in the
// real temporary-file store of a private session folder.
#pragma once

#include "core/project_fixture.h"

#include <QTemporaryFile>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "align/alignmentworker.h"
#include "core/kernels/downsample.h"
#include "core/tempstore.h"

// Renders a u16 RGB photo: value(x, y) gives the three samples of pixel (x, y).
using alignRender_t = std::function<void(int x, int y, uint16_t* rgb)>;

class AlignFixture : public ProjectFixture {
protected:
    void TearDown() override
    {
        setTempStoreFaultForTests(nullptr);
        alignClearSeedForTests();
        ProjectFixture::TearDown();
    }

    // A project of w x h with working and preview buffers, no photos yet.
    processingProject* makeSizedProject(int w, int h)
    {
        processingProject* p = makeProject();
        p->width = w;
        p->height = h;
        EXPECT_TRUE(p->allocProjectBuffers());
        EXPECT_TRUE(p->allocPreviewBuffers(0, 0));
        return p;
    }

    // Adds a photo with its slot 0, preview and exposure value.
    void addPhoto(const std::vector<uint16_t>& pixels, double ev)
    {
        processingProject* p = project.get();
        imageInfo_t r;
        r.id = p->nextPhotoId++;
        r.path = QString("/photos/p%1.tif").arg(r.id);
        r.ev = ev;
        r.evLn = ev * 0.6931471805599453;
        const size_t pv = size_t(p->previewWidth) * p->previewHeight;
        r.preview16 = static_cast<uint16_t*>(std::calloc(pv * 3, sizeof(uint16_t)));
        r.preview8 = static_cast<uint8_t*>(std::calloc(pv, 1));
        downsampleImage16(p->previewDivisor, p->width, p->height, pixels.data(), r.preview16);
        pyramid_t buf;
        initPyramid(&buf, false);
        makePyramid(&buf, p->width, p->height, 1, pyramidTypeU16, 3, false);
        buf.levels[0].data = const_cast<uint16_t*>(pixels.data());
        EXPECT_TRUE(p->writeToTempFile(&r, 0, &buf));
        p->photos.append(r);
    }

    static std::vector<uint16_t> render(int w, int h, const alignRender_t& f)
    {
        std::vector<uint16_t> px(size_t(w) * h * 3);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f(x, y, &px[(size_t(y) * w + x) * 3]);
        return px;
    }

    // Slot sel of photo i as pixels (w x h of the project, or the sizes given).
    std::vector<uint16_t> slotPixels(int i, int sel, int w = 0, int h = 0)
    {
        processingProject* p = project.get();
        w = w ? w : p->width;
        h = h ? h : p->height;
        std::vector<uint16_t> px(size_t(w) * h * 3);
        QTemporaryFile* f = p->photos[i].tempFiles[sel];
        if (!f)
            return {};
        f->seek(0);
        const qint64 bytes = qint64(px.size()) * 2;
        if (f->size() != bytes || f->read(reinterpret_cast<char*>(px.data()), bytes) != bytes)
            return {};
        return px;
    }

    std::vector<uint16_t> previewOf(int i)
    {
        processingProject* p = project.get();
        const uint16_t* d = p->photos[i].preview16;
        return std::vector<uint16_t>(d, d + size_t(p->previewWidth) * p->previewHeight * 3);
    }
};
