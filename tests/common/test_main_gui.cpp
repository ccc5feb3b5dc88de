// Main of the GUI's tests: the program's own application object and its
// resources.
#include <gtest/gtest.h>

#include "app/identity.h"
#include "common/test_main.h"
#include "main/myapplication.h"
#include "main/startup.h"

int main(int argc, char** argv)
{
    prepareTestProcess(argc, argv);
    myApplication app(argc, argv);
    initBrivaloApplicationNames();
    initBrivaloResources();
    const int rc = RUN_ALL_TESTS();
    finishTestProcess();
    return rc;
}
