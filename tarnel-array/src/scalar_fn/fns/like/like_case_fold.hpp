#pragma once
// The case folding of ILIKE: Unicode simple case folding, one character to
// one character, so that letters of any script that differ only in case
// (K, k and the Kelvin sign; Σ, σ and ς) compare equal.

namespace tarnel {

char32_t simple_case_fold(char32_t c);

}  // namespace tarnel
