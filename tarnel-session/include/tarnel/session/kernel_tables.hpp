#pragma once
// The parent-kernel tables of the kernel session part: per (parent encoding,
// child encoding) pair, the reduce-parent and execute-parent kernels in
// registration order. A pair is keyed by one precomputed 64-bit value, so a
// lookup hashes that value instead of the pair. The values are valid for one
// process only and are never stored.
//
// The kernel types belong to the optimizer, which instantiates the tables:
//     using ArrayKernels = ArrayKernelTables<ReduceParentKernel, ExecuteParentKernel>;

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tarnel/session/id.hpp"
#include "tarnel/session/swap_map.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

// The key of a (parent, child) pair of encodings; equal pairs give equal values
// within one process.
std::uint64_t kernel_key_hash(Id parent, Id child);

namespace session_detail {
template <class Tag>
struct KernelPairId {
  std::uint64_t value;
  static KernelPairId of(Id parent, Id child) { return {kernel_key_hash(parent, child)}; }
  friend bool operator==(KernelPairId, KernelPairId) = default;
  void fmt_debug(DebugWriter& w) const { w.tuple(Tag::name).field(value).finish(); }
};
struct ReduceParentTag {
  static constexpr std::string_view name = "ReduceParentFnId";
};
struct ExecuteParentTag {
  static constexpr std::string_view name = "ExecuteParentFnId";
};
}  // namespace session_detail

using ReduceParentFnId = session_detail::KernelPairId<session_detail::ReduceParentTag>;
using ExecuteParentFnId = session_detail::KernelPairId<session_detail::ExecuteParentTag>;

// The kernels of one pair, shared and immutable; a registration publishes a new list.
template <class K>
class KernelList {
 public:
  KernelList() : kernels_(std::make_shared<const std::vector<K>>()) {}
  explicit KernelList(std::vector<K> kernels) : kernels_(std::make_shared<const std::vector<K>>(std::move(kernels))) {}

  auto begin() const { return kernels_->begin(); }
  auto end() const { return kernels_->end(); }
  std::size_t size() const { return kernels_->size(); }
  const K& operator[](std::size_t i) const { return (*kernels_)[i]; }

  // The old kernels followed by `more`.
  KernelList appended(std::span<const K> more) const {
    std::vector<K> all(kernels_->begin(), kernels_->end());
    all.insert(all.end(), more.begin(), more.end());
    return KernelList(std::move(all));
  }

  // A list of the kernels' own debug forms (pointers and handles print their target).
  void fmt_debug(DebugWriter& w) const {
    DebugList list = w.list();
    for (const K& k : *kernels_) list.entry(*k);
    list.finish();
  }

 private:
  std::shared_ptr<const std::vector<K>> kernels_;
};

template <class ReduceKernel, class ExecuteKernel>
struct ArrayKernelTables {
  // Each entry one word: a reference to a statically allocated kernel.
  SwapMap<ReduceParentFnId, KernelList<const ReduceKernel*>> reduce_parent;
  SwapMap<ExecuteParentFnId, KernelList<std::shared_ptr<const ExecuteKernel>>> execute_parent;

  void fmt_debug(DebugWriter& w) const {
    w.record("ArrayKernels").field("reduce_parent", reduce_parent).field("execute_parent", execute_parent).finish();
  }
};

// Publishes the pair's list extended by `kernels`, after any registered before.
template <class Key, class K>
void append_kernels(const SwapMap<Key, KernelList<K>>& table, Key key, std::span<const K> kernels) {
  table.update([&](auto& map) {
    const auto it = map.find(key);
    KernelList<K> list = it == map.end() ? KernelList<K>() : it->second;
    map.insert_or_assign(key, list.appended(kernels));
  });
}

}  // namespace tarnel

template <class Tag>
struct std::hash<tarnel::session_detail::KernelPairId<Tag>> {
  std::size_t operator()(tarnel::session_detail::KernelPairId<Tag> id) const noexcept { return id.value; }
};
