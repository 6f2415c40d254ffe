#pragma once
// `SwapMap<K, V>`: a copy-on-write map behind a swappable pointer. Readers take
// a consistent snapshot without any lock; a writer clones the current map,
// changes the clone and publishes it by compare-and-swap, retrying from the
// latest map on contention. Copies of the handle share the pointer.
//
// Hashing is seeded per map (drawn at creation, kept by every clone).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "tarnel/session/arc_swap.hpp"
#include "tarnel/utils/debug_map.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

namespace session_detail {
// A fresh 64-bit seed per call, from a process-wide random start.
std::uint64_t next_random_seed();

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
}  // namespace session_detail

template <class K, class V, class Hash = std::hash<K>>
class SwapMap {
 public:
  struct SeededHash {
    std::uint64_t seed;
    std::size_t operator()(const K& key) const {
      return static_cast<std::size_t>(session_detail::mix64(static_cast<std::uint64_t>(Hash{}(key)) ^ seed));
    }
  };
  using Map = std::unordered_map<K, V, SeededHash>;

  // A published version of the map, alive while the snapshot lives.
  class Snapshot {
   public:
    const V* find(const K& key) const {
      const auto it = guard_->find(key);
      return it == guard_->end() ? nullptr : &it->second;
    }
    const Map& map() const { return *guard_; }

   private:
    friend class SwapMap;
    explicit Snapshot(typename ArcSwap<Map>::Guard guard) : guard_(std::move(guard)) {}
    typename ArcSwap<Map>::Guard guard_;
  };

  SwapMap() : maps_(std::make_shared<ArcSwap<Map>>(Map(0, SeededHash{session_detail::next_random_seed()}))) {}

  Snapshot load_snapshot() const { return Snapshot(maps_->load()); }

  std::optional<V> get(const K& key) const {
    const Snapshot snapshot = load_snapshot();
    if (const V* v = snapshot.find(key)) return *v;
    return std::nullopt;
  }

  // Maps `key` to `value`, releasing a value it replaces.
  void insert(K key, V value) const {
    update([&](Map& map) { map.insert_or_assign(key, value); });
  }

  // Publishes a clone of the current map changed by `change(Map&)`. On
  // contention `change` runs again on a clone of the newer map.
  template <class F>
  void update(F&& change) const {
    maps_->rcu([&](const Map& current) {
      Map next = current;
      change(next);
      return next;
    });
  }

  // SwapMap({key: value, ...}) of the current snapshot, a tuple form.
  void fmt_debug(DebugWriter& w) const {
    const Snapshot snapshot = load_snapshot();
    w.tuple("SwapMap")
        .field_with([&](DebugWriter& mw) {
          DebugMap map(mw);
          for (const auto& [k, v] : snapshot.map()) map.entry(k, v);
          map.finish();
        })
        .finish();
  }

 private:
  std::shared_ptr<ArcSwap<Map>> maps_;
};

}  // namespace tarnel
