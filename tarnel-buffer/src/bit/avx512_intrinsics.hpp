#pragma once
// <immintrin.h> for the AVX-512 sources.
//
// GCC 12.2's AVX-512 headers pass an undefined vector as the merge operand of
// unmasked intrinsics and then warn about it once inlined (GCC bug 105593).
// Clang has no such warning, nor the "-Wmaybe-uninitialized" group.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
