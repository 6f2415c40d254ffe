// The merge rule is written once over (name, source) pairs and applied to
// types, to rewrite nodes and to arrays.
#include "tarnel/array/scalar_fn/fns/merge/merge.hpp"

#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

namespace {

// Fields in the order their names first occur, each with its latest source.
template <class Source>
class Merged {
 public:
  explicit Merged(size_t reserve) {
    names_.reserve(reserve);
    sources_.reserve(reserve);
  }

  // A repeated name keeps its first position but takes the new source. Adding a and b from one
  // struct, then b and c from another, gives the order a, b, c with b read from the second. The
  // scan is linear in the names gathered so far.
  void add(const FieldName& name, Source source) {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i].shares_with(name) || names_[i] == name) {
        sources_[i] = std::move(source);
        bool seen = false;
        // A name occurring three times is still recorded once, so the error message does not
        // repeat it.
        for (const FieldName& d : duplicates_) seen |= d == name;
        if (!seen) duplicates_.push_back(name);
        return;
      }
    }
    names_.push_back(name);
    sources_.push_back(std::move(source));
  }

  // Kept apart from add so that duplicates can pile up and be reported together. Under RightMost
  // they are accepted and the latest source stands.
  TarnelResult<void> check(DuplicateHandling handling) const {
    if (handling != DuplicateHandling::Error || duplicates_.empty()) return ok();
    std::string list;
    for (size_t i = 0; i < duplicates_.size(); ++i) {
      if (i > 0) list += ", ";
      list += duplicates_[i].view();
    }
    return TarnelError::other(fmt::format("merge: duplicate fields in children: {}", list));
  }

  // Mutable access lets callers move the vectors out, which has to wait until check has run and
  // the last lookup is done.
  std::vector<FieldName>& names() { return names_; }
  std::vector<Source>& sources() { return sources_; }

 private:
  // Parallel to sources_: index i in both describes the same field, so the two must grow together.
  std::vector<FieldName> names_;
  std::vector<Source> sources_;
  std::vector<FieldName> duplicates_;
};

}  // namespace

void MergeOptions::fmt_display(std::string& out) const {
  out += handling == DuplicateHandling::Error ? "Error" : "RightMost";
}

void MergeOptions::fmt_debug(DebugWriter& w) const { w.unit(handling == DuplicateHandling::Error ? "Error" : "RightMost"); }

Id MergeFn::id() {
  static constinit IdCell cell{"tarnel.merge"};
  return Id::intern_static(cell);
}

ChildName MergeFn::child_name(const Options&, size_t index) { return ChildName::owned(std::to_string(index)); }

// Nullable structs are refused because the merged struct is itself non-nullable and has nowhere to
// record a null input row.
TarnelResult<DType> MergeFn::return_dtype(const Options& o, std::span<const DType> args) {
  Merged<DType> merged(args.size());
  for (const DType& arg : args) {
    if (!arg.is_struct()) return TarnelError::other("merge expects struct input");
    if (arg.is_nullable()) return TarnelError::other("merge expects non-nullable input");
    const StructFields& fields = arg.as_struct_fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      merged.add(fields.names()[i], tarnel_expect(fields.dtypes()[i].value(), "field DType must be valid"));
    }
  }
  TN_TRY(merged.check(o.handling));
  return DType::struct_(StructFields::from_dtypes(FieldNames(std::move(merged.names())), std::move(merged.sources())),
                        Nullability::NonNullable);
}

// Applies the same rule as return_dtype to the executed structs, so names and order agree with the
// declared type.
TarnelResult<ArrayRef> MergeFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
  Merged<ArrayRef> merged(args.num_inputs());
  for (size_t i = 0; i < args.num_inputs(); ++i) {
    TN_ASSIGN_OR_RETURN(ArrayRef arg, args.input(i));
    TN_ASSIGN_OR_RETURN(StructArray st, to_struct(std::move(arg), ctx));
    if (st.array().dtype().is_nullable()) return TarnelError::other("merge expects non-nullable input");
    const FieldNames& names = st.struct_fields().names();
    for (size_t f = 0; f < names.size(); ++f) {
      // Fields begin at slot 1 of a struct array: field 0 is in slot 1 and field 2 in slot 3.
      const ArrayRef& field = st.array().slots()[f + 1];
      if (!field) tarnel_expect_failed("StructArray field slot");
      merged.add(names[f], field);
    }
  }
  TN_TRY(merged.check(o.handling));
  // The row count is passed explicitly because a merge without any fields has no column to take a
  // length from.
  return StructArray::new_unchecked(FieldNames(std::move(merged.names())), std::move(merged.sources()),
                                    args.row_count(), Validity::non_nullable());
}

// Rewrites the merge as a pack of get_item nodes, with whole children as sources. Merging {a, b}
// with {b, c} becomes pack(a from child 0, b from child 1, c from child 1).
TarnelResult<std::optional<ReduceNodeRef>> MergeFn::reduce(const Options& o, const ReduceNode& node,
                                                           const ReduceCtx& ctx) {
  // The capacity is only a guess of two fields per child; more still fit.
  Merged<ReduceNodeRef> merged(2 * node.child_count());
  for (size_t i = 0; i < node.child_count(); ++i) {
    ReduceNodeRef child = node.child(i);
    TN_ASSIGN_OR_RETURN(DType dtype, child->node_dtype());
    if (!dtype.is_struct()) {
      return TarnelError::other(fmt::format("Merge child must return a non-nullable struct dtype, got {}", dtype));
    }
    for (const FieldName& name : dtype.as_struct_fields().names()) merged.add(name, child);
    // Checked after each child, so under Error the rewrite ends at the first child that brings a
    // duplicate, and the message lists those found up to then.
    TN_TRY(merged.check(o.handling));
  }
  std::vector<ReduceNodeRef> fields;
  fields.reserve(merged.names().size());
  // The names are read here and moved into the pack options below, so this loop has to come first.
  for (size_t i = 0; i < merged.names().size(); ++i) {
    const ReduceNodeRef source[] = {merged.sources()[i]};
    TN_ASSIGN_OR_RETURN(ReduceNodeRef field, ctx.new_node(get_item_fn(merged.names()[i]), source));
    fields.push_back(std::move(field));
  }
  TN_ASSIGN_OR_RETURN(DType own, node.node_dtype());
  PackOptions options{FieldNames(std::move(merged.names())), own.nullability()};
  TN_ASSIGN_OR_RETURN(ReduceNodeRef packed, ctx.new_node(make_scalar_fn<PackFn>(std::move(options)), fields));
  return std::optional<ReduceNodeRef>(std::move(packed));
}

// Matches the non-nullable result of return_dtype: no merged row is null as a whole.
TarnelResult<std::optional<Expression>> MergeFn::validity(const Options&, const Expression&) {
  return std::optional<Expression>(always_valid());
}

TarnelResult<ScalarFnRef> MergeFn::deserialize(std::span<const uint8_t> bytes, const TarnelSession&) {
  // The byte must be 0 or 1 before it is cast, as the cast itself accepts values outside the
  // enumeration.
  if (bytes.size() != 1 || bytes[0] > 1) return TarnelError::other("invalid metadata for Merge expression");
  return make_scalar_fn<MergeFn>(MergeOptions{static_cast<DuplicateHandling>(bytes[0])});
}

Expression merge(std::vector<Expression> children, DuplicateHandling handling) {
  return tarnel_expect(Expression::try_new(make_scalar_fn<MergeFn>(MergeOptions{handling}), std::move(children)),
                       "Failed to create expression");
}

}  // namespace tarnel
