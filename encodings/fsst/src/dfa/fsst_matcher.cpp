// Compiling and running the LIKE automata over codes.
#include "dfa/fsst_matcher.hpp"

#include <algorithm>

#include <tarnel/buffer/buffer_mut.hpp>

namespace tarnel::fsst {

namespace {

// A prefix of n bytes uses states 0 to n + 1 and the sentinel n + 2, so 253 makes the sentinel
// 255, the largest value a one-byte state can hold.
constexpr size_t kMaxPrefix = 253;
// The contains automaton has no fail state, so its sentinel is n + 1 and the limit is one byte
// higher.
constexpr size_t kMaxNeedle = 254;
constexpr size_t kColumns = 256;
constexpr uint8_t kEscape = 255;

// The symbol rows copied into the code columns; codes past the table keep
// `fill`, and column 255 leads to the escape sentinel.
std::vector<uint8_t> code_transitions(std::span<const uint8_t> symbol_rows, size_t nsymbols, size_t n_states,
                                      uint8_t fill, uint8_t sentinel) {
  // Rows widen from nsymbols to 256 columns so that state * 256 + code is a direct index. With 3
  // symbols, state 1 moves from entries 3 to 5 into entries 256 to 258.
  std::vector<uint8_t> out(n_states * kColumns, fill);
  for (size_t s = 0; s < n_states; ++s) {
    std::copy_n(symbol_rows.begin() + static_cast<ptrdiff_t>(s * nsymbols), nsymbols,
                out.begin() + static_cast<ptrdiff_t>(s * kColumns));
    out[s * kColumns + kEscape] = sentinel;
  }
  return out;
}

// The cap of 255 keeps code 255 free for the escape, and the smaller span bounds the reads of
// both.
size_t table_size(std::span<const uint64_t> symbols, std::span<const uint8_t> lengths) {
  return std::min({symbols.size(), lengths.size(), size_t{255}});
}

}  // namespace

// Succeeds only when the pattern from start is a literal closed by a single final %, with
// backslashes removed. So a\%b% gives a%b, while abc, a%b% and a_% give nothing. A lone % gives an
// empty literal, which callers must tell apart from no result.
std::optional<std::vector<uint8_t>> extract_like_literal(std::span<const uint8_t> pattern, size_t start) {
  std::vector<uint8_t> literal;
  size_t i = start;
  while (true) {
    if (i >= pattern.size()) return std::nullopt;
    const uint8_t b = pattern[i];
    if (b == '\\') {
      // A backslash at the end stands for itself, and then no % follows.
      const uint8_t c = i + 1 < pattern.size() ? pattern[i + 1] : uint8_t{'\\'};
      literal.push_back(c);
      i = std::min(i + 2, pattern.size());
      continue;
    }
    if (b == '%') {
      if (i + 1 == pattern.size()) return literal;
      return std::nullopt;
    }
    if (b == '_') return std::nullopt;
    literal.push_back(b);
    ++i;
  }
}

// Runs each symbol's bytes through the byte table from each state, so that one lookup per code is
// enough when matching. The accept row keeps its initial fill, which makes accept final.
std::vector<uint8_t> build_symbol_transitions(std::span<const uint64_t> symbols, std::span<const uint8_t> lengths,
                                              std::span<const uint8_t> byte_table, uint8_t n_states, uint8_t accept) {
  const size_t n = table_size(symbols, lengths);
  std::vector<uint8_t> out(n * n_states, accept);
  for (size_t s = 0; s < n_states; ++s) {
    if (s == accept) continue;
    for (size_t c = 0; c < n; ++c) {
      // A symbol is packed into 64 bits, so a longer length would shift by 64 or more, which is
      // undefined.
      const size_t len = std::min<size_t>(lengths[c], 8);
      uint8_t t = static_cast<uint8_t>(s);
      for (size_t k = 0; k < len && t != accept; ++k) {
        // The first byte of a symbol is the lowest one: 0x6261 is read as a, then b.
        const uint8_t byte = static_cast<uint8_t>(symbols[c] >> (8 * k));
        t = byte_table[size_t{t} * kColumns + byte];
      }
      out[s * n + c] = t;
    }
  }
  return out;
}

// States below len count the prefix bytes matched so far, len accepts and len + 1 fails. For ab,
// state 2 accepts, 3 fails and 4 is the sentinel, which has no row of its own.
CodeDfa prefix_dfa(std::span<const uint8_t> prefix, std::span<const uint64_t> symbols,
                   std::span<const uint8_t> lengths) {
  const size_t len = prefix.size();
  const auto accept = static_cast<uint8_t>(len);
  const auto fail = static_cast<uint8_t>(len + 1);
  const size_t n_states = len + 2;
  // Starting from fail leaves one way forward per state and makes the fail row lead back to
  // itself.
  std::vector<uint8_t> escape(n_states * kColumns, fail);
  for (size_t k = 0; k < len; ++k) escape[k * kColumns + prefix[k]] = static_cast<uint8_t>(k + 1);
  std::fill_n(escape.begin() + static_cast<ptrdiff_t>(len * kColumns), kColumns, accept);
  const std::vector<uint8_t> rows =
      build_symbol_transitions(symbols, lengths, escape, static_cast<uint8_t>(n_states), accept);
  CodeDfa dfa;
  dfa.transitions = code_transitions(rows, table_size(symbols, lengths), n_states, fail, static_cast<uint8_t>(len + 2));
  dfa.escape_transitions = std::move(escape);
  dfa.accept_state = accept;
  dfa.escape_sentinel = static_cast<uint8_t>(len + 2);
  dfa.fail_state = fail;
  return dfa;
}

// The state is the number of needle bytes matched up to the current byte, so a mismatch falls back
// to a shorter match instead of failing. The needle must not be empty, which try_new ensures.
CodeDfa contains_dfa(std::span<const uint8_t> needle, std::span<const uint64_t> symbols,
                     std::span<const uint8_t> lengths) {
  const size_t len = needle.size();
  // Entry j is the length of the longest proper prefix of the needle that also ends at j; aab
  // gives 0, 1, 0.
  std::vector<uint8_t> failure(len, 0);
  for (size_t j = 1, k = 0; j < len; ++j) {
    while (k > 0 && needle[k] != needle[j]) k = failure[k - 1];
    if (needle[k] == needle[j]) ++k;
    failure[j] = static_cast<uint8_t>(k);
  }
  const auto accept = static_cast<uint8_t>(len);
  const size_t n_states = len + 1;
  std::vector<uint8_t> escape(n_states * kColumns, 0);
  for (size_t s = 0; s < len; ++s) {
    for (size_t b = 0; b < kColumns; ++b) {
      // Follows the fallbacks until b extends a match or none is left. For aab in state 2, another
      // a falls back to 1 and extends to 2 again, so aaab is still found.
      size_t o = s;
      while (true) {
        if (b == needle[o]) {
          escape[s * kColumns + b] = static_cast<uint8_t>(o + 1);
          break;
        }
        if (o == 0) {
          escape[s * kColumns + b] = 0;
          break;
        }
        o = failure[o - 1];
      }
    }
  }
  std::fill_n(escape.begin() + static_cast<ptrdiff_t>(len * kColumns), kColumns, accept);
  const std::vector<uint8_t> rows =
      build_symbol_transitions(symbols, lengths, escape, static_cast<uint8_t>(n_states), accept);
  CodeDfa dfa;
  dfa.transitions = code_transitions(rows, table_size(symbols, lengths), n_states, 0, static_cast<uint8_t>(len + 1));
  dfa.escape_transitions = std::move(escape);
  dfa.accept_state = accept;
  dfa.escape_sentinel = static_cast<uint8_t>(len + 1);
  return dfa;
}

// An empty optional means the pattern is not supported, whereas a matcher without an automaton
// accepts every row.
std::optional<FsstMatcher> FsstMatcher::try_new(std::span<const uint8_t> pattern, std::span<const uint64_t> symbols,
                                                std::span<const uint8_t> lengths) {
  if (std::optional<std::vector<uint8_t>> prefix = extract_like_literal(pattern, 0)) {
    if (prefix->empty()) return FsstMatcher(std::nullopt);
    if (prefix->size() > kMaxPrefix) return std::nullopt;
    return FsstMatcher(prefix_dfa(*prefix, symbols, lengths));
  }
  // A lone % was already handled as an empty prefix; %% arrives here and gives an empty needle.
  if (pattern.empty() || pattern[0] != '%') return std::nullopt;
  const std::optional<std::vector<uint8_t>> needle = extract_like_literal(pattern, 1);
  if (!needle) return std::nullopt;
  if (needle->empty()) return FsstMatcher(std::nullopt);
  if (needle->size() > kMaxNeedle) return std::nullopt;
  return FsstMatcher(contains_dfa(*needle, symbols, lengths));
}

// Stops at the first accept or fail, leaving the remaining codes unread.
bool FsstMatcher::matches(std::span<const uint8_t> codes) const {
  if (!dfa_) return true;
  const CodeDfa& d = *dfa_;
  const uint8_t* const trans = d.transitions.data();
  const uint8_t* const esc = d.escape_transitions.data();
  const bool has_fail = d.fail_state.has_value();
  const uint8_t fail = d.fail_state.value_or(0);
  size_t state = 0;
  for (size_t i = 0; i < codes.size();) {
    uint8_t next = trans[state * kColumns + codes[i++]];
    // The sentinel is not a state, so state is kept and the following byte is looked up as a
    // literal in the escape table. Codes that end right after an escape do not match.
    if (next == d.escape_sentinel) {
      if (i == codes.size()) return false;
      next = esc[state * kColumns + codes[i++]];
    }
    if (next == d.accept_state) return true;
    if (has_fail && next == fail) return false;
    state = next;
  }
  // Accept returns inside the loop, so this is false for rows that run out early, including an
  // empty row, which stays in state 0.
  return state == d.accept_state;
}

// Packs 64 results per word, with row w * 64 + k in bit k. Offsets need len + 1 entries, because
// each row ends where the next one begins.
template <class O>
BitBuffer FsstMatcher::match_rows(uint64_t len, std::span<const O> offsets, std::span<const uint8_t> codes,
                                  bool negated) const {
  if (len == 0) return BitBuffer::empty();
  const size_t words = (len + 63) / 64;
  BufferMut<uint64_t> out = BufferMut<uint64_t>::with_capacity(words);
  const uint64_t flip = negated ? ~uint64_t{0} : 0;
  for (size_t w = 0; w < words; ++w) {
    const uint64_t first = w * 64;
    // The last word may be partial: 130 rows take 3 words, and the last holds 2 rows.
    const uint64_t count = std::min<uint64_t>(64, len - first);
    uint64_t bits = 0;
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t row = first + k;
      const auto start = static_cast<size_t>(offsets[row]);
      const auto end = static_cast<size_t>(offsets[row + 1]);
      bits |= uint64_t{matches(codes.subspan(start, end - start))} << k;
    }
    // Negation flips the whole word, including bits past the last row; len tells the bit buffer
    // where the rows end.
    out.push(bits ^ flip);
  }
  ByteBuffer bytes = ByteBuffer::from_bytes_aligned(std::move(out).freeze().into_bytes(), Alignment(8));
  return BitBuffer::new_with_offset(std::move(bytes), len, 0);
}

// The template body is in this source file, so each offset type used by a caller elsewhere needs
// an instantiation here.
template BitBuffer FsstMatcher::match_rows<uint8_t>(uint64_t, std::span<const uint8_t>, std::span<const uint8_t>,
                                                    bool) const;
template BitBuffer FsstMatcher::match_rows<uint16_t>(uint64_t, std::span<const uint16_t>, std::span<const uint8_t>,
                                                     bool) const;
template BitBuffer FsstMatcher::match_rows<uint32_t>(uint64_t, std::span<const uint32_t>, std::span<const uint8_t>,
                                                     bool) const;
template BitBuffer FsstMatcher::match_rows<uint64_t>(uint64_t, std::span<const uint64_t>, std::span<const uint8_t>,
                                                     bool) const;
template BitBuffer FsstMatcher::match_rows<int8_t>(uint64_t, std::span<const int8_t>, std::span<const uint8_t>,
                                                   bool) const;
template BitBuffer FsstMatcher::match_rows<int16_t>(uint64_t, std::span<const int16_t>, std::span<const uint8_t>,
                                                    bool) const;
template BitBuffer FsstMatcher::match_rows<int32_t>(uint64_t, std::span<const int32_t>, std::span<const uint8_t>,
                                                    bool) const;
template BitBuffer FsstMatcher::match_rows<int64_t>(uint64_t, std::span<const int64_t>, std::span<const uint8_t>,
                                                    bool) const;

}  // namespace tarnel::fsst
