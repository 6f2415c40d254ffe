// The portable build of the block kernels (see fl_kernels_impl.inc).
#include <cstddef>
#include <cstdint>
#include <utility>

#include <immintrin.h>

#include "tarnel/fastlanes/fl_kernels.hpp"

#define TN_FL_BUILD_NS portable
#define TN_FL_BUILD_NAME "portable"
#include "fl_kernels_impl.inc"
