// The encoder: the lookup structure of a table, and the codes of a value
// from the parse it shares with the trainer.
#include <algorithm>
#include <numeric>

#include "fsst_parse.hpp"

namespace tarnel::fsst {

FsstCompressor::FsstCompressor(std::vector<uint64_t> symbols, std::vector<uint8_t> lengths)
    : symbols_(std::move(symbols)), lengths_(std::move(lengths)) {
  for (size_t i = 0; i < symbols_.size(); ++i) symbols_[i] &= symbol_mask(lengths_[i]);
  single_.fill(kNoCode);
  std::vector<uint8_t> pairs;
  std::vector<uint8_t> longer;
  for (size_t i = 0; i < symbols_.size(); ++i) {
    const auto code = static_cast<uint8_t>(i);
    if (lengths_[i] >= 3) {
      longer.push_back(code);
    } else if (lengths_[i] == 2) {
      pairs.push_back(code);
    } else if (single_[static_cast<uint8_t>(symbols_[i])] == kNoCode) {
      single_[static_cast<uint8_t>(symbols_[i])] = code;  // the lowest code of equal symbols
    }
  }
  prefix_.assign(size_t{1} << 16, 0);
  // Lowest code last, so that it is the one left among equal symbols.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    uint16_t& entry = prefix_[symbols_[*it] & 0xFFFF];
    entry = static_cast<uint16_t>((entry & ~(kShortCode | kShortIsPair)) | *it | kShortIsPair);
  }
  slots_.resize(kSlots);
  for (const uint8_t code : longer) {
    const uint64_t word = symbols_[code];
    const size_t len = lengths_[code];
    size_t at = slot_of(word);
    while (slots_[at].len != 0 && !(slots_[at].len == len && slots_[at].word == word)) at = (at + 1) % kSlots;
    if (slots_[at].len != 0) continue;  // an equal symbol has the lower code
    slots_[at] = Slot{word, static_cast<uint8_t>(len), code};
    prefix_[word & 0xFFFF] |= static_cast<uint16_t>(1U << (kLongLengthsShift + len - 3));
  }
}

FsstCompressor FsstCompressor::from_table(std::span<const uint64_t> symbols, std::span<const uint8_t> lengths) {
  const size_t n = std::min({symbols.size(), lengths.size(), kMaxSymbols});
  std::vector<uint8_t> lens(lengths.begin(), lengths.begin() + static_cast<ptrdiff_t>(n));
  for (uint8_t& l : lens) l = static_cast<uint8_t>(std::clamp<size_t>(l, 1, kMaxSymbolLength));
  return FsstCompressor(std::vector<uint64_t>(symbols.begin(), symbols.begin() + static_cast<ptrdiff_t>(n)),
                        std::move(lens));
}

size_t FsstCompressor::compress_into(std::span<const uint8_t> value, uint8_t* out) const {
  size_t o = 0;
  // The literal is stored after every code and kept only after an escape.
  for_each_code(value, [&](uint32_t code, uint8_t literal) {
    out[o] = static_cast<uint8_t>(code);
    out[o + 1] = literal;
    o += code == kEscapeCode ? 2 : 1;
  });
  return o;
}

void FsstCompressor::compress(std::span<const uint8_t> value, std::vector<uint8_t>& out) const {
  if (out.capacity() < 2 * value.size()) out.reserve(2 * value.size());
  out.resize(2 * value.size());
  out.resize(compress_into(value, out.data()));
}

}  // namespace tarnel::fsst
