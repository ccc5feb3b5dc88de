// A test that runs with its own default program settings in place of the global ones.
#pragma once

#include <gtest/gtest.h>

#include <QRect>

#include <memory>

#include "app/globals.h"
#include "app/settings.h"

class globalOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
    }
    void TearDown() override { globalOptions = saved; }
    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* saved = nullptr;
};
