#pragma once
// LIKE patterns matched on FSST codes without decoding: a literal prefix
// ("abc%") or a literal substring ("%abc%") compiles into an automaton whose
// transitions are indexed by the codes themselves, one lookup per code and
// two per escaped byte. "%" and "%%" match every row; any other shape is
// unsupported and the caller decodes instead.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <tarnel/buffer/bit_buffer.hpp>

namespace tarnel::fsst {

// The literal the pattern spells from `start` up to a single trailing %, or
// none (no trailing %, a % or _ inside, a dangling backslash). A backslash
// makes the next byte literal.
std::optional<std::vector<uint8_t>> extract_like_literal(std::span<const uint8_t> pattern, size_t start);

// The state reached from every state through every symbol: `n_states` rows
// of one entry per symbol (state s, symbol c at s * nsymbols + c). A byte
// walk stops early at the accept state.
std::vector<uint8_t> build_symbol_transitions(std::span<const uint64_t> symbols, std::span<const uint8_t> lengths,
                                              std::span<const uint8_t> byte_table, uint8_t n_states, uint8_t accept);

// An automaton over codes: `transitions` by code (column 255 holds the escape
// sentinel), `escape_transitions` by literal byte, both 256 columns per state.
struct CodeDfa {
  std::vector<uint8_t> transitions;
  std::vector<uint8_t> escape_transitions;
  uint8_t accept_state = 0;
  uint8_t escape_sentinel = 0;
  std::optional<uint8_t> fail_state;  // prefixes only
};

// The prefix automaton (prefix of 1 to 253 bytes).
CodeDfa prefix_dfa(std::span<const uint8_t> prefix, std::span<const uint64_t> symbols, std::span<const uint8_t> lengths);
// The substring automaton (needle of 1 to 254 bytes), Knuth-Morris-Pratt states.
CodeDfa contains_dfa(std::span<const uint8_t> needle, std::span<const uint64_t> symbols,
                     std::span<const uint8_t> lengths);

class FsstMatcher {
 public:
  // None for a pattern the automaton does not handle.
  static std::optional<FsstMatcher> try_new(std::span<const uint8_t> pattern, std::span<const uint64_t> symbols,
                                            std::span<const uint8_t> lengths);

  bool match_all() const { return !dfa_.has_value(); }
  // Whether one row's codes match.
  bool matches(std::span<const uint8_t> codes) const;
  // One bit per row (the match, exclusive-or `negated`); the offsets must
  // have been checked to rise within `codes`.
  template <class O>
  BitBuffer match_rows(uint64_t len, std::span<const O> offsets, std::span<const uint8_t> codes, bool negated) const;

 private:
  explicit FsstMatcher(std::optional<CodeDfa> dfa) : dfa_(std::move(dfa)) {}
  std::optional<CodeDfa> dfa_;
};

}  // namespace tarnel::fsst
