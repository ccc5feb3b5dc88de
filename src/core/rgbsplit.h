// Eight interleaved RGB float pixels (24 consecutive floats) split into one
// register per channel, for kernels compiled for AVX-512.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>

// Reads 24 floats from c with unaligned loads; R receives c[0], c[3], ... c[21], G and B the next
// offsets. The CPU must support AVX-512F and VL at run time.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void splitRgb8(const float* c, __m256* R, __m256* G,
                                                                                  __m256* B)
{
    // Indices 0..15 select lanes of ab and 16..23 select lanes of cc (c[16..23]); the eight
    // trailing zeros fill lanes dropped by the cast to 256 bits.
    const __m512i pickR = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i pickG = _mm512_setr_epi32(1, 4, 7, 10, 13, 16, 19, 22, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i pickB = _mm512_setr_epi32(2, 5, 8, 11, 14, 17, 20, 23, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512 ab = _mm512_loadu_ps(c);
    // Only eight floats are loaded, so reads stop at c[23]; the undefined upper half of cc is
    // never selected, since no index reaches 24.
    const __m512 cc = _mm512_castps256_ps512(_mm256_loadu_ps(c + 16));
    *R = _mm512_castps512_ps256(_mm512_permutex2var_ps(ab, pickR, cc));
    *G = _mm512_castps512_ps256(_mm512_permutex2var_ps(ab, pickG, cc));
    *B = _mm512_castps512_ps256(_mm512_permutex2var_ps(ab, pickB, cc));
}

// The same, each channel widened to double.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void splitRgb8(const float* c, __m512d* R, __m512d* G,
                                                                                  __m512d* B)
{
    // Each group of eight floats widens into exactly one register of eight doubles.
    __m256 r, g, b;
    splitRgb8(c, &r, &g, &b);
    *R = _mm512_cvtps_pd(r);
    *G = _mm512_cvtps_pd(g);
    *B = _mm512_cvtps_pd(b);
}
#endif
