/*
 * Evaluates an expression that was split into partitions: the source is asked for each partition,
 * the results are packed into a struct under the partition names, and the joining expression runs
 * over that struct. The two `evaluate_` functions only collect futures; the join coroutines await
 * them later. All fields of one struct must have the same length, which is the whole range for a
 * filter and the selected rows for a projection.
 */
#include "layouts/partitioned/partitioned.hpp"

#include <atomic>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <tarnel/array/arrays/shared/shared.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/executor/mask_array.hpp>
#include <tarnel/array/validity/mask_execute.hpp>

#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>

#include "tarnel/layout/array_futures.hpp"

namespace tarnel {
namespace {

using Pending = std::variant<MaskFuture, ArrayFuture>;

std::atomic<uint64_t> nodes_walked{0};

// The partitions the joining expression names more than once, each decoded once.
void decode_reused_once(std::vector<ArrayRef>& fields, const PartitionedParts& parts) {
  // `reused` is indexed like the fields, so both must follow the order of the partitions.
  for (size_t k = 0; k < fields.size(); ++k) {
    if (parts.reused[k]) fields[k] = SharedArray::decoded_once(std::move(fields[k]));
  }
}

// A predicate partition's mask as a field of the packed struct.
asio::awaitable<TarnelResult<ArrayRef>> mask_field(MaskFuture mask) {
  TN_CO_ASSIGN_OR_RETURN(Mask m, co_await mask.get());
  co_return mask_into_bool_array(std::move(m));
}

// Parameters are taken by value because the coroutine can run after `evaluate_partitioned_filter`
// has returned.
asio::awaitable<TarnelResult<Mask>> filter_join(std::vector<Pending> pending, std::shared_ptr<const PartitionedParts> parts,
                                                MaskFuture input, TarnelSession session) {
  std::vector<ArrayFuture> reads;
  reads.reserve(pending.size());
  for (Pending& p : pending) {
    if (auto* mask = std::get_if<MaskFuture>(&p)) {
      reads.push_back(mask_field(std::move(*mask)));
    } else {
      reads.push_back(std::move(std::get<ArrayFuture>(p)));
    }
  }
  // The partitions' reads in flight at once, as a projection's fields are;
  // the values are read for every row of the range.
  TN_CO_ASSIGN_OR_RETURN(std::vector<ArrayRef> fields, co_await await_in_order(session, std::move(reads)));
  decode_reused_once(fields, *parts);
  TN_CO_ASSIGN_OR_RETURN(Mask input_mask, co_await input.get());
  // The lengths are not checked here: both kinds of field must cover the full range, so the row
  // count is the mask's length and not its true count.
  TN_CO_ASSIGN_OR_RETURN(ArrayRef packed, StructArray::new_unchecked(parts->partition_names, std::move(fields),
                                                                     input_mask.len(), Validity::non_nullable()));
  TN_CO_ASSIGN_OR_RETURN(ArrayRef evaluated, parts->root_expr.evaluate(packed));
  ExecutionCtx ctx(session);
  TN_CO_ASSIGN_OR_RETURN(Mask matches, execute_mask_nullable(std::move(evaluated), ctx));
  // Value partitions were read for every row, so the expression may match rows the input mask had
  // already removed; the intersection takes them out again.
  co_return std::move(input_mask) & matches;
}

asio::awaitable<TarnelResult<ArrayRef>> projection_join(std::vector<ArrayFuture> pending,
                                                        std::shared_ptr<const PartitionedParts> parts,
                                                        MaskFuture input, TarnelSession session) {
  TN_CO_ASSIGN_OR_RETURN(std::vector<ArrayRef> fields,
                         co_await await_in_order(std::move(session), std::move(pending)));
  decode_reused_once(fields, *parts);
  TN_CO_ASSIGN_OR_RETURN(Mask input_mask, co_await input.get());
  // Each field holds only the selected rows: for a mask of 100 rows with 7 true, the struct has 7
  // rows, where the filter's would have 100.
  TN_CO_ASSIGN_OR_RETURN(ArrayRef packed, StructArray::new_unchecked(parts->partition_names, std::move(fields),
                                                                     input_mask.true_count(), Validity::non_nullable()));
  co_return parts->root_expr.evaluate(packed);
}

}  // namespace

// For `$.a + $.a * $.b` with names a and b, the walk counts a twice and b once and returns true,
// false. An explicit stack replaces recursion, so a deep expression does not use up the call
// stack.
std::vector<bool> partitions_named_twice(const Expression& root_expr, const FieldNames& names) {
  // The keys are views into `names`, which outlives the map.
  std::unordered_map<std::string_view, uint8_t> uses;  // counted up to two
  uses.reserve(names.size());
  for (const FieldName& name : names) uses.emplace(name.view(), 0);
  std::vector<const Expression*> pending{&root_expr};
  uint64_t walked = 0;
  while (!pending.empty()) {
    const Expression& node = *pending.back();
    pending.pop_back();
    ++walked;
    const FieldName* name = node.scalar_fn().options_if<GetItemFn>();
    // Only a field taken directly from the root names a partition. For `$.a.b` the outer node
    // fails this test, its child `$.a` is visited next, and a is counted, not b.
    if (name != nullptr && node.nchildren() == 1 && is_root(node.child(0))) {
      // Stopping at two keeps the `uint8_t` from wrapping, and names that are not partitions are
      // skipped.
      if (auto it = uses.find(name->view()); it != uses.end() && it->second < 2) ++it->second;
      continue;
    }
    for (const Expression& child : node.children()) pending.push_back(&child);
  }
  // Added once per call; relaxed order is enough because no other data depends on this counter.
  nodes_walked.fetch_add(walked, std::memory_order_relaxed);
  std::vector<bool> reused;
  reused.reserve(names.size());
  for (const FieldName& name : names) reused.push_back(uses[name.view()] > 1);
  return reused;
}

uint64_t partition_use_nodes_walked() { return nodes_walked.load(std::memory_order_relaxed); }

TarnelResult<MaskFuture> evaluate_partitioned_filter(const PartitionSource& source,
                                                           std::shared_ptr<const PartitionedParts> parts,
                                                           MaskFuture mask, const TarnelSession& session) {
  std::vector<Pending> pending;
  pending.reserve(parts->partitions.size());
  const DType predicate = DType::boolean(Nullability::NonNullable);
  for (size_t k = 0; k < parts->partitions.size(); ++k) {
    // A nullable boolean partition does not match and goes the value way, so its nulls still reach
    // the joining expression.
    if (parts->partition_dtypes[k] == predicate) {
      TN_ASSIGN_OR_RETURN(MaskFuture m, source.filter_partition(k, parts->partitions[k], mask));
      pending.emplace_back(std::move(m));
    } else {
      // Read under an all-true mask so that its rows line up with the predicate masks; the input
      // mask would leave only the selected rows.
      TN_ASSIGN_OR_RETURN(ArrayFuture a,
                          source.project_partition(k, parts->partitions[k], MaskFuture::new_true(mask.len())));
      pending.emplace_back(std::move(a));
    }
  }
  // Taken before the call below, which moves `mask` in one argument while argument order is
  // unspecified.
  const uint64_t len = mask.len();
  return MaskFuture::lazy(session, len, filter_join(std::move(pending), std::move(parts), std::move(mask), session));
}

TarnelResult<ArrayFuture> evaluate_partitioned_projection(const PartitionSource& source,
                                                          std::shared_ptr<const PartitionedParts> parts,
                                                          MaskFuture mask, const TarnelSession& session) {
  std::vector<ArrayFuture> pending;
  pending.reserve(parts->partitions.size());
  for (size_t k = 0; k < parts->partitions.size(); ++k) {
    // Every partition gets the same input mask, which gives all fields its true count as length.
    TN_ASSIGN_OR_RETURN(ArrayFuture a, source.project_partition(k, parts->partitions[k], mask));
    pending.push_back(std::move(a));
  }
  return projection_join(std::move(pending), std::move(parts), std::move(mask), session);
}

}  // namespace tarnel
