// The reader of a dictionary layout: filters are evaluated once per distinct
// expression over the whole dictionary and mapped to rows through the codes;
// projections rebuild dictionary arrays over the codes of the range.
//
// Codes come from the file: the dictionary arrays are built with the checked
// constructor and taken with the bounds-checked take, so a code past the
// dictionary is an error when executed, never a read out of bounds.

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/shared/shared.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/expr/partition.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/pack/pack.hpp>
#include <tarnel/array/scalar_fn/fns/root.hpp>
#include <tarnel/array/validity/mask_execute.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/layout/layouts/dict/dict_layout.hpp"

namespace tarnel {
namespace {

// The expression over the whole dictionary. Every range that takes from the
// result shares one execution of it.
asio::awaitable<TarnelResult<ArrayRef>> evaluate_values(SharedFuture<ArrayRef> values, Expression expression) {
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await values.get());
  TN_CO_ASSIGN_OR_RETURN(ArrayRef evaluated, expression.evaluate(array));
  co_return SharedArray::make(std::move(evaluated));
}

// The values of the whole dictionary that pass a filter (null fails). Every
// range that takes from it shares one execution.
asio::awaitable<TarnelResult<Mask>> passing_values(SharedFuture<ArrayRef> values, Expression expression,
                                                   TarnelSession session) {
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await values.get());
  TN_CO_ASSIGN_OR_RETURN(ArrayRef evaluated, expression.evaluate(array));
  ExecutionCtx ctx(session);
  co_return execute_mask_nullable(std::move(evaluated), ctx);
}

// Where no value of the dictionary passes, or every one does and no code is
// null, the rows' codes are not read: they cannot change the answer. The
// dictionary is shared by every range, so only the first waits for it
// before its codes.
asio::awaitable<TarnelResult<Mask>> filter_rows(SharedFuture<Mask> passing, ArrayFuture codes, bool codes_nullable,
                                                MaskFuture input, TarnelSession session) {
  passing.start();
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
  if (mask.all_false()) co_return mask;
  TN_CO_ASSIGN_OR_RETURN(Mask values, co_await passing.get());
  if (values.true_count() == 0) co_return Mask::new_false(mask.len());
  if (values.true_count() == values.len() && !codes_nullable) co_return mask;
  TN_CO_ASSIGN_OR_RETURN(ArrayRef row_codes, co_await std::move(codes));
  // The answers taken by the codes, held shared rather than as booleans: a
  // take of booleans unpacks every code, where the codes' own kernel reads
  // them packed (once out of their slice) and the answers once.
  const ArrayRef answers = SharedArray::make(BoolArray::from_bit_buffer(std::move(values).into_bit_buffer()).into_array());
  TN_CO_ASSIGN_OR_RETURN(ArrayRef per_row, answers.take(row_codes));
  ExecutionCtx ctx(session);
  TN_CO_ASSIGN_OR_RETURN(Mask matches, execute_mask_nullable(std::move(per_row), ctx));
  co_return std::move(mask) & matches;
}

asio::awaitable<TarnelResult<ArrayRef>> project_rows(SharedFuture<ArrayRef> values, ArrayFuture codes,
                                                     Expression expression, bool all_values_referenced,
                                                     TarnelSession session) {
  values.start();
  TN_CO_ASSIGN_OR_RETURN(ArrayRef row_codes, co_await std::move(codes));
  TN_CO_ASSIGN_OR_RETURN(ArrayRef dictionary, co_await values.get());
  TN_CO_ASSIGN_OR_RETURN(ArrayRef dict, DictArray::try_new(std::move(row_codes), std::move(dictionary)));
  if (all_values_referenced) dict = DictArray::new_with_all_values_referenced(dict, true);
  TN_CO_ASSIGN_OR_RETURN(ArrayRef optimized, dict.optimized(&session));
  co_return expression.evaluate(optimized);
}

class DictReader final : public LayoutReader {
 public:
  DictReader(Ref<const DictLayout> layout, std::string name, LayoutReaderRef values, LayoutReaderRef codes,
             TarnelSession session)
      : layout_(std::move(layout)), name_(std::move(name)), values_(std::move(values)), codes_(std::move(codes)),
        session_(std::move(session)), values_len_(layout_->values()->row_count()) {}

  const std::string& name() const override { return name_; }
  const DType& dtype() const override { return layout_->dtype(); }
  uint64_t row_count() const override { return layout_->row_count(); }

  TarnelResult<void> collect_splits(std::span<const FieldMask> field_masks, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    return codes_->collect_splits(field_masks, range, splits);
  }

  TarnelResult<MaskFuture> evaluate_pruning(RowRange, const Expression&, Mask mask) const override {
    return no_pruning(std::move(mask));
  }

  TarnelResult<MaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                 MaskFuture mask) const override {
    TN_ASSIGN_OR_RETURN(SharedFuture<Mask> passing, values_passing(expression));
    TN_ASSIGN_OR_RETURN(ArrayFuture codes, codes_->evaluate_projection(rows, root(), MaskFuture::new_true(mask.len())));
    const uint64_t len = mask.len();
    return MaskFuture::lazy(session_, len, filter_rows(std::move(passing), std::move(codes), codes_->dtype().is_nullable(),
                                                   std::move(mask), session_));
  }

  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                MaskFuture mask) const override {
    auto codes = codes_->evaluate_projection(rows, root(), std::move(mask));
    if (!codes.ok()) return std::move(codes).take_error().with_context("While evaluating projection on codes");
    // Parts that can be computed once per distinct value are pushed down to the values.
    std::optional<PartitionedExpr<std::string>> split = pushed_down(expression);
    if (!split) {
      TN_ASSIGN_OR_RETURN(SharedFuture<ArrayRef> values, whole_values());
      return project_rows(std::move(values), std::move(codes).value(), expression, layout_->all_values_referenced(),
                          session_);
    }
    Expression values_expr = pack(split->partition_names, Nullability::NonNullable, split->partitions);
    TN_ASSIGN_OR_RETURN(SharedFuture<ArrayRef> whole, read_values());
    SharedFuture<ArrayRef> pushed(runtime_handle(session_), evaluate_values(std::move(whole), std::move(values_expr)));
    return project_rows(std::move(pushed), std::move(codes).value(), split->root_expr,
                        layout_->all_values_referenced(), session_);
  }

 private:
  // The parts of `expression` pushed down to the values, where the rest of
  // it reads the values only through them: over the pushed-down values a
  // root left beside them (is_null($) beside byte_length($), say) would read
  // the packed results in place of the values. None where nothing is pushed
  // down or the split fails (its recombining expression is typed over the
  // parts alone); the whole expression over the dictionary then answers.
  std::optional<PartitionedExpr<std::string>> pushed_down(const Expression& expression) const {
    TarnelResult<PartitionedExpr<std::string>> split =
        partition(expression, dtype(), annotate_dict_values(expression));
    if (!split.ok() || split->partitions.empty() || reads_root_beside_parts(split->root_expr, split->partition_names))
      return std::nullopt;
    return std::move(split).value();
  }

  // Whether `expr` reads the root other than as get_item(<a partition>, $).
  static bool reads_root_beside_parts(const Expression& expr, const FieldNames& parts) {
    if (is_root(expr)) return true;
    const FieldName* field = expr.scalar_fn().options_if<GetItemFn>();
    if (field != nullptr && expr.nchildren() == 1 && is_root(expr.child(0))) {
      return std::find(parts.begin(), parts.end(), *field) == parts.end();
    }
    for (const Expression& child : expr.children()) {
      if (reads_root_beside_parts(child, parts)) return true;
    }
    return false;
  }

  // A fresh read of the whole dictionary.
  TarnelResult<SharedFuture<ArrayRef>> read_values() const {
    auto read = values_->evaluate_projection({0, values_len_}, root(), MaskFuture::new_true(values_len_));
    if (!read.ok()) return std::move(read).take_error().with_context("must construct dict values array evaluation");
    return SharedFuture<ArrayRef>(runtime_handle(session_), std::move(read).value());
  }

  // The whole dictionary for projections, read once per reader.
  TarnelResult<SharedFuture<ArrayRef>> whole_values() const {
    std::lock_guard lock(mutex_);
    if (values_array_) return *values_array_;
    TN_ASSIGN_OR_RETURN(SharedFuture<ArrayRef> read, read_values());
    values_array_.emplace(std::move(read));
    return *values_array_;
  }

  // The values passing a filter, evaluated once per expression. It takes the
  // projections' dictionary when they have read it already and reads its own
  // otherwise, leaving theirs to be read when first needed.
  TarnelResult<SharedFuture<Mask>> values_passing(const Expression& expression) const {
    std::lock_guard lock(mutex_);
    if (auto it = evaluations_.find(expression); it != evaluations_.end()) return it->second;
    std::optional<SharedFuture<ArrayRef>> values = values_array_;
    if (!values) {
      TN_ASSIGN_OR_RETURN(SharedFuture<ArrayRef> read, read_values());
      values.emplace(std::move(read));
    }
    SharedFuture<Mask> passing(runtime_handle(session_), passing_values(std::move(*values), expression, session_));
    evaluations_.emplace(expression, passing);
    return passing;
  }

  Ref<const DictLayout> layout_;
  std::string name_;
  LayoutReaderRef values_;
  LayoutReaderRef codes_;
  TarnelSession session_;
  uint64_t values_len_;
  mutable std::mutex mutex_;
  mutable std::optional<SharedFuture<ArrayRef>> values_array_;
  mutable std::unordered_map<Expression, SharedFuture<Mask>, ExpressionHash> evaluations_;
};

}  // namespace

TarnelResult<LayoutReaderRef> DictLayout::new_reader(ReaderArgs args) const {
  TN_ASSIGN_OR_RETURN(LayoutReaderRef values,
                      values_->new_reader(ReaderArgs{args.name + ".values", args.segment_source, args.session,
                                                     args.reader_map}));
  TN_ASSIGN_OR_RETURN(LayoutReaderRef codes, codes_->new_reader(ReaderArgs{args.name + ".codes", args.segment_source,
                                                                           args.session, args.reader_map}));
  return LayoutReaderRef::adopt(new DictReader(Ref<const DictLayout>::share(this), std::move(args.name),
                                               std::move(values), std::move(codes), args.session));
}

}  // namespace tarnel
