// Main of the engine's tests: a QGuiApplication (screens, fonts and pixmaps
// without widgets).
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "app/cnumbers.h"
#include "app/identity.h"
#include "common/test_main.h"

int main(int argc, char** argv)
{
    prepareTestProcess(argc, argv);
    QGuiApplication app(argc, argv);
    useCNumbersForData(); // as the program does
    initBrivaloApplicationNames();
    const int rc = RUN_ALL_TESTS();
    finishTestProcess();
    return rc;
}
