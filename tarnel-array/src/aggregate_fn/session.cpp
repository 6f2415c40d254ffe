/*
 * Keeps the session's table of aggregate functions and the kernels that can compute them faster
 * for certain encodings. Plain kernels are keyed by encoding and an optional function; grouped
 * ones by function alone or by encoding and function. Lookups read a snapshot of the table
 * concerned and return null where nothing is registered, which leaves the caller to its general
 * path. A session built by the default constructor starts with the built-in functions and the
 * encodings' kernels.
 */
#include "tarnel/array/aggregate_fn/session.hpp"

#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/fns/bounded.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/aggregate_fn/fns/count.hpp"
#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/aggregate_fn/fns/uncompressed_size.hpp"

namespace tarnel {

namespace {

// Identifiers registered so that stored descriptions naming them fail
// with a clear error: these functions have no implementation here.
template <class Name>
struct UnimplementedAggregate {
  // The static cell exists once per Name, so each placeholder function has an id of its own.
  static Id id() {
    static constinit IdCell cell{Name::value};
    return Id::intern_static(cell);
  }
  // The options bytes are ignored: the id is recognised, and the error names it.
  static TarnelResult<AggregateFnRef> deserialize(std::span<const uint8_t>, const TarnelSession&) {
    return aggregate_fn_not_deserializable(id());
  }
};
// Wraps the id text in a type, since a string literal cannot be a template argument itself.
struct FirstName {
  static constexpr std::string_view value = "tarnel.first";
};
struct LastName {
  static constexpr std::string_view value = "tarnel.last";
};
struct AllNonDistinctName {
  static constexpr std::string_view value = "tarnel.all_non_distinct";
};

}  // namespace

TarnelError aggregate_fn_not_deserializable(Id id) {
  return TarnelError::other(fmt::format("Aggregate function {} is not deserializable", id.as_str()));
}

void AggregateKernelKey::fmt_debug(DebugWriter& w) const { w.tuple("").field(encoding).field(function).finish(); }

AggregateFnSession::AggregateFnSession() { register_default_aggregate_fns(*this); }

AggregateFnSession AggregateFnSession::empty() { return AggregateFnSession(Empty{}); }

// Leaving out the function registers the kernel for the whole encoding. Only the kernel's address
// is stored, so it must outlive every use of the table; passing a temporary would leave a dangling
// pointer. The same holds for the two grouped registrations below.
void AggregateFnSession::register_kernel(Id encoding, std::optional<Id> function,
                                         const AggregateKernel& kernel) const {
  kernels.insert(AggregateKernelKey{encoding, function}, KernelHandle<AggregateKernel>{&kernel});
}

void AggregateFnSession::register_grouped_kernel(Id function, const GroupedAggregateKernel& kernel) const {
  grouped_kernels.insert(function, KernelHandle<GroupedAggregateKernel>{&kernel});
}

void AggregateFnSession::register_grouped_encoding_kernel(Id encoding, Id function,
                                                          const GroupedAggregateKernel& kernel) const {
  // The function is a required part of this key, so a grouped kernel cannot be registered for a
  // whole encoding.
  grouped_encoding_kernels.insert(AggregateKernelKey{encoding, function}, KernelHandle<GroupedAggregateKernel>{&kernel});
}

const AggregateKernel* AggregateFnSession::find_kernel(Id encoding, Id function) const {
  // Both lookups use the same snapshot, so a registration made in between cannot show up in one
  // and not in the other.
  const auto snapshot = kernels.load_snapshot();
  // Skips building keys and looking them up when no kernel is registered at all.
  if (snapshot.map().empty()) return nullptr;
  // The exact pair is tried first, so a kernel for one function takes precedence over one that
  // covers the whole encoding.
  if (const auto* found = snapshot.find(AggregateKernelKey{encoding, function})) return found->kernel;
  // A kernel registered for the whole encoding serves every function.
  if (const auto* found = snapshot.find(AggregateKernelKey{encoding, std::nullopt})) return found->kernel;
  return nullptr;
}

// The pointer returned leads to the kernel and not into the snapshot, so it stays usable after the
// snapshot is released.
const GroupedAggregateKernel* AggregateFnSession::find_grouped_kernel(Id function) const {
  const auto snapshot = grouped_kernels.load_snapshot();
  const auto* found = snapshot.find(function);
  return found == nullptr ? nullptr : found->kernel;
}

// Looks for the exact pair only, without the whole-encoding fallback of find_kernel.
// ask_grouped_kernels turns to find_grouped_kernel when this finds nothing or the kernel declines.
const GroupedAggregateKernel* AggregateFnSession::find_grouped_encoding_kernel(Id encoding, Id function) const {
  const auto snapshot = grouped_encoding_kernels.load_snapshot();
  const auto* found = snapshot.find(AggregateKernelKey{encoding, function});
  return found == nullptr ? nullptr : found->kernel;
}

void AggregateFnSession::fmt_debug(DebugWriter& w) const {
  w.record("AggregateFnSession")
      .field("registry", registry)
      .field("kernels", kernels)
      .field("grouped_kernels", grouped_kernels)
      .field("grouped_encoding_kernels", grouped_encoding_kernels)
      .finish();
}

// Fills the session it is given and is called from the default constructor, so it must not create
// a default session itself, which would recurse without end. A new built-in aggregate needs a line
// here for its id to be known to a default session. The placeholders are registered in the same
// way as the working functions and differ only once they are deserialized.
void register_default_aggregate_fns(const AggregateFnSession& session) {
  session.register_plugin(aggregate_fn_plugin<UnimplementedAggregate<AllNonDistinctName>>());
  session.register_plugin(aggregate_fn_plugin<AllNonNanAggregate>());
  session.register_plugin(aggregate_fn_plugin<AllNonNullAggregate>());
  session.register_plugin(aggregate_fn_plugin<AllNanAggregate>());
  session.register_plugin(aggregate_fn_plugin<AllNullAggregate>());
  session.register_plugin(aggregate_fn_plugin<BoundedMaxAggregate>());
  session.register_plugin(aggregate_fn_plugin<BoundedMinAggregate>());
  session.register_plugin(aggregate_fn_plugin<UnimplementedAggregate<FirstName>>());
  session.register_plugin(aggregate_fn_plugin<IsConstantAggregate>());
  session.register_plugin(aggregate_fn_plugin<IsSortedAggregate>());
  session.register_plugin(aggregate_fn_plugin<UnimplementedAggregate<LastName>>());
  session.register_plugin(aggregate_fn_plugin<MaxAggregate>());
  session.register_plugin(aggregate_fn_plugin<MinAggregate>());
  session.register_plugin(aggregate_fn_plugin<MinMaxAggregate>());
  session.register_plugin(aggregate_fn_plugin<NanCountAggregate>());
  session.register_plugin(aggregate_fn_plugin<NullCountAggregate>());
  session.register_plugin(aggregate_fn_plugin<SumAggregate>());
  session.register_plugin(aggregate_fn_plugin<UncompressedSizeInBytes>());
  register_count_grouped_kernel(session);

  // The encodings' aggregate kernels.
  register_builtin_encodings(EncodingTables::aggregates(session));
}

void provide_aggregate_fn_session(SessionAssembly& assembly) {
  // Nothing is built at this point: the lambda creates the default aggregate session when the
  // assembly calls it with the session to equip.
  assembly.provide(SessionPart::AggregateFn,
                   [](const TarnelSession& session) { session.with(AggregateFnSession()); });
}

}  // namespace tarnel
