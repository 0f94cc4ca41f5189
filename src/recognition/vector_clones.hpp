// TAVRIN_VECTOR_CLONES marks a hot loop to be compiled twice, for AVX2 and for the baseline
// processor, with the version picked at load time; elsewhere it marks nothing.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVRIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVRIN_VECTOR_CLONES
#endif
