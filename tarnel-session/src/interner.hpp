#pragma once
// The process-wide string interner behind `Id`: name to key in sharded hash
// maps, key to name in a table whose segments never move, so resolving a key
// takes no lock. Created on first use and never freed; every interned name
// stays valid until the process ends.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

namespace tarnel::session_detail {

class Interner {
 public:
  static Interner& instance();

  // A name that lives for the whole run, kept by reference.
  std::uint32_t intern_static(std::string_view name) { return intern(name, false); }
  // A name that must be copied into the interner's storage.
  std::uint32_t intern_copy(std::string_view name) { return intern(name, true); }
  // A key that the interner never handed out stops the program.
  std::string_view resolve(std::uint32_t key) const;

 private:
  Interner() = default;
  std::uint32_t intern(std::string_view name, bool copy);

  struct Entry {
    std::atomic<const char*> data{nullptr};  // published last, with release
    std::size_t size = 0;
  };
  // Segment s holds kBase << s entries, so 25 segments cover every 32-bit key.
  static constexpr std::size_t kBase = 256;
  static constexpr std::size_t kSegments = 25;
  Entry& entry(std::uint64_t key);
  const Entry* find_entry(std::uint64_t key) const;

  struct alignas(64) Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<std::string_view, std::uint32_t> keys;
  };
  static constexpr std::size_t kShards = 32;

  std::array<Shard, kShards> shards_;
  std::array<std::atomic<Entry*>, kSegments> segments_{};
  std::atomic<std::uint64_t> next_key_{1};
};

}  // namespace tarnel::session_detail
