// OpenMP run-time policy of the program.
#pragma once

#include <cstdlib>

#include <unistd.h>

// libgomp reads OMP_WAIT_POLICY once, when it is loaded, before main runs.
// Without it, threads that finished their share of a parallel loop spin for
// a while; on a loaded machine they take the cores that the thread pool's
// workers and the other threads of the team need, and alignment slows down
// several times. So when the variable is missing, the program starts itself
// once more with PASSIVE set, before any thread exists; a value the user set
// stays. Returns only when no restart happened (or it could not be made, and
// the program goes on with the default policy).
inline void ompRestartWithPassiveWait(char** argv)
{
    if (argv == nullptr || argv[0] == nullptr || std::getenv("OMP_WAIT_POLICY") != nullptr)
        return;
    if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0)
        return;
    // The running executable itself, never a name looked up on PATH.
    execv("/proc/self/exe", argv);
}

// The LLVM runtime's kmp_set_blocktime(0) has no GCC counterpart: the wait
// policy above covers it. The call sites keep this hook so the policy stays
// visible.
inline void ompBlocktimeZero() {}
