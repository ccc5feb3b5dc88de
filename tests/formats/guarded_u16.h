// A 16-bit output buffer whose end touches an inaccessible page, so a write
// past it crashes the test instead of passing unnoticed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace testutil {

class guardedU16 {
public:
    explicit guardedU16(size_t count, uint16_t fill = 0xBEEF) : n(count)
    {
        page = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = count * sizeof(uint16_t);
        pages = (bytes + page - 1) / page;
        base = static_cast<char*>(mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + pages * page, page, PROT_NONE);
        data = reinterpret_cast<uint16_t*>(base + pages * page - bytes);
        std::fill(data, data + count, fill);
    }
    ~guardedU16() { munmap(base, (pages + 1) * page); }
    guardedU16(const guardedU16&) = delete;
    guardedU16& operator=(const guardedU16&) = delete;

    uint16_t* data = nullptr;
    size_t n;

private:
    char* base = nullptr;
    size_t page = 0;
    size_t pages = 0;
};

} // namespace testutil
