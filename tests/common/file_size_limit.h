// While alive, files of this process cannot grow beyond `bytes`: writes fail
// part-way with EFBIG instead of raising SIGXFSZ, even for root.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace testutil {

class fileSizeLimit {
public:
    explicit fileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~fileSizeLimit() { lift(); }
    fileSizeLimit(const fileSizeLimit&) = delete;
    fileSizeLimit& operator=(const fileSizeLimit&) = delete;
    // Ends the limit before the end of the scope.
    void lift()
    {
        if (!restored) {
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, previousHandler);
            restored = true;
        }
    }
    bool active = false;

private:
    rlimit old {};
    void (*previousHandler)(int) = nullptr;
    bool restored = false;
};

} // namespace testutil
