// count elements of T ending exactly at a PROT_NONE page, so a write or read
// past the end crashes the test instead of passing unnoticed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace testutil {

template <typename T>
class guardedBuffer {
public:
    guardedBuffer(size_t count, T fill) : n(count)
    {
        page = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = count * sizeof(T);
        pages = (bytes + page - 1) / page;
        base = static_cast<char*>(mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + pages * page, page, PROT_NONE);
        data = reinterpret_cast<T*>(base + pages * page - bytes);
        std::fill(data, data + count, fill);
    }
    ~guardedBuffer() { munmap(base, (pages + 1) * page); }
    guardedBuffer(const guardedBuffer&) = delete;
    guardedBuffer& operator=(const guardedBuffer&) = delete;

    T* data = nullptr;
    size_t n;

private:
    char* base = nullptr;
    size_t page = 0;
    size_t pages = 0;
};

} // namespace testutil
