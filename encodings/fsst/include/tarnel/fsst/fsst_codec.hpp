#pragma once
// The string codec behind the FSST encoding: a table of at most 255 symbols
// of 1 to 8 bytes, and per value a run of one-byte codes. Code c below the
// symbol count stands for symbol c; the escape code 255 is followed by one
// literal byte. A value's codes are never longer than twice the value.
//
// Symbols are 8-byte little-endian words whose first bytes in memory order
// are the symbol's bytes. A table is stored with its multi-byte symbols first,
// in non-decreasing length, then all one-byte symbols.
//
// Training and encoding are deterministic: the same values give the same
// table on every machine, and the codes of a value are a pure function of
// (table, value), so two converts of one input write the same bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <tarnel/error/result.hpp>

namespace tarnel::fsst {

inline constexpr uint8_t kEscapeCode = 255;
inline constexpr size_t kMaxSymbols = 255;
inline constexpr size_t kMaxSymbolLength = 8;
// Room a decoder needs beyond the decoded bytes: it stores whole 8-byte words.
inline constexpr size_t kDecodeSlack = 7;

// The low `len` bytes of a symbol word (len 1 to 8).
constexpr uint64_t symbol_mask(size_t len) { return len >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * len)) - 1; }

// A trained (or stored) symbol table with the lookup structure of the encoder.
class FsstCompressor {
 public:
  // Trains on a sample of `values` (empty values count, the list may be empty).
  static FsstCompressor train(std::span<const std::span<const uint8_t>> values);
  // The compressor of a stored table; the table must hold at most 255
  // symbols with lengths 1 to 8 (as validated arrays do).
  static FsstCompressor from_table(std::span<const uint64_t> symbols, std::span<const uint8_t> lengths);

  size_t nsymbols() const { return symbols_.size(); }
  // Each word holds only its symbol's bytes (the bytes above its length are 0).
  std::span<const uint64_t> symbols() const { return symbols_; }
  std::span<const uint8_t> symbol_lengths() const { return lengths_; }

  // The codes of `value` into `out` (at least 2 x value bytes of room); their count.
  size_t compress_into(std::span<const uint8_t> value, uint8_t* out) const;
  // The codes of `value`, replacing the content of `out`.
  void compress(std::span<const uint8_t> value, std::vector<uint8_t>& out) const;
  // Calls emit(code, literal) for each code of `value` in order; `literal` is
  // the byte an escape stands for (any byte after other codes). Defined in
  // codec/fsst_parse.hpp, for the encoder and the trainer.
  template <class Emit>
  void for_each_code(std::span<const uint8_t> value, Emit&& emit) const;

 private:
  FsstCompressor(std::vector<uint64_t> symbols, std::vector<uint8_t> lengths);
  // Puts `symbols` in place of the table, with the lookup structure a new
  // compressor of them would have: the trainer parses with a table of every
  // round, and clearing what the last one set beats a new 144 KiB of lookup
  // tables per round on the values of a small chunk.
  void replace_table(std::vector<uint64_t> symbols, std::vector<uint8_t> lengths);
  // Fills the lookup structure of `symbols_` into cleared tables.
  void index_table();

  // One table entry per two-byte prefix (first byte in the low bits) holds
  // the code of the two-byte symbol of those bytes, if any, and which lengths
  // of 3 to 8 bytes have symbols starting with them; those are probed longest
  // first in a hash table of (bytes, length). An entry of 0: neither.
  static constexpr uint16_t kShortCode = 0xFF;         // the two-byte symbol's code
  static constexpr uint16_t kShortIsPair = 1U << 8;    // there is a two-byte symbol
  static constexpr unsigned kLongLengthsShift = 9;     // bit L - 3 for length L
  static constexpr size_t kSlots = 1024;               // a quarter full at most
  static size_t slot_of(uint64_t word) { return static_cast<size_t>((word * 0x9E3779B97F4A7C15ULL) >> 54); }
  // No one-byte symbol for a byte (255 is never a symbol's code).
  static constexpr uint8_t kNoCode = kEscapeCode;

  struct Slot {
    uint64_t word = 0;  // the symbol's bytes, the rest zero
    uint8_t len = 0;    // 0: empty
    uint8_t code = 0;
  };

  template <bool kWhole>
  static uint32_t code_at(uint64_t word, size_t avail, const uint16_t* prefix, const Slot* slots,
                          const uint8_t* single, size_t& len);

  // The two lookup tables, 144 KiB, taken cleared from a pool shared by all
  // compressors and given back cleared: a compressor of a small chunk's table
  // would spend more on zeroing fresh ones than on its work.
  struct LookupTables {
    std::vector<uint16_t> prefix = std::vector<uint16_t>(size_t{1} << 16, 0);
    // The lowest code of each symbol of 3 bytes or more, by linear probing.
    std::vector<Slot> slots = std::vector<Slot>(kSlots);
    std::vector<uint16_t> set_prefixes;  // the entries of `prefix` not 0
    std::vector<uint16_t> set_slots;     // the slots not empty
    // Back to all empty, through the entries that were set.
    void clear();
  };
  struct ReturnTables {
    void operator()(LookupTables* tables) const noexcept;
  };
  using TablesRef = std::unique_ptr<LookupTables, ReturnTables>;
  static TablesRef take_tables();

  std::vector<uint64_t> symbols_;
  std::vector<uint8_t> lengths_;
  TablesRef tables_;
  // The lowest code of the one-byte symbol of each byte, or kNoCode.
  std::array<uint8_t, 256> single_{};

 public:
  FsstCompressor(const FsstCompressor& other);
  FsstCompressor& operator=(const FsstCompressor& other);
  FsstCompressor(FsstCompressor&&) noexcept = default;
  FsstCompressor& operator=(FsstCompressor&&) noexcept = default;
  ~FsstCompressor() = default;
};

// Decodes code streams over one table. Every code is checked: a code at or
// above the symbol count, an escape without its byte, or output beyond the
// bound is an error, never a read or write out of range.
class FsstDecoder {
 public:
  FsstDecoder(std::span<const uint64_t> symbols, std::span<const uint8_t> lengths);

  // Decodes `codes` into `out`, writing at most out.size() - kDecodeSlack
  // decoded bytes (the last kDecodeSlack bytes are scratch for word stores);
  // the number of decoded bytes. When `non_ascii` is given, it is set to
  // whether a decoded byte may be at or above 0x80 (false: all are ASCII).
  TarnelResult<size_t> decompress(std::span<const uint8_t> codes, std::span<uint8_t> out,
                                  bool* non_ascii = nullptr) const;
  // One value's decoded bytes, exactly.
  TarnelResult<std::vector<uint8_t>> decompress_value(std::span<const uint8_t> codes) const;

 private:
  size_t nsymbols_;
  bool non_ascii_symbols_ = false;
  std::array<uint64_t, kMaxSymbols> words_{};
  std::array<uint8_t, kMaxSymbols> lengths_{};
};

}  // namespace tarnel::fsst
