/*
 * Combines separate columns into one struct, pairing names with children by position. The names
 * and the struct's nullability live in PackOptions, which also supplies equality, hashing,
 * printing and the encoded form. Lazy arrays become a StructArray either in reduce, without an
 * execution context, or in execute. The struct is valid on every row even when its type is
 * nullable; nulls can appear only inside the fields.
 */
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"

#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/dtype/field_names_debug.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace pack_detail {

// Encoded form of PackOptions, used only between encode and decode.
struct PackOptsProto {
  std::vector<std::string> paths{};
  bool nullable = false;
  TARNEL_PROTO_MESSAGE(PackOptsProto);
};

namespace {
// Field numbers 1 and 2 are part of the encoded format. Renumbering them would make bytes written
// earlier decode wrongly.
constexpr auto kPackOptsSchema = proto::message_schema<PackOptsProto>(
    "PackOpts", proto::repeated_field<proto::codec::String>(1, "paths", &PackOptsProto::paths),
    proto::implicit_field<proto::codec::Bool>(2, "nullable", &PackOptsProto::nullable));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(PackOptsProto, kPackOptsSchema)

}  // namespace pack_detail

namespace {

Validity pack_validity(Nullability n) { return Validity::from_nullability(n); }

}  // namespace

// Order counts: names [a, b] and [b, a] are different options, because they give structs with
// different field order.
bool operator==(const PackOptions& a, const PackOptions& b) {
  if (a.nullability != b.nullability || a.names.size() != b.names.size()) return false;
  for (size_t i = 0; i < a.names.size(); ++i) {
    if (!(a.names[i] == b.names[i])) return false;
  }
  return true;
}

// Covers the same names and nullability as operator==, so equal options hash alike. A member added
// to one must be added to the other. The leading count keeps the list's extent unambiguous.
void PackOptions::hash(Hasher& h) const {
  h.write_length_prefix(names.size());
  for (const FieldName& name : names) h.write_str(name.view());
  h.write_u8(static_cast<uint8_t>(nullability));
}

void PackOptions::fmt_display(std::string& out) const {
  out += "names: [";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i].view();
  }
  out += "], nullability: ";
  out += nullability_display(nullability, /*alternate=*/true);
}

void PackOptions::fmt_debug(DebugWriter& w) const {
  w.record("PackOptions")
      .field_with("names", [&](DebugWriter& f) { debug_field_names(f, names); })
      .field("nullability", nullability)
      .finish();
}

std::vector<uint8_t> PackOptions::encode() const {
  pack_detail::PackOptsProto message;
  message.paths.reserve(names.size());
  for (const FieldName& name : names) message.paths.push_back(name.str());
  message.nullable = nullability == Nullability::Nullable;
  return proto::encode_to_vec(message);
}

// Names keep their encoded order, which matters because children are matched to them by position.
TarnelResult<PackOptions> PackOptions::decode(std::span<const uint8_t> bytes) {
  TN_ASSIGN_OR_RETURN(pack_detail::PackOptsProto message, pack_detail::PackOptsProto::decode(bytes).into_result());
  std::vector<FieldName> names;
  names.reserve(message.paths.size());
  for (const std::string& path : message.paths) names.emplace_back(path);
  return PackOptions{FieldNames(std::move(names)), nullability_of(message.nullable)};
}

Id PackFn::id() {
  static constinit IdCell cell{"tarnel.pack"};
  return Id::intern_static(cell);
}

// Children are called by their field names, so the index has to be below the number of names.
ChildName PackFn::child_name(const Options& o, size_t index) {
  if (index >= o.names.size()) {
    TN_UNREACHABLE("Invalid child index {} for Pack expression with {} fields", index, o.names.size());
  }
  return ChildName::owned(o.names[index].str());
}

// The argument types become the field types unchanged. The requested nullability applies to the
// struct alone, not to its fields.
TarnelResult<DType> PackFn::return_dtype(const Options& o, std::span<const DType> args) {
  TN_ASSERT(args.size() == o.names.size(), "pack has one argument per name");
  return DType::struct_(StructFields::from_dtypes(o.names, std::vector<DType>(args.begin(), args.end())),
                        o.nullability);
}

TarnelResult<ArrayRef> PackFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
  std::vector<ArrayRef> fields;
  // Room for at least four fields is reserved, however few inputs there are.
  fields.reserve(std::max<size_t>(4, args.num_inputs()));
  for (size_t i = 0; i < args.num_inputs(); ++i) {
    TN_ASSIGN_OR_RETURN(ArrayRef field, args.input(i));
    fields.push_back(std::move(field));
  }
  // Inputs go in as they are, without being executed here. The row count gives the struct its
  // length even if it has no fields, a case that SelectFn::simplify can produce.
  TN_ASSIGN_OR_RETURN(ArrayRef packed,
                      StructArray::new_unchecked(o.names, std::move(fields), args.row_count(), pack_validity(o.nullability)));
  return std::move(packed).execute(ctx);
}

// Applies only when the node stands for an array; for other nodes as_array gives null and nothing
// is rewritten. The lazy node's children become the struct's fields directly, so no values are
// computed.
TarnelResult<std::optional<ReduceNodeRef>> PackFn::reduce(const Options& o, const ReduceNode& node, const ReduceCtx&) {
  const ArrayRef* array = node.as_array();
  if (array == nullptr) return std::optional<ReduceNodeRef>();
  std::vector<ArrayRef> fields = ScalarFnArray::from_array(*array)->children();
  TN_ASSIGN_OR_RETURN(ArrayRef packed,
                      StructArray::new_unchecked(o.names, std::move(fields), array->len(), pack_validity(o.nullability)));
  return std::optional<ReduceNodeRef>(std::make_shared<const ArrayReduceNode>(std::move(packed)));
}

// Prints names and children in pairs, such as pack(a: x, b: y), followed by the nullability
// marker. The smaller of the two counts bounds the loop, so neither list is read past its end.
void PackFn::fmt_sql(const Options& o, const Expression& expr, std::string& out) {
  out += "pack(";
  const size_t n = std::min(o.names.size(), expr.nchildren());
  for (size_t i = 0; i < n; ++i) {
    out += o.names[i].view();
    out += ": ";
    expr.child(i).fmt_sql(out);
    if (i + 1 < o.names.size()) out += ", ";
  }
  out += ')';
  out += nullability_display(o.nullability);
}

TarnelResult<std::optional<Expression>> PackFn::validity(const Options&, const Expression&) {
  return std::optional<Expression>(always_valid());
}

TarnelResult<ScalarFnRef> PackFn::deserialize(std::span<const uint8_t> bytes, const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(PackOptions options, PackOptions::decode(bytes));
  return make_scalar_fn<PackFn>(std::move(options));
}

// A literal true, used as the validity of functions whose result has no null rows; MergeFn uses it
// too.
Expression always_valid() { return lit(Scalar::boolean(true, Nullability::NonNullable)); }

// Names and children must be in the same order and number, as child i becomes the field called
// names[i].
Expression pack(FieldNames names, Nullability nullability, std::vector<Expression> children) {
  return tarnel_expect(
      Expression::try_new(make_scalar_fn<PackFn>(PackOptions{std::move(names), nullability}), std::move(children)),
      "Failed to create expression");
}

}  // namespace tarnel
