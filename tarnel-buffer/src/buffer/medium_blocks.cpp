#include "buffer/medium_blocks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <tarnel/utils/parallelism.hpp>

#include "buffer/kept_blocks.hpp"
#include "buffer/large_blocks.hpp"

namespace tarnel::detail {
namespace {

// Four classes per power of two, from just over 32 KiB to 2 MiB: a request
// rounds up by at most a quarter.
constexpr unsigned kLowestPower = 15;
constexpr unsigned kHighestPower = 20;
constexpr size_t kClassCount = (kHighestPower - kLowestPower + 1) * 4;

// The bytes of the blocks of class `index`.
size_t class_size(size_t index) noexcept {
  const unsigned power = kLowestPower + static_cast<unsigned>(index / 4);
  return (size_t{1} << power) + (index % 4 + 1) * (size_t{1} << (power - 2));
}

// A block of at least `bytes` (medium) from class `index`, of `size` bytes.
struct SizeClass {
  size_t index;
  size_t size;
};

SizeClass class_of(size_t bytes) noexcept {
  // bytes lies in (2^power, 2^(power + 1)], cut in quarters.
  const auto power = static_cast<unsigned>(std::bit_width(bytes - 1) - 1);
  const size_t quarter = size_t{1} << (power - 2);
  const size_t step = (bytes - (size_t{1} << power) + quarter - 1) / quarter;  // 1 to 4
  const size_t index = (power - kLowestPower) * 4 + step - 1;
  return {index, class_size(index)};
}

struct Kept {
  void* memory;
  std::chrono::steady_clock::time_point since;
};

struct MediumBlocks {
  std::mutex mutex;
  std::array<std::vector<Kept>, kClassCount> classes;  // each last-in first-out: the warmest first
  size_t bytes = 0;
  const size_t most_bytes = std::max<size_t>(4, processor_count()) * (size_t{4} << 20);
  std::chrono::steady_clock::time_point swept{};

  // Frees the blocks kept since before `now - kKeptFor`, at most once per
  // such period. Called with the mutex held.
  void release_stale(std::chrono::steady_clock::time_point now) noexcept {
    if (now - swept < kKeptFor) return;
    swept = now;
    for (size_t index = 0; index < kClassCount; ++index) {
      std::vector<Kept>& kept = classes[index];
      // The oldest come first.
      const auto fresh = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return now - k.since < kKeptFor; });
      const size_t size = class_size(index);
      for (auto it = kept.begin(); it != fresh; ++it) std::free(it->memory);
      bytes -= size * static_cast<size_t>(fresh - kept.begin());
      kept.erase(kept.begin(), fresh);
    }
  }
};

MediumBlocks& medium_blocks() noexcept { return kept_blocks_of_the_process<MediumBlocks>(); }

}  // namespace

bool is_medium_block(size_t bytes) noexcept {
  return kKeepFreedBlocks && bytes >= kMediumBlockSmallest && bytes < kLargeBlockSmallest;
}

void* take_medium_block(size_t bytes, bool zeroed, size_t& got) noexcept {
  const SizeClass size_class = class_of(bytes);
  got = size_class.size;
  void* memory = nullptr;
  {
    MediumBlocks& blocks = medium_blocks();
    const std::lock_guard lock(blocks.mutex);
    blocks.release_stale(std::chrono::steady_clock::now());
    std::vector<Kept>& kept = blocks.classes[size_class.index];
    if (!kept.empty()) {
      memory = kept.back().memory;
      kept.pop_back();
      blocks.bytes -= size_class.size;
    }
  }
  if (memory == nullptr) return zeroed ? std::calloc(1, size_class.size) : std::malloc(size_class.size);
  if (zeroed) std::memset(memory, 0, size_class.size);
  return memory;
}

void free_medium_block(void* memory, size_t bytes) noexcept {
  const SizeClass size_class = class_of(bytes);
  MediumBlocks& blocks = medium_blocks();
  {
    const std::lock_guard lock(blocks.mutex);
    const auto now = std::chrono::steady_clock::now();
    blocks.release_stale(now);
    if (blocks.bytes + size_class.size <= blocks.most_bytes) {
      try {
        blocks.classes[size_class.index].push_back(Kept{memory, now});
        blocks.bytes += size_class.size;
        return;
      } catch (...) {
        // No room to keep it: freed below.
      }
    }
  }
  std::free(memory);
}

}  // namespace tarnel::detail
