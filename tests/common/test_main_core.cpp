// Main of tests that prove the engine runs without any GUI object.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/cnumbers.h"
#include "app/identity.h"
#include "common/test_main.h"

int main(int argc, char** argv)
{
    prepareTestProcess(argc, argv);
    QCoreApplication app(argc, argv);
    useCNumbersForData(); // as the program does
    initBrivaloApplicationNames();
    const int rc = RUN_ALL_TESTS();
    finishTestProcess();
    return rc;
}
