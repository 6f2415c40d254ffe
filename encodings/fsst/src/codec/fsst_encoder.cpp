// The encoder: the lookup structure of a table, and the codes of a value
// from the parse it shares with the trainer.
#include <algorithm>
#include <mutex>
#include <numeric>

#include "fsst_parse.hpp"

namespace tarnel::fsst {

namespace {

// Cleared lookup tables not in use, a few of them kept; the pool is never
// destroyed, so compressors a thread keeps until it ends can still give theirs back.
struct TablesPool {
  static constexpr size_t kKept = 64;
  std::mutex mutex;
  std::vector<void*> free;
};

TablesPool& tables_pool() {
  static TablesPool* pool = new TablesPool();  // NOLINT(cppcoreguidelines-owning-memory): lives as long as the process
  return *pool;
}

}  // namespace

void FsstCompressor::LookupTables::clear() {
  for (const uint16_t at : set_prefixes) prefix[at] = 0;
  for (const uint16_t at : set_slots) slots[at] = Slot{};
  set_prefixes.clear();
  set_slots.clear();
}

void FsstCompressor::ReturnTables::operator()(LookupTables* tables) const noexcept {
  tables->clear();
  TablesPool& pool = tables_pool();
  {
    std::lock_guard lock(pool.mutex);
    if (pool.free.size() < TablesPool::kKept) {
      pool.free.push_back(tables);
      return;
    }
  }
  delete tables;  // NOLINT(cppcoreguidelines-owning-memory): the pool's own deleter
}

FsstCompressor::TablesRef FsstCompressor::take_tables() {
  TablesPool& pool = tables_pool();
  {
    std::lock_guard lock(pool.mutex);
    if (!pool.free.empty()) {
      auto* tables = static_cast<LookupTables*>(pool.free.back());
      pool.free.pop_back();
      return TablesRef(tables);
    }
  }
  return TablesRef(new LookupTables());  // NOLINT(cppcoreguidelines-owning-memory): owned by the TablesRef
}

FsstCompressor::FsstCompressor(std::vector<uint64_t> symbols, std::vector<uint8_t> lengths)
    : symbols_(std::move(symbols)), lengths_(std::move(lengths)), tables_(take_tables()) {
  index_table();
}

FsstCompressor::FsstCompressor(const FsstCompressor& other)
    : FsstCompressor(other.symbols_, other.lengths_) {}

FsstCompressor& FsstCompressor::operator=(const FsstCompressor& other) {
  if (this != &other) replace_table(other.symbols_, other.lengths_);
  return *this;
}

void FsstCompressor::replace_table(std::vector<uint64_t> symbols, std::vector<uint8_t> lengths) {
  if (tables_) {
    tables_->clear();
  } else {
    tables_ = take_tables();  // moved from
  }
  symbols_ = std::move(symbols);
  lengths_ = std::move(lengths);
  index_table();
}

void FsstCompressor::index_table() {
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
  std::vector<uint16_t>& prefix = tables_->prefix;
  std::vector<Slot>& slots = tables_->slots;
  const auto set_prefix = [&](uint16_t at, uint16_t entry) {
    if (prefix[at] == 0) tables_->set_prefixes.push_back(at);
    prefix[at] = entry;
  };
  // Lowest code last, so that it is the one left among equal symbols.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    const auto at = static_cast<uint16_t>(symbols_[*it] & 0xFFFF);
    set_prefix(at, static_cast<uint16_t>((prefix[at] & ~(kShortCode | kShortIsPair)) | *it | kShortIsPair));
  }
  for (const uint8_t code : longer) {
    const uint64_t word = symbols_[code];
    const size_t len = lengths_[code];
    size_t at = slot_of(word);
    while (slots[at].len != 0 && !(slots[at].len == len && slots[at].word == word)) at = (at + 1) % kSlots;
    if (slots[at].len != 0) continue;  // an equal symbol has the lower code
    slots[at] = Slot{word, static_cast<uint8_t>(len), code};
    tables_->set_slots.push_back(static_cast<uint16_t>(at));
    const auto first = static_cast<uint16_t>(word & 0xFFFF);
    set_prefix(first, static_cast<uint16_t>(prefix[first] | (1U << (kLongLengthsShift + len - 3))));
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
