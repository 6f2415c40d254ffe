// The reader of a struct layout: splits each expression by the fields it
// reads, sends each field's part to that field's reader in the field's own
// scope, and puts the answers back together. Field readers are made when an
// expression or a split request first reaches them; each distinct expression
// is split once.

#include <optional>
#include <variant>

#include <fmt/format.h>

#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/expr/expand_root.hpp>
#include <tarnel/array/expr/null_rejecting.hpp>
#include <tarnel/array/expr/partition.hpp>
#include <tarnel/array/expr/referenced_fields.hpp>
#include <tarnel/array/validity/mask_execute.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/array/scalar_fn/fns/pack/pack.hpp>
#include <tarnel/io/sharded_map.hpp>

#include "layouts/partitioned/partitioned.hpp"
#include "tarnel/layout/layouts/struct_/struct_layout.hpp"
#include "tarnel/layout/lazy_children.hpp"

namespace tarnel {
namespace {

// The expression touches one field: it moves into that field's scope.
struct Single {
  FieldName field;
  Expression expression;
};
// Anything else, expressions that read no field included.
struct Multi {
  std::shared_ptr<const PartitionedParts> parts;
};
using Partitioned = std::variant<Single, Multi>;

std::vector<DType> child_dtypes(const StructLayout& layout) {
  std::vector<DType> out;
  if (layout.has_validity()) out.push_back(DType::boolean(Nullability::NonNullable));
  for (const FieldDType& field : layout.struct_fields().dtypes()) {
    out.push_back(tarnel_expect(field.value(), "field types of a built struct layout decode"));
  }
  return out;
}

std::vector<std::string> child_names(const StructLayout& layout) {
  std::vector<std::string> out;
  if (layout.has_validity()) out.emplace_back("validity");
  for (const FieldName& name : layout.struct_fields().names()) out.push_back(name.str());
  return out;
}

// `expression` over the struct values `fields` once the struct's own nulls
// are put back.
asio::awaitable<TarnelResult<ArrayRef>> evaluate_over_masked(ArrayFuture fields, ArrayFuture validity,
                                                             Expression expression, TarnelSession session) {
  TN_CO_ASSIGN_OR_RETURN(ArrayRef values, co_await std::move(fields));
  TN_CO_ASSIGN_OR_RETURN(ArrayRef valid, co_await std::move(validity));
  TN_CO_ASSIGN_OR_RETURN(ArrayRef masked, mask_array(std::move(values), std::move(valid), &session));
  co_return expression.evaluate(masked);
}

asio::awaitable<TarnelResult<Mask>> filter_masked(MaskFuture input,
                                                  std::function<TarnelResult<ArrayFuture>(Mask)> project,
                                                  TarnelSession session) {
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
  if (mask.all_false()) co_return mask;
  TN_CO_ASSIGN_OR_RETURN(ArrayFuture projected, project(mask));
  TN_CO_ASSIGN_OR_RETURN(ArrayRef evaluated, co_await std::move(projected));
  ExecutionCtx ctx(session);
  TN_CO_ASSIGN_OR_RETURN(Mask matches, execute_mask_nullable(std::move(evaluated), ctx));
  co_return mask.intersect_by_rank(matches);
}

class StructReader final : public LayoutReader {
 public:
  StructReader(Ref<const StructLayout> layout, ReaderArgs args)
      : layout_(std::move(layout)),
        name_(std::move(args.name)),
        session_(args.session),
        children_(layout_->children_container(), child_dtypes(*layout_), child_names(*layout_),
                  std::move(args.segment_source), args.session, std::move(args.reader_map)) {}

  const std::string& name() const override { return name_; }
  const DType& dtype() const override { return layout_->dtype(); }
  uint64_t row_count() const override { return layout_->row_count(); }

  TarnelResult<void> collect_splits(std::span<const FieldMask> field_masks, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    splits.push_back(range.row_offset + range.end);
    if (layout_->has_validity()) {
      TN_ASSIGN_OR_RETURN(LayoutReaderRef validity, children_.get(0));
      TN_TRY(validity->collect_splits(field_masks, range, splits));
    }
    if (field_masks.empty()) return ok();
    const StructFields& fields = layout_->struct_fields();
    const bool all = std::any_of(field_masks.begin(), field_masks.end(), [](const FieldMask& m) { return m.selects_all(); });
    if (all) {
      const FieldMask every[] = {FieldMask(FieldMask::All{})};
      for (size_t f = 0; f < fields.size(); ++f) {
        TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, field_reader_at(f));
        TN_TRY(reader->collect_splits(every, range, splits));
      }
      return ok();
    }
    for (const FieldMask& mask : field_masks) {
      TN_ASSIGN_OR_RETURN(const Field* first, mask.starting_field());
      if (first == nullptr) continue;
      if (!first->is_name()) return TarnelError::other(fmt::format("Expected field name, got {}", to_debug_string(*first)));
      const std::optional<size_t> index = fields.find(*first->name());
      if (!index) return TarnelError::other(fmt::format("Field not found: {}", first->name()->str()));
      TN_ASSIGN_OR_RETURN(FieldMask stepped, FieldMask(mask).step_into());
      TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, field_reader_at(*index));
      const FieldMask one[] = {std::move(stepped)};
      TN_TRY(reader->collect_splits(one, range, splits));
    }
    return ok();
  }

  TarnelResult<MaskFuture> evaluate_pruning(RowRange rows, const Expression& expression,
                                                  Mask mask) const override {
    // A field's statistics know nothing of the rows where the struct is null
    // (where is_null($.a) holds whatever the field stores), except for a
    // filter that fails there anyway.
    std::optional<Single> single;
    if (layout_->has_validity()) {
      single = null_rejecting_field(expression);
    } else {
      TN_ASSIGN_OR_RETURN(Partitioned split, partition_expr(expression));
      if (const auto* one = std::get_if<Single>(&split)) single = *one;
    }
    if (!single) return MaskFuture::ready(std::move(mask));
    TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, field_reader(single->field));
    return reader->evaluate_pruning(rows, single->expression, std::move(mask)).context_with([&] {
      return fmt::format("While evaluating pruning filter partition {}", single->field.str());
    });
  }

  TarnelResult<MaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                 MaskFuture mask) const override {
    if (layout_->has_validity()) {
      // A filter of one field that fails where the field is null is the
      // field's filter over the rows where the struct is valid.
      if (const std::optional<Single> rejecting = null_rejecting_field(expression)) {
        TN_ASSIGN_OR_RETURN(LayoutReaderRef validity, children_.get(0));
        TN_ASSIGN_OR_RETURN(MaskFuture valid, validity->evaluate_filter(rows, root(), std::move(mask)));
        return field_filter(rows, *rejecting, std::move(valid));
      }
      const uint64_t len = mask.len();
      auto project = [self = Ref<const StructReader>::share(this), rows, expression](Mask selected) {
        return self->project_masked(rows, expression, MaskFuture::ready(std::move(selected)));
      };
      return MaskFuture::lazy(session_, len, filter_masked(std::move(mask), std::move(project), session_));
    }
    TN_ASSIGN_OR_RETURN(Partitioned split, partition_expr(expression));
    if (const auto* single = std::get_if<Single>(&split)) return field_filter(rows, *single, std::move(mask));
    const auto& parts = std::get<Multi>(split).parts;
    return evaluate_partitioned_filter(RangeSource(*this, rows, parts), parts, std::move(mask), session_);
  }

  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                MaskFuture mask) const override {
    if (layout_->has_validity()) return project_masked(rows, expression, std::move(mask));
    return project_fields(rows, expression, std::move(mask));
  }

 private:
  // `expression` over the fields alone: right only where the struct has no
  // nulls of its own.
  TarnelResult<ArrayFuture> project_fields(RowRange rows, const Expression& expression, MaskFuture mask) const {
    TN_ASSIGN_OR_RETURN(Partitioned split, partition_expr(expression));
    if (const auto* single = std::get_if<Single>(&split)) {
      TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, field_reader(single->field));
      return reader->evaluate_projection(rows, single->expression, mask).context_with([&] {
        return fmt::format("While evaluating projection partition {}", single->field.str());
      });
    }
    const auto& parts = std::get<Multi>(split).parts;
    return evaluate_partitioned_projection(RangeSource(*this, rows, parts), parts, std::move(mask), session_);
  }

  // Over a nullable struct an expression may read the struct's own nulls
  // (is_null($), pack(s: $)) or fields of rows where the struct is null, so
  // it runs over the fields it reads with the validity put back, never over
  // the fields alone.
  TarnelResult<ArrayFuture> project_masked(RowRange rows, const Expression& expression, MaskFuture mask) const {
    TN_ASSIGN_OR_RETURN(FieldPathSet paths, referenced_field_paths(expression, layout_->dtype()));
    const StructFields& fields = layout_->struct_fields();
    std::vector<bool> read(fields.size(), false);
    for (const FieldPath& path : paths) {
      const Field* first = path.is_root() ? nullptr : &path.steps().front();
      const std::optional<size_t> index = first != nullptr && first->is_name() ? fields.find(*first->name())
                                                                               : std::optional<size_t>();
      if (!index) {
        std::fill(read.begin(), read.end(), true);  // the whole struct
        break;
      }
      read[*index] = true;
    }
    std::vector<FieldName> names;
    std::vector<Expression> columns;
    for (size_t f = 0; f < fields.size(); ++f) {
      if (!read[f]) continue;
      names.push_back(fields.names()[f]);
      columns.push_back(get_item(fields.names()[f], root()));
    }
    TN_ASSIGN_OR_RETURN(LayoutReaderRef validity_reader, children_.get(0));
    TN_ASSIGN_OR_RETURN(ArrayFuture validity, validity_reader->evaluate_projection(rows, root(), mask));
    TN_ASSIGN_OR_RETURN(ArrayFuture values,
                        project_fields(rows, pack(FieldNames(std::move(names)), Nullability::NonNullable,
                                                  std::move(columns)),
                                       std::move(mask)));
    return evaluate_over_masked(std::move(values), std::move(validity), expression, session_);
  }

  // The field readers over one row range, partition k being field `partition_names[k]`.
  class RangeSource final : public PartitionSource {
   public:
    RangeSource(const StructReader& reader, RowRange rows, const std::shared_ptr<const PartitionedParts>& parts)
        : reader_(reader), rows_(rows), parts_(*parts) {}

    TarnelResult<MaskFuture> filter_partition(size_t k, const Expression& expression,
                                                    MaskFuture mask) const override {
      const FieldName& field = parts_.partition_names[k];
      TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, reader_.field_reader(field));
      return reader->evaluate_filter(rows_, expression, std::move(mask)).context_with([&] {
        return fmt::format("While evaluating filter partition {}", field.str());
      });
    }

    TarnelResult<ArrayFuture> project_partition(size_t k, const Expression& expression,
                                                MaskFuture mask) const override {
      const FieldName& field = parts_.partition_names[k];
      TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, reader_.field_reader(field));
      return reader->evaluate_projection(rows_, expression, std::move(mask)).context_with([&] {
        return fmt::format("While evaluating projection partition {}", field.str());
      });
    }

   private:
    const StructReader& reader_;
    RowRange rows_;
    const PartitionedParts& parts_;
  };

  TarnelResult<LayoutReaderRef> field_reader_at(size_t field) const {
    return children_.get(field + (layout_->has_validity() ? 1 : 0));
  }

  TarnelResult<LayoutReaderRef> field_reader(const FieldName& name) const {
    const std::optional<size_t> index = layout_->struct_fields().find(name);
    if (!index) return TarnelError::other(fmt::format("Field {} not found in struct layout", name.str()));
    return field_reader_at(*index);
  }

  // The filter of one field, in the field's scope.
  TarnelResult<MaskFuture> field_filter(RowRange rows, const Single& single, MaskFuture mask) const {
    TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, field_reader(single.field));
    return reader->evaluate_filter(rows, single.expression, std::move(mask)).context_with([&] {
      return fmt::format("While evaluating filter partition {}", single.field.str());
    });
  }

  // The one field `expression` reads, in the field's scope, where it is false
  // or null wherever the field is: over a nullable struct it then needs the
  // struct's nulls only to clear their rows. None otherwise, and where the
  // expression does not split (the whole-struct road answers it).
  std::optional<Single> null_rejecting_field(const Expression& expression) const {
    TarnelResult<Partitioned> split = partition_expr(expression);
    if (!split.ok()) return std::nullopt;
    const auto* single = std::get_if<Single>(&*split);
    if (single == nullptr || !rejects_null_root(single->expression)) return std::nullopt;
    return *single;
  }

  // The split is computed under its shard's lock, so concurrent first
  // requests compute it once; a failure leaves no entry, for a retry.
  TarnelResult<Partitioned> partition_expr(const Expression& expression) const {
    return cache_.update(expression, [&](std::optional<Partitioned>& slot) -> TarnelResult<Partitioned> {
      if (!slot) {
        TN_ASSIGN_OR_RETURN(Partitioned computed, split_expression(expression));
        slot.emplace(std::move(computed));
      }
      return *slot;
    });
  }

  TarnelResult<Partitioned> split_expression(const Expression& expression) const {
    const DType& scope = dtype();
    TN_ASSIGN_OR_RETURN(Expression e, expand_root(expression, layout_->struct_fields()).optimize(scope));
    // The expression comes from the caller: one the scope cannot split (a
    // selection of fields it lacks) is an error.
    TN_ASSIGN_OR_RETURN(auto p, partition(e, scope, annotate_scope_fields(scope)));
    if (p.partitions.size() == 1) {
      const FieldName& name = p.partition_names[0];
      return Partitioned(Single{name, e.replace(get_item(name, root()), root())});
    }
    for (size_t k = 0; k < p.partitions.size(); ++k) {
      p.partitions[k] = p.partitions[k].replace(get_item(p.partition_names[k], root()), root());
    }
    return Partitioned(Multi{PartitionedParts::of(std::move(p))});
  }

  Ref<const StructLayout> layout_;
  std::string name_;
  TarnelSession session_;
  LazyReaderChildren children_;
  mutable ShardedMap<Expression, Partitioned, ExpressionHash> cache_;
};

}  // namespace

TarnelResult<LayoutReaderRef> StructLayout::new_reader(ReaderArgs args) const {
  return LayoutReaderRef::adopt(new StructReader(Ref<const StructLayout>::share(this), std::move(args)));
}

}  // namespace tarnel
