/*
 * Wraps a child reader so that expressions can also read row_idx(), the number of a row: the
 * reader's row offset plus the row's position in the child. split_of sorts an expression into row
 * numbers only, child only or mixed, and the pruning, filter and projection methods dispatch on
 * that. Child parts go to the child reader, row-number parts run over a generated array, and mixed
 * ones are joined by the partitioned evaluation. A filter on row numbers alone is applied by
 * pruning and passed through by evaluate_filter, so pruning with the same expression has to come
 * first.
 */
#include "tarnel/layout/layouts/row_idx/row_idx.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/expr/partition.hpp>
#include <tarnel/array/scalar/list_scalar.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/validity/mask_execute.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/array/session/compact_forms.hpp>

#include "layouts/partitioned/partitioned.hpp"

namespace tarnel {

Id RowIdxFn::id() {
  static constinit IdCell cell{"tarnel.row_idx"};
  return Id::intern_static(cell);
}

ChildName RowIdxFn::child_name(const Options&, size_t) {
  // The expression is built as a leaf, so there is no child to name.
  tarnel_stop("internal error: entered unreachable code");
}

TarnelResult<ArrayRef> RowIdxFn::execute(const Options&, const ExecutionArgs&, ExecutionCtx&) {
  // row_idx() is a placeholder without data of its own: split_of replaces it with the root before
  // evaluation, and one that was not replaced ends here as an error.
  return TarnelError::other(
      "RowIdxExpr should not be executed directly, use it in the context of a Tarnel scan and it will be substituted "
      "for a row index array");
}

Expression row_idx() {
  return tarnel_expect(Expression::try_new_leaf(make_scalar_fn<RowIdxFn>()), "Failed to create expression");
}

// The numbers of `rows`, as non-nullable u64: offset 1000 and rows 20..23 give 1020, 1021, 1022.
TarnelResult<ArrayRef> row_idx_array(const TarnelSession& session, uint64_t row_offset, RowRange rows) {
  const DType dtype = DType::primitive(PType::U64, Nullability::NonNullable);
  // A sequence has at least one row.
  if (rows.len() == 0) {
    TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(dtype));
    return std::move(empty).into_array();
  }
  uint64_t first = 0;
  if (__builtin_add_overflow(row_offset, rows.start, &first)) {
    return TarnelError::other(fmt::format("row index {} + {} overflows", row_offset, rows.start));
  }
  uint64_t last = 0;
  // Checks the last number rather than the one past it, so a range ending exactly at the largest
  // u64 still passes. The early return for an empty range keeps `len - 1` from wrapping.
  if (__builtin_add_overflow(first, rows.len() - 1, &last)) {
    return TarnelError::other(fmt::format("row index {} + {} overflows", first, rows.len() - 1));
  }
  return counting_rows(session, first, rows.len());
}

namespace {

// The expression reads row numbers and nothing of the child, with row_idx() already replaced by
// the root.
struct RowIdxOnly {
  Expression expression;  // over the row numbers
  // For `list_contains([rows...], row_idx())`: the listed rows, ascending
  // and distinct, so that a range's mask comes from a binary search instead
  // of looking each listed row up over the range's row numbers.
  std::shared_ptr<const std::vector<uint64_t>> listed;
};
struct ChildOnly {
  Expression expression;
};
// Any other split. labels[k] says who answers parts->partitions[k], so the two must keep the same
// order.
struct Mixed {
  std::shared_ptr<const PartitionedParts> parts;
  std::vector<RowIdxAnnotation> labels;
};
using RowIdxSplit = std::variant<RowIdxOnly, ChildOnly, Mixed>;

// The rows `expression` (over the row numbers) lists when it is
// `list_contains(<literal list of u64>, $)`; none for any other expression.
std::shared_ptr<const std::vector<uint64_t>> listed_rows(const Expression& expression) {
  // The function is tested first, since child(1) is meaningful only once this is known to be
  // list_contains.
  if (!expression.scalar_fn().is<ListContainsFn>() || !is_root(expression.child(1))) return nullptr;
  const LiteralOpts* literal = expression.child(0).scalar_fn().options_if<LiteralFn>();
  if (literal == nullptr || !literal->value.dtype().is_list()) return nullptr;
  const ListScalar list = literal->value.as_list();
  const DType& element = list.element_dtype();
  // A null list, or one of another element type, takes the general road: the expression is
  // evaluated over generated row numbers.
  if (list.is_null() || !element.is_primitive() || element.as_ptype() != PType::U64) return nullptr;
  std::vector<uint64_t> rows;
  rows.reserve(list.len());
  for (size_t i = 0; i < list.len(); ++i) {
    const std::optional<Scalar> item = list.element(i);
    const std::optional<PrimitiveScalar> primitive = item ? item->as_primitive_opt() : std::nullopt;
    // Giving up on the whole list is right here: dropping one unreadable element would silently
    // lose a row, while nullptr just selects the slower evaluation.
    if (!primitive) return nullptr;
    if (const std::optional<PValue> value = primitive->pvalue()) {
      const TarnelResult<uint64_t> row = value->cast<uint64_t>();
      if (!row.ok()) return nullptr;
      rows.push_back(*row);
    }  // a null element matches no row
  }
  // listed_mask needs this order for its binary search and distinct rows for its runs: [7, 3,
  // null, 3] becomes [3, 7].
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return std::make_shared<const std::vector<uint64_t>>(std::move(rows));
}

// The rows of `rows` (row numbers from `row_offset`) that `listed` holds.
Mask listed_mask(const std::vector<uint64_t>& listed, uint64_t row_offset, RowRange rows) {
  const uint64_t len = rows.len();
  uint64_t first = 0;
  // No listed u64 can equal a row number past the u64 range, so nothing matches; row_idx_array
  // reports the same overflow as an error.
  if (__builtin_add_overflow(row_offset, rows.start, &first)) return Mask::new_false(len);
  const auto lo = std::lower_bound(listed.begin(), listed.end(), first);
  std::vector<MaskSlice> runs;
  // Comparing the distance from `first` avoids computing `first + len`, which could overflow; the
  // subtraction cannot wrap, as lower_bound yields rows at or after `first`.
  for (auto it = lo; it != listed.end() && *it - first < len; ++it) {
    const uint64_t at = *it - first;
    // Neighbouring rows grow the last run instead of opening a new one. With listed [3, 4, 9],
    // offset 0 and rows 2..8, `first` is 2: row 3 opens run 1..2, row 4 extends it to 1..3, and
    // row 9 at distance 7 is outside the 6 rows.
    if (!runs.empty() && runs.back().second == at) {
      ++runs.back().second;
    } else {
      runs.emplace_back(at, at + 1);
    }
  }
  if (runs.empty()) return Mask::new_false(len);
  return Mask::from_slices(len, std::move(runs));
}

// Evaluates `f` over the whole range, whatever the input selects, so that the matches line up
// position by position with the input mask. The arguments are taken by value because the coroutine
// can run after its caller has returned.
asio::awaitable<TarnelResult<Mask>> row_idx_mask(Expression f, uint64_t row_offset, RowRange rows,
                                                 MaskFuture input, TarnelSession session) {
  TN_CO_ASSIGN_OR_RETURN(ArrayRef row_numbers, row_idx_array(session, row_offset, rows));
  TN_CO_ASSIGN_OR_RETURN(ArrayRef evaluated, f.evaluate(std::move(row_numbers)));
  ExecutionCtx ctx(session);
  TN_CO_ASSIGN_OR_RETURN(Mask matches, execute_mask_nullable(std::move(evaluated), ctx));
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
  co_return std::move(mask) & matches;
}

// Waits for the mask first, unlike row_idx_mask, so that `f` runs over the selected rows alone and
// yields one value for each: rows 10..14 with mask 0, 1, 0, 1 evaluate `f` over [11, 13].
asio::awaitable<TarnelResult<ArrayRef>> row_idx_projection(Expression f, uint64_t row_offset, RowRange rows,
                                                           MaskFuture input, TarnelSession session) {
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
  TN_CO_ASSIGN_OR_RETURN(ArrayRef row_numbers, row_idx_array(session, row_offset, rows));
  TN_CO_ASSIGN_OR_RETURN(ArrayRef selected, row_numbers.filter(mask));
  ExecutionCtx ctx(session);
  // The filtered numbers are brought to canonical form before `f` sees them.
  TN_CO_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(selected), ctx));
  co_return f.evaluate(std::move(canonical).into_array());
}

class RowIdxReader final : public LayoutReader {
 public:
  RowIdxReader(uint64_t row_offset, LayoutReaderRef child, TarnelSession session)
      : name_(child->name()), child_(std::move(child)), session_(std::move(session)), row_offset_(row_offset) {}

  const std::string& name() const override { return name_; }
  // The type stays the child's: row numbers are reachable through row_idx() but add no field.
  const DType& dtype() const override { return child_->dtype(); }
  uint64_t row_count() const override { return child_->row_count(); }

  TarnelResult<void> collect_splits(std::span<const FieldMask> field_masks, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    // Row numbers can be generated for any range, so they add no split points of their own.
    return child_->collect_splits(field_masks, range, splits);
  }

  TarnelResult<MaskFuture> evaluate_pruning(RowRange rows, const Expression& expression,
                                                  Mask mask) const override {
    TN_ASSIGN_OR_RETURN(const RowIdxSplit split, split_of(expression));
    if (const auto* only = std::get_if<RowIdxOnly>(&split)) {
      // The listed rows give the mask directly, without generating row numbers or deferring work.
      if (only->listed) return MaskFuture::ready(std::move(mask) & listed_mask(*only->listed, row_offset_, rows));
      // Read before `mask` is moved into the coroutine's argument below.
      const uint64_t len = mask.len();
      return MaskFuture::lazy(session_, len, row_idx_mask(only->expression, row_offset_, rows,
                                                                MaskFuture::ready(std::move(mask)), session_));
    }
    if (const auto* child = std::get_if<ChildOnly>(&split)) return child_->evaluate_pruning(rows, child->expression, std::move(mask));
    // A mixed expression prunes nothing; evaluate_filter decides its rows.
    return MaskFuture::ready(std::move(mask));
  }

  TarnelResult<MaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                 MaskFuture mask) const override {
    TN_ASSIGN_OR_RETURN(const RowIdxSplit split, split_of(expression));
    // A row-index predicate is exact: the scan's pruning with the same expression applied it.
    if (std::holds_alternative<RowIdxOnly>(split)) return mask;
    if (const auto* child = std::get_if<ChildOnly>(&split)) return child_->evaluate_filter(rows, child->expression, std::move(mask));
    const Mixed& mixed = std::get<Mixed>(split);
    // The Source is a temporary that borrows the local `split`, so it may be used during this call
    // but not kept by the returned future. The shared parts can outlive it.
    return evaluate_partitioned_filter(Source(*this, rows, mixed), mixed.parts, std::move(mask), session_);
  }

  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                MaskFuture mask) const override {
    TN_ASSIGN_OR_RETURN(const RowIdxSplit split, split_of(expression));
    if (const auto* only = std::get_if<RowIdxOnly>(&split))
      return row_idx_projection(only->expression, row_offset_, rows, std::move(mask), session_);
    if (const auto* child = std::get_if<ChildOnly>(&split)) return child_->evaluate_projection(rows, child->expression, std::move(mask));
    const Mixed& mixed = std::get<Mixed>(split);
    return evaluate_partitioned_projection(Source(*this, rows, mixed), mixed.parts, std::move(mask), session_);
  }

 private:
  // Answers the partitions of a mixed expression for one row range, by label: the child reader or
  // the row numbers. The futures made here from row numbers hold copies, not this object.
  class Source final : public PartitionSource {
   public:
    Source(const RowIdxReader& reader, RowRange rows, const Mixed& mixed) : reader_(reader), rows_(rows), mixed_(mixed) {}
    TarnelResult<MaskFuture> filter_partition(size_t k, const Expression& e, MaskFuture mask) const override {
      if (mixed_.labels[k] == RowIdxAnnotation::Child) return reader_.child_->evaluate_filter(rows_, e, std::move(mask));
      const uint64_t len = mask.len();
      return MaskFuture::lazy(reader_.session_, len,
                                    row_idx_mask(e, reader_.row_offset_, rows_, std::move(mask), reader_.session_));
    }
    TarnelResult<ArrayFuture> project_partition(size_t k, const Expression& e, MaskFuture mask) const override {
      if (mixed_.labels[k] == RowIdxAnnotation::Child) return reader_.child_->evaluate_projection(rows_, e, std::move(mask));
      return row_idx_projection(e, reader_.row_offset_, rows_, std::move(mask), reader_.session_);
    }

   private:
    const RowIdxReader& reader_;
    RowRange rows_;
    const Mixed& mixed_;
  };

  // The same node, not just an equal one: expressions are immutable.
  static bool same_node(const Expression& a, const Expression& b) {
    return a.scalar_fn().ptr_eq(b.scalar_fn()) && a.shares_children(b);
  }

  TarnelResult<RowIdxSplit> split_of(const Expression& expression) const {
    {
      // The scan hands the same expressions over split after split: found
      // by identity they are never hashed or compared, which for a long
      // list of row indices costs more than the split's reads.
      std::lock_guard lock(mutex_);
      // Returned by value: the caller's copy stays valid when another thread changes the lists.
      for (const auto& [known, split] : recent_) {
        if (same_node(known, expression)) return split;
      }
      if (auto it = cache_.find(expression); it != cache_.end()) {
        // An equal expression held in a different node is remembered under its own identity, so
        // the next request for it skips hashing.
        remember(expression, it->second);
        return it->second;
      }
    }
    // The expression comes from the caller: its parts may not type over the child's rows.
    TN_ASSIGN_OR_RETURN(auto p, partition(expression, dtype(), annotate_row_idx(RowIdxFn::id())));
    // Worked out without the lock, so a slow split does not hold up other threads; two of them may
    // split the same expression at once.
    RowIdxSplit split;
    if (p.partitions.size() == 1 && p.partition_annotations[0] == RowIdxAnnotation::Child) {
      split = ChildOnly{expression};
    } else if (p.partitions.size() == 1 && p.partition_annotations[0] == RowIdxAnnotation::RowIdx) {
      // `row_idx() > 5` becomes `$ > 5`, with the row number array as the root.
      Expression over_rows = expression.replace(row_idx(), root());
      auto listed = listed_rows(over_rows);
      split = RowIdxOnly{std::move(over_rows), std::move(listed)};
    } else {
      for (Expression& part : p.partitions) part = part.replace(row_idx(), root());
      // Copied out before `p` is moved, because PartitionedParts does not carry the annotations.
      std::vector<RowIdxAnnotation> labels = p.partition_annotations;
      split = Mixed{PartitionedParts::of(std::move(p)), std::move(labels)};
    }
    std::lock_guard lock(mutex_);
    // If another thread stored this expression meanwhile, emplace keeps that entry and ours is
    // dropped. The copy for the caller is made before the lock is released.
    const RowIdxSplit& kept = cache_.emplace(expression, std::move(split)).first->second;
    remember(expression, kept);
    return kept;
  }

  // Under `mutex_`.
  void remember(const Expression& expression, const RowIdxSplit& split) const {
    // The oldest entry goes first; a hit by identity does not move an entry back.
    if (recent_.size() == kRecent) recent_.erase(recent_.begin());
    recent_.emplace_back(expression, split);
  }

  static constexpr size_t kRecent = 8;

  // Must stay declared before child_: members are initialized in declaration order, and the
  // constructor reads child->name() before moving `child`.
  std::string name_;
  LayoutReaderRef child_;
  TarnelSession session_;
  uint64_t row_offset_;
  // Guards cache_ and recent_, which the const evaluation methods change.
  mutable std::mutex mutex_;
  mutable std::unordered_map<Expression, RowIdxSplit, ExpressionHash> cache_;
  mutable std::vector<std::pair<Expression, RowIdxSplit>> recent_;  // the last few asked for
};

}  // namespace

LayoutReaderRef new_row_idx_reader(uint64_t row_offset, LayoutReaderRef child, TarnelSession session) {
  return LayoutReaderRef::adopt(new RowIdxReader(row_offset, std::move(child), std::move(session)));
}

}  // namespace tarnel
