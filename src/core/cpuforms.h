// The vector instruction sets this processor runs, asked once. The wide
// forms of the kernels are compiled for AVX-512 with its VL, BW and DQ
// extensions (every processor with VL has all three).
#pragma once

inline bool hasAvx512()
{
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
                             && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    return have;
#else
    return false;
#endif
}
