#pragma once

#include <cstddef>

namespace tarnel::utf8_detail {

// The UTF-8 bytes of `c`, a code point outside the surrogates, written to
// `out` (room for 4); their count.
size_t encode_utf8(char32_t c, char* out) noexcept;

}  // namespace tarnel::utf8_detail
