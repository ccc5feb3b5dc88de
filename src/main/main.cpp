#include "main/startup.h"
#include "core/ompsupport.h"

#include <csignal>

int main(int argc, char** argv)
{
    // First of all: the restart must happen before any thread starts.
    ompRestartWithPassiveWait(argv);
    // A file-size limit fails the write (EFBIG), which the save reports,
    // instead of killing the program mid-way.
    std::signal(SIGXFSZ, SIG_IGN);
    return brivaloMain(argc, argv);
}
