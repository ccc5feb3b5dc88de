// Main of the GUI's tests: one QApplication and the program's resources.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/identity.h"
#include "common/test_main.h"
#include "main/startup.h"

int main(int argc, char** argv)
{
    prepareTestProcess(argc, argv);
    QApplication app(argc, argv);
    initBrivaloApplicationNames();
    initBrivaloResources();
    const int rc = RUN_ALL_TESTS();
    finishTestProcess();
    return rc;
}
