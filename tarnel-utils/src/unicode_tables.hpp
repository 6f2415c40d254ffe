/*
 * Declares code point range tables and their lengths; a range with first equal to last covers a
 * single code point.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::unicode_detail {

struct CodePointRange {
  char32_t first;
  char32_t last;  // inclusive
};

// Sorted, disjoint ranges (generated).
extern const CodePointRange kNotPrintable[];
extern const std::size_t kNotPrintable_len;
extern const CodePointRange kGraphemeExtend[];
extern const std::size_t kGraphemeExtend_len;

}  // namespace tarnel::unicode_detail
