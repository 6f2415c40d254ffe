#pragma once
// The aggregate-function part of a session: the registered functions by id
// (their plug-ins rebuild a handle from stored options bytes) and three maps
// of kernels. Every map is copy-on-write: lookups read a snapshot without
// locking, a registration publishes a whole new map, and a later
// registration under the same key replaces the earlier one. Copies of the
// session part share the maps, so a registration through any copy is seen by
// all.
//
//     const auto aggregates = session.get_or_insert_default<AggregateFnSession>();
//     aggregates->register_kernel(Chunked::id(), std::nullopt, kChunkedArrayAggregate);

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "tarnel/array/aggregate_fn/kernels.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/session/session_assembly.hpp"
#include "tarnel/session/swap_map.hpp"

namespace tarnel {

// The plug-in of a registered function: a static table of two operations.
struct AggregateFnPlugin {
  Id (*id)();
  TarnelResult<AggregateFnRef> (*deserialize)(std::span<const uint8_t> options, const TarnelSession& session);
};

namespace aggregate_fn_detail {
template <class A>
inline constexpr AggregateFnPlugin kPlugin = {
    /*id=*/&A::id,
    /*deserialize=*/
    [](std::span<const uint8_t> options, const TarnelSession& session) -> TarnelResult<AggregateFnRef> {
      if constexpr (requires { A::deserialize(options, session); }) {
        return A::deserialize(options, session);
      } else {
        static_assert(std::is_same_v<typename A::Options, EmptyOptions>,
                      "a function with options needs a deserialize operation for its plug-in");
        return make_aggregate_fn<A>();
      }
    },
};
}  // namespace aggregate_fn_detail

// "Aggregate function {} is not deserializable" (kind Other).
TarnelError aggregate_fn_not_deserializable(Id id);

// The registry's handle of a static plug-in table.
class AggregateFnPluginRef {
 public:
  explicit constexpr AggregateFnPluginRef(const AggregateFnPlugin* plugin) noexcept : plugin_(plugin) {}

  Id id() const { return plugin_->id(); }
  TarnelResult<AggregateFnRef> deserialize(std::span<const uint8_t> options, const TarnelSession& session) const {
    return plugin_->deserialize(options, session);
  }
  // AggregateFnPlugin(Id("tarnel.min")): the function it rebuilds.
  void fmt_debug(DebugWriter& w) const { w.tuple("AggregateFnPlugin").field(id()).finish(); }
  friend bool operator==(AggregateFnPluginRef a, AggregateFnPluginRef b) noexcept { return a.plugin_ == b.plugin_; }

 private:
  const AggregateFnPlugin* plugin_;
};

template <class A>
AggregateFnPluginRef aggregate_fn_plugin() {
  return AggregateFnPluginRef(&aggregate_fn_detail::kPlugin<A>);
}

// The key of an encoding's kernel: the encoding and the function, or no
// function for a kernel that serves every function of the encoding.
struct AggregateKernelKey {
  Id encoding;
  std::optional<Id> function;

  friend bool operator==(const AggregateKernelKey&, const AggregateKernelKey&) = default;
  // (Id("tarnel.dict"), Some(Id("tarnel.min_max")))
  void fmt_debug(DebugWriter& w) const;
};

struct AggregateKernelKeyHash {
  std::size_t operator()(const AggregateKernelKey& key) const noexcept {
    return (std::size_t{key.encoding.key()} << 32) | (key.function ? key.function->key() : 0u);
  }
};

// A map entry: the program-wide kernel, printed by its name.
template <class K>
struct KernelHandle {
  const K* kernel;
  void fmt_debug(DebugWriter& w) const { kernel->fmt_debug(w); }
};

struct AggregateFnSession {
  static constexpr std::string_view type_path = "tarnel_array::aggregate_fn::session::AggregateFnSession";

  // The built-in functions and kernels (`register_default_aggregate_fns`).
  AggregateFnSession();
  // Four empty maps.
  static AggregateFnSession empty();

  SwapMap<Id, AggregateFnPluginRef> registry;
  SwapMap<AggregateKernelKey, KernelHandle<AggregateKernel>, AggregateKernelKeyHash> kernels;
  SwapMap<Id, KernelHandle<GroupedAggregateKernel>> grouped_kernels;
  SwapMap<AggregateKernelKey, KernelHandle<GroupedAggregateKernel>, AggregateKernelKeyHash> grouped_encoding_kernels;

  // ---- Registration: the kernels must outlive the process (statics) -----------
  void register_plugin(AggregateFnPluginRef plugin) const { registry.insert(plugin.id(), plugin); }
  // No function: the kernel serves every function over the encoding.
  void register_kernel(Id encoding, std::optional<Id> function, const AggregateKernel& kernel) const;
  void register_grouped_kernel(Id function, const GroupedAggregateKernel& kernel) const;
  void register_grouped_encoding_kernel(Id encoding, Id function, const GroupedAggregateKernel& kernel) const;

  // ---- Lookups (one snapshot, no lock) ---------------------------------------------
  std::optional<AggregateFnPluginRef> find_plugin(Id id) const { return registry.get(id); }
  // The kernel of (encoding, function), else the encoding's kernel for every function.
  const AggregateKernel* find_kernel(Id encoding, Id function) const;
  const GroupedAggregateKernel* find_grouped_kernel(Id function) const;
  // Only the exact pair matches.
  const GroupedAggregateKernel* find_grouped_encoding_kernel(Id encoding, Id function) const;

  // AggregateFnSession { registry: .., kernels: .., grouped_kernels: .., grouped_encoding_kernels: .. }
  void fmt_debug(DebugWriter& w) const;

 private:
  struct Empty {};
  explicit AggregateFnSession(Empty) {}
};

// The built-in plug-ins, in their registration order, and the built-in kernels.
void register_default_aggregate_fns(const AggregateFnSession& session);

// Supplies the aggregate-function part to a session assembly.
void provide_aggregate_fn_session(SessionAssembly& assembly);

}  // namespace tarnel

template <>
struct std::hash<tarnel::AggregateKernelKey> : tarnel::AggregateKernelKeyHash {};
