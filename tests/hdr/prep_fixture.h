// A project with a synthetic bracket: one radiance map rendered at given EVs
// through the standard or a linear response, noise from a fixed seed; the
// photos carry previews (full size) and slot-0 merge inputs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "app/globals.h"
#include "core/project.h"
#include "core/project_fixture.h"
#include "hdr/generatehdrworker.h"

class PrepFixture : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        // The abort flag is a global shared across tests; resetting it keeps an aborting test from
        // stopping later ones.
        hdrGenerationAbort.store(0);
        // Four cores unless a test sets its own count.
        options->performanceCoreCount = 4;
        options->performanceCoreCountBatch = 4;
    }
    void TearDown() override
    {
        hdrGenerationAbort.store(0);
        // The worker holds project.get(), so it is destroyed before the base teardown runs.
        worker.reset();
        ProjectFixture::TearDown();
    }

    // Radiance in 0.02 .. 1.0, log-spread, with texture; no photo of a
    // -2/0/+2 bracket clips at its median.
    static double radianceAt(int x, int y, int w, int h)
    {
        // max(w - 1, 1) keeps u at 0 for a one-pixel width instead of dividing by zero.
        const double u = double(x) / std::max(w - 1, 1);
        const double v = double(y) / std::max(h - 1, 1);
        // Weights 0.5, 0.35 and 0.15 total 1, so t stays in 0..1 and the clamp only guards
        // rounding; radiance then runs from 0.02 at t = 0 to 1.0 at t = 1.
        const double t = 0.5 * u + 0.35 * v + 0.15 * (0.5 + 0.5 * std::sin(x * 0.37) * std::cos(y * 0.23));
        return 0.02 * std::pow(50.0, std::clamp(t, 0.0, 1.0));
    }

    processingProject* makeSizedProject(int w, int h)
    {
        processingProject* p = makeProject();
        p->width = w;
        p->height = h;
        p->baseWidth = w;
        p->baseHeight = h;
        p->previewWidth = w;
        p->previewHeight = h;
        // Previews and merge inputs share one size at divisor 1, so preview pixels map one to one
        // onto the project image.
        p->previewDivisor = 1;
        // Buffer allocation failure is recorded as a test failure, but the project is still
        // returned.
        EXPECT_TRUE(p->allocProjectBuffers());
        return p;
    }

    // Code of a relative radiance through the standard table (binary search)
    // or the linear response.
    uint16_t encode(double radiance, bool linear) const
    {
        if (linear)
            return uint16_t(std::clamp(radiance * 65535.0, 0.0, 65535.0));
        const double* t = project->defaultResponse;
        // Radiance at or below the table's first entry maps to code 0.
        if (radiance <= t[0])
            return 0;
        int lo = 0, hi = 65535;
        while (lo < hi) {
            // Rounding mid up means lo = mid always moves forward, so the loop ends; lo becomes
            // the largest code whose table value does not exceed the radiance.
            const int mid = (lo + hi + 1) / 2;
            if (t[mid] <= radiance)
                lo = mid;
            else
                hi = mid - 1;
        }
        return uint16_t(lo);
    }

    // Appends one photo rendered at ev; noise sigma in codes.
    imageInfo_t& addPhoto(double ev, bool inUse = true, bool linear = false, double noise = 40.0,
                          unsigned seed = 7, bool writeSlot = false)
    {
        const int w = project->previewWidth, h = project->previewHeight;
        imageInfo_t photo;
        photo.id = project->nextPhotoId++;
        photo.path = QString("photo%1.tif").arg(photo.id);
        photo.inUse = inUse;
        photo.ev = ev;
        photo.evLn = ev * std::log(2.0);
        // Six bytes per pixel: three 16-bit channels.
        photo.preview16 = static_cast<uint16_t*>(std::malloc(size_t(w) * h * 6));
        // The seed is offset by 1000 times the photo's position, so photos that share a seed still
        // get independent noise.
        std::mt19937 rng(seed + 1000u * unsigned(project->photos.size()));
        std::normal_distribution<double> n01(0.0, 1.0);
        // exp(ev * ln 2) = 2^ev, so +2 EV scales radiance by 4.
        const double exposure = std::exp(photo.evLn);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double r = radianceAt(x, y, w, h) * exposure;
                const double code = encode(r, linear) + noise * n01(rng);
                // Noise is added in codes before rounding and clamping to 0..65535.
                const uint16_t c = uint16_t(std::clamp(std::round(code), 0.0, 65535.0));
                uint16_t* px = photo.preview16 + (size_t(y) * w + x) * 3;
                // Grey: the three channels carry the same code.
                px[0] = c;
                px[1] = c;
                px[2] = c;
            }
        project->photos.append(photo);
        // The returned reference points at the list element, not at the local copy.
        imageInfo_t& added = project->photos.last();
        if (writeSlot) {
            EXPECT_TRUE(writeSlot0(&added, added.preview16));
        }
        // Keeps the project's EV range and mean current after each append.
        updateEvStats();
        return added;
    }

    bool writeSlot0(imageInfo_t* photo, const uint16_t* pixels)
    {
        pyramid_t buf;
        // A one-level, three-channel 16-bit buffer at project size.
        if (!allocPyramid(&buf, project->width, project->height, 1, pyramidTypeU16, 3))
            return false;
        std::copy(pixels, pixels + size_t(project->width) * project->height * 3,
                  static_cast<uint16_t*>(buf.levels[0].data));
        const bool ok = project->writeToTempFile(photo, 0, &buf);
        // The buffer is freed whether or not the write succeeded.
        freePyramid(&buf);
        return ok;
    }

    void updateEvStats()
    {
        // With no photos the sentinels are replaced by zeros below.
        double mn = 1e300, mx = -1e300, sum = 0.0;
        for (const imageInfo_t& p : project->photos) {
            mn = std::min(mn, p.evLn);
            mx = std::max(mx, p.evLn);
            sum += p.evLn;
        }
        const int n = project->photos.size();
        project->evMinLn = n ? mn : 0.0;
        project->evMaxLn = n ? mx : 0.0;
        project->evMeanLn = n ? sum / n : 0.0;
        // The EV fields are the log values divided by ln 2.
        project->evMin = project->evMinLn / std::log(2.0);
        project->evMax = project->evMaxLn / std::log(2.0);
        project->evMean = project->evMeanLn / std::log(2.0);
    }

    generateHDRworker* makeWorker(int method, int selectivity, bool denoise = false, int strength = 2,
                                  int softness = 2, int colors = 0, bool loadedHdr = false)
    {
        // Replacing the unique_ptr destroys any previous worker. Strength, softness, colors,
        // method and selectivity go into their constructor positions; every other argument is
        // fixed.
        worker = std::make_unique<generateHDRworker>(nullptr, project.get(), false, false, 0, 0.0, 2.2, loadedHdr,
                                                     denoise, strength, softness, colors, method, selectivity, 1,
                                                     false, 0, false, 4, false, QString(), false, nullptr, nullptr,
                                                     0, 0);
        return worker.get();
    }

    // Runs the prepare slot and returns the status it emitted (-1: none).
    int runPrepare()
    {
        int status = -1;
        // The slot runs directly on this thread, so finished is seen only if prepare emits it
        // before returning.
        QObject::connect(worker.get(), &generateHDRworker::finished, [&status](bool ok) { status = ok ? 1 : 0; });
        worker->generateHDR_prepare();
        // Disconnecting stops the lambda, which refers to a local, from firing on a later
        // emission.
        QObject::disconnect(worker.get(), &generateHDRworker::finished, nullptr, nullptr);
        return status;
    }

    // Counts occurrences of the line in the log.
    int logCount(const QString& line) const { return int(log.count(line)); }

    std::unique_ptr<generateHDRworker> worker;
};
