#include "main/startup.h"
#include "core/ompsupport.h"

int main(int argc, char** argv)
{
    // First of all: the restart must happen before any thread starts.
    ompRestartWithPassiveWait(argv);
    return brivaloMain(argc, argv);
}
