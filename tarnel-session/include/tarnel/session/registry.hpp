#pragma once
// `Registry<T>`: identifier to plug-in, read by every deserializer and
// registered into by every encoding module. A shared handle to a sharded
// concurrent map: a lookup read-locks one shard, a registration write-locks
// one shard, and copies of the handle see the same plug-ins.
//
// T is the registry's plug-in handle, cheap to copy (a pointer to a static
// plug-in or a shared reference to an allocated one).

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarnel/utils/debug_map.hpp"
#include "tarnel/session/id.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

namespace session_detail {
// A power of two above 1, from the processor count; fixed for the process.
std::size_t registry_shard_count();
inline std::size_t shard_index(Id id, std::size_t shard_count) {
  return static_cast<std::size_t>((std::uint64_t{id.key()} * 0x9E3779B97F4A7C15ULL) >> 32) & (shard_count - 1);
}
}  // namespace session_detail

template <class T>
class Registry {
 public:
  Registry() : inner_(std::make_shared<Inner>(session_detail::registry_shard_count())) {}

  // Replaces (and releases) a plug-in registered earlier under the same id.
  void register_plugin(Id id, T plugin) const {
    Shard& shard = shard_of(id);
    std::optional<T> replaced;
    {
      std::unique_lock lock(shard.lock);
      auto [it, inserted] = shard.plugins.try_emplace(id, std::move(plugin));
      if (!inserted) replaced.emplace(std::exchange(it->second, std::move(plugin)));
    }
    // `replaced` is released here, outside the lock.
  }

  std::optional<T> find(Id id) const {
    const Shard& shard = shard_of(id);
    std::shared_lock lock(shard.lock);
    const auto it = shard.plugins.find(id);
    if (it == shard.plugins.end()) return std::nullopt;
    return it->second;
  }

  // The registered identifiers in name order: the same list whatever the
  // shard count, for callers that walk every plug-in.
  std::vector<Id> ids() const {
    std::vector<Id> out;
    for (std::size_t i = 0; i < inner_->count; ++i) {
      const Shard& shard = inner_->shards[i];
      std::shared_lock lock(shard.lock);
      for (const auto& entry : shard.plugins) out.push_back(entry.first);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Registry({Id("name"): plug-in, ...}), shard after shard: a tuple form.
  void fmt_debug(DebugWriter& w) const {
    w.tuple("Registry")
        .field_with([&](DebugWriter& mw) {
          DebugMap map(mw);
          for (std::size_t i = 0; i < inner_->count; ++i) {
            const Shard& shard = inner_->shards[i];
            std::shared_lock lock(shard.lock);
            for (const auto& [id, plugin] : shard.plugins) map.entry(id, plugin);
          }
          map.finish();
        })
        .finish();
  }

 private:
  struct alignas(64) Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<Id, T> plugins;
  };
  struct Inner {
    explicit Inner(std::size_t n) : count(n), shards(std::make_unique<Shard[]>(n)) {}
    std::size_t count;
    std::unique_ptr<Shard[]> shards;
  };
  Shard& shard_of(Id id) const { return inner_->shards[session_detail::shard_index(id, inner_->count)]; }

  std::shared_ptr<Inner> inner_;
};

}  // namespace tarnel
