// A settings record with chosen interface values for one widget test.
#pragma once

#include <QRect>

#include <memory>

#include "app/globals.h"
#include "app/settings.h"

// Points globalOptions at its own record while alive and sets it to null on destruction, so code
// under test must not keep that pointer past this object's scope.
struct scopedWidgetOptions {
    explicit scopedWidgetOptions(int scaleOption = 2, int skin = 0, double pixelRatio = 1.0)
        : options(std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0))
    {
        options->activeScale = scaleOption;
        // Computed after construction because it reads the record's logicalDpi.
        options->scaleDPI = interfaceScaleFactor(scaleOption, options->logicalDpi);
        options->activeSkin = skin;
        options->pixelRatio = pixelRatio;
        globalOptions = options.get();
    }
    ~scopedWidgetOptions() { globalOptions = nullptr; }
    std::unique_ptr<programOptionsSettings> options;
};
