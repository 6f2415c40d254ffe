#pragma once
// `ShardedMap<K, V>`: a concurrent hash map split into shards, each behind
// its own reader-writer lock, so that threads touching different keys rarely
// meet. Values are returned by copy (hold shared handles in it).
//
// `update(key, f)` runs `f(std::optional<V>& slot)` with the key's shard
// locked: read, fill, replace or clear (reset) the slot in one step, e.g.
// join a computation already in flight or start a new one.

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace tarnel {

template <class K, class V, class Hash = std::hash<K>, std::size_t Shards = 32>
class ShardedMap {
 public:
  std::optional<V> get(const K& key) const {
    const Shard& shard = shard_of(key);
    std::shared_lock lock(shard.mutex);
    auto it = shard.map.find(key);
    if (it == shard.map.end()) return std::nullopt;
    return it->second;
  }

  void insert_or_assign(K key, V value) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    shard.map.insert_or_assign(std::move(key), std::move(value));
  }

  bool erase(const K& key) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    return shard.map.erase(key) > 0;
  }

  // `f` returns by value (the slot is written back after it returns, or
  // when it throws; then what it throws passes on). Writing back a new key
  // allocates: that happens in plain code, never in a destructor, so that a
  // failure there reaches the caller as the exception it is.
  template <class F>
  auto update(const K& key, F&& f) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    std::optional<V> slot;
    const auto it = shard.map.find(key);
    if (it != shard.map.end()) slot.emplace(std::move(it->second));
    const auto write_back = [&] {
      if (it == shard.map.end()) {
        if (slot) shard.map.insert_or_assign(key, std::move(*slot));
      } else if (slot) {
        it->second = std::move(*slot);
      } else {
        shard.map.erase(it);
      }
    };
    // `f`'s own result, with the slot written back also when it throws.
    const auto run = [&]() -> decltype(auto) {
      try {
        return std::forward<F>(f)(slot);
      } catch (...) {
        write_back();
        throw;
      }
    };
    if constexpr (std::is_void_v<decltype(run())>) {
      run();
      write_back();
    } else {
      auto result = run();
      write_back();
      return result;
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      n += shard.map.size();
    }
    return n;
  }

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<K, V, Hash> map;
  };
  Shard& shard_of(const K& key) { return shards_[mix(Hash{}(key)) % Shards]; }
  const Shard& shard_of(const K& key) const { return shards_[mix(Hash{}(key)) % Shards]; }
  // Identity hashes of small integers would put neighbours in neighbouring shards only.
  static std::size_t mix(std::size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
  }
  std::array<Shard, Shards> shards_;
};

}  // namespace tarnel
