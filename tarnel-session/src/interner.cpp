/*
 * Hands out one 32-bit key per distinct name and finds the name again from its key. Interning
 * picks a shard by hash and looks under a shared lock, then again under an exclusive one before
 * taking the next key. The table entry is filled before the key enters the shard's map, so a key
 * found there can be resolved.
 */
#include "interner.hpp"

#include <bit>
#include <cstring>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "tarnel/error/error.hpp"

namespace tarnel::session_detail {

namespace {

struct SegmentPos {
  std::size_t segment;
  std::size_t offset;
};

// Key 1 is index 0. With a base of 256, key 257 is index 256: 256 / 256 + 1 = 2 has bit width 2,
// giving segment 1, which starts at 256 * (2 - 1) = 256, so the offset is 0. Key 0 would wrap
// around and must be kept out by the caller.
template <std::size_t kBase>
SegmentPos position(std::uint64_t key) {
  const std::uint64_t index = key - 1;
  const auto segment = static_cast<std::size_t>(std::bit_width(index / kBase + 1) - 1);
  const std::uint64_t start = kBase * ((std::uint64_t{1} << segment) - 1);
  return {segment, static_cast<std::size_t>(index - start)};
}

}  // namespace

Interner& Interner::instance() {
  // Never destroyed: identifiers may be resolved during static destruction.
  static Interner* const interner = new Interner();
  return *interner;
}

Interner::Entry& Interner::entry(std::uint64_t key) {
  const SegmentPos pos = position<kBase>(key);
  std::atomic<Entry*>& slot = segments_[pos.segment];
  Entry* segment = slot.load(std::memory_order_acquire);
  if (segment == nullptr) {
    // Writers of different shards may race to create a segment; one wins.
    auto* fresh = new Entry[kBase << pos.segment];
    // On failure the exchange puts the winner's pointer into `segment`, so both branches leave it
    // at the published array.
    if (slot.compare_exchange_strong(segment, fresh, std::memory_order_acq_rel)) {
      segment = fresh;
    } else {
      delete[] fresh;
    }
  }
  return segment[pos.offset];
}

const Interner::Entry* Interner::find_entry(std::uint64_t key) const {
  if (key == 0) return nullptr;
  const SegmentPos pos = position<kBase>(key);
  const Entry* segment = segments_[pos.segment].load(std::memory_order_acquire);
  return segment == nullptr ? nullptr : &segment[pos.offset];
}

std::uint32_t Interner::intern(std::string_view name, bool copy) {
  const std::size_t hash = std::hash<std::string_view>{}(name);
  Shard& shard = shards_[(hash >> 7) % kShards];
  {
    std::shared_lock lock(shard.lock);
    if (auto it = shard.keys.find(name); it != shard.keys.end()) return it->second;
  }
  std::unique_lock lock(shard.lock);
  // Another thread may have interned the name between the two locks.
  if (auto it = shard.keys.find(name); it != shard.keys.end()) return it->second;

  const std::uint64_t key = next_key_.fetch_add(1, std::memory_order_relaxed);
  if (key > UINT32_MAX) tarnel_stop("identifier interner exhausted: more than 4294967295 distinct names");

  const char* data = name.data();
  // Null data is replaced by an owned empty string even for a static name, because resolve takes a
  // null pointer for a key never handed out.
  if (copy || data == nullptr) {
    auto* owned = new char[name.size() + 1];
    if (!name.empty()) std::memcpy(owned, name.data(), name.size());
    owned[name.size()] = '\0';
    data = owned;
  }
  Entry& e = entry(key);
  e.size = name.size();
  e.data.store(data, std::memory_order_release);
  // The map's key must view the stored bytes, since a copied name's source may be gone after this
  // call.
  shard.keys.emplace(std::string_view(data, name.size()), static_cast<std::uint32_t>(key));
  return static_cast<std::uint32_t>(key);
}

std::string_view Interner::resolve(std::uint32_t key) const {
  const Entry* e = find_entry(key);
  const char* data = e == nullptr ? nullptr : e->data.load(std::memory_order_acquire);
  if (data == nullptr) [[unlikely]]
    tarnel_stop(fmt::format("identifier interner: key {} was never handed out", key));
  return {data, e->size};
}

}  // namespace tarnel::session_detail
