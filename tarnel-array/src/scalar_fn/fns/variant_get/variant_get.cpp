/*
 * Extracts the value at a path from each row of a variant input, either as a variant or cast to a
 * requested dtype. Execution picks one of three routes (constant input, variant output, typed
 * output), and all of them get each answer from variant_get_scalar, so the rules for missing
 * paths, nulls and failed casts live in one place. The options travel through a protobuf message
 * when an expression is saved and rebuilt. The hash, the message and the printed forms each walk
 * the same path elements, so a new kind of element has to be added to all of them.
 */
#include "tarnel/array/scalar_fn/fns/variant_get/variant_get.hpp"

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/array/expr/utilities.hpp"
#include "tarnel/proto/dtype.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace variant_get_detail {

struct VariantPathElementProto {
  // Protobuf lets a oneof be unset, hence the optional; deserialize rejects such an entry.
  std::optional<std::variant<std::string, uint64_t>> element{};
  TARNEL_PROTO_MESSAGE(VariantPathElementProto);
};

struct VariantGetOptsProto {
  std::vector<VariantPathElementProto> path{};
  std::optional<proto::DTypeProto> dtype{};
  TARNEL_PROTO_MESSAGE(VariantGetOptsProto);
};

namespace {
// The arms follow the order of the variant's alternatives: index 0 is the string with tag 1, index
// 1 the integer with tag 2. serialize and deserialize select by that index, and changing a tag
// would make stored messages unreadable.
constexpr auto kElementSchema = proto::message_schema<VariantPathElementProto>(
    "VariantPathElement", proto::oneof_field("element", &VariantPathElementProto::element,
                                             proto::arm<proto::codec::String>(1), proto::arm<proto::codec::Uint64>(2)));
constexpr auto kOptsSchema = proto::message_schema<VariantGetOptsProto>(
    "VariantGetOpts",
    proto::repeated_field<proto::codec::Message<VariantPathElementProto>>(1, "path", &VariantGetOptsProto::path),
    proto::optional_field<proto::codec::Message<proto::DTypeProto>>(2, "dtype", &VariantGetOptsProto::dtype));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(VariantPathElementProto, kElementSchema)
TARNEL_PROTO_DEFINE_MESSAGE(VariantGetOptsProto, kOptsSchema)

}  // namespace variant_get_detail

namespace {

using variant_get_detail::VariantGetOptsProto;
using variant_get_detail::VariantPathElementProto;

// The result is nullable even when the requested dtype is not, because a path may lead nowhere in
// some row.
DType result_dtype(const VariantGetOptions& options) {
  return options.dtype ? options.dtype->as_nullable() : DType::variant(Nullability::Nullable);
}

// One step along the path; none where it leads nowhere.
std::optional<Scalar> step(const Scalar& current, const VariantPathElement& element) {
  if (element.is_field()) {
    if (!current.dtype().is_struct()) return std::nullopt;
    const StructScalar fields = current.as_struct();
    // A name that the struct lacks is not an error: the row simply has no value at this path.
    const std::optional<size_t> at = fields.struct_fields().find(element.field_name());
    if (!at) return std::nullopt;
    return fields.field_by_idx(*at);
  }
  if (!current.dtype().is_list() && !current.dtype().is_fixed_size_list()) return std::nullopt;
  const ListScalar list = current.as_list();
  // Positions count from zero, so a list of 3 elements answers 0 to 2 and position 3 leads
  // nowhere. The null test comes first, before the length is consulted.
  if (list.is_null() || element.position() >= list.len()) return std::nullopt;
  return list.element(element.position());
}

}  // namespace

// Field "a", index 2, field "b" prints as $.a[2].b, and an empty path as a lone $. Names are
// written unescaped, so a field named "a.b" looks the same as two steps; the text is for display,
// not for parsing back.
void VariantPath::fmt_display(std::string& out) const {
  out += '$';
  for (const VariantPathElement& element : elements) {
    if (element.is_field()) {
      out += '.';
      out += element.field_name().view();
    } else {
      out += fmt::format("[{}]", element.position());
    }
  }
}

void VariantGetOptions::fmt_display(std::string& out) const {
  path.fmt_display(out);
  if (dtype) {
    out += " as ";
    dtype->fmt_display(out);
  }
}

Id VariantGetFn::id() {
  static constinit IdCell cell{"tarnel.variant_get"};
  return Id::intern_static(cell);
}

ChildName VariantGetFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for VariantGet expression", index);
}

TarnelResult<DType> VariantGetFn::return_dtype(const Options& options, std::span<const DType> args) {
  TN_ASSERT(!args.empty(), "variant_get has an input");
  if (!args[0].is_variant()) {
    return TarnelError::other(fmt::format("VariantGet input must be Variant, found {}", args[0]));
  }
  // No builder collects union values: refuse the request before any row is read.
  if (options.dtype && options.dtype->kind() == DTypeKind::Union) {
    return TarnelError::other(fmt::format("VariantGet cannot produce values of type {}", *options.dtype));
  }
  return result_dtype(options);
}

TarnelResult<ArrayRef> VariantGetFn::execute(const Options& options, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  const DType result = result_dtype(options);
  const uint64_t n = input.len();
  // One value answers every row of a constant, whose length may be a file's
  // claim with no bytes behind it.
  if (const std::optional<Scalar> value = as_constant(input)) {
    // The path is walked once, and a constant of the same length carries the answer to the
    // remaining rows at no further cost.
    TN_ASSIGN_OR_RETURN(Scalar found, variant_get_scalar(*value, options, result));
    ArrayRef rows = ConstantArray::make(std::move(found), n);
    if (result.is_variant()) return VariantArray::try_new(std::move(rows));
    return rows;
  }
  if (result.is_variant()) {
    // The row count is checked before reserve, so that a length too large to hold comes back as an
    // error instead of failing inside the vector.
    TN_TRY(check_allocation(n, sizeof(ArrayRef)));
    std::vector<ArrayRef> rows;
    rows.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      TN_ASSIGN_OR_RETURN(Scalar row, input.scalar_at(i, ctx));
      TN_ASSIGN_OR_RETURN(Scalar found, variant_get_scalar(row, options, result));
      // Every row becomes a constant of length 1, and the chunked array joins them in row order.
      // Its dtype is passed explicitly, so an input of no rows still has one.
      rows.push_back(ConstantArray::make(std::move(found), 1));
    }
    TN_ASSIGN_OR_RETURN(ArrayRef core, ChunkedArray::try_new(std::move(rows), result));
    return VariantArray::try_new(std::move(core));
  }
  TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> builder, try_builder_with_capacity(result, n));
  for (uint64_t i = 0; i < n; ++i) {
    TN_ASSIGN_OR_RETURN(Scalar row, input.scalar_at(i, ctx));
    TN_ASSIGN_OR_RETURN(Scalar found, variant_get_scalar(row, options, result));
    // variant_get_scalar has already brought the value, null or not, to the dtype the builder was
    // made for.
    TN_TRY(builder->append_scalar(found));
  }
  return builder->finish();
}

void VariantGetFn::fmt_sql(const Options& options, const Expression& expr, std::string& out) {
  out += "variant_get(";
  expr.child(0).fmt_sql(out);
  out += ", \"";
  options.path.fmt_display(out);
  out += '"';
  if (options.dtype) {
    out += ", ";
    options.dtype->fmt_display(out);
  }
  out += ')';
}

TarnelResult<std::optional<std::vector<uint8_t>>> VariantGetFn::serialize(const Options& options) {
  VariantGetOptsProto message;
  for (const VariantPathElement& element : options.path.elements) {
    VariantPathElementProto entry;
    if (element.is_field()) {
      entry.element.emplace(std::in_place_index<0>, element.field_name().str());
    } else {
      entry.element.emplace(std::in_place_index<1>, element.position());
    }
    message.path.push_back(std::move(entry));
  }
  if (options.dtype) {
    TN_ASSIGN_OR_RETURN(proto::DTypeProto dtype, options.dtype->to_proto());
    message.dtype = std::move(dtype);
  }
  // The message is wrapped in an optional by the signature; here a value is present even for an
  // empty path with no dtype.
  return std::optional<std::vector<uint8_t>>(proto::encode_to_vec(message));
}

TarnelResult<ScalarFnRef> VariantGetFn::deserialize(std::span<const uint8_t> bytes, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(VariantGetOptsProto message, VariantGetOptsProto::decode(bytes).into_result());
  VariantGetOptions options;
  for (const VariantPathElementProto& entry : message.path) {
    // An entry with neither arm set names no step. Skipping it would silently shorten the path and
    // read a different value, so decoding fails.
    if (!entry.element) return TarnelError::other("Variant path element missing value");
    if (entry.element->index() == 0) {
      options.path.elements.push_back(VariantPathElement::field(FieldName(std::get<0>(*entry.element))));
    } else {
      options.path.elements.push_back(VariantPathElement::index(std::get<1>(*entry.element)));
    }
  }
  if (message.dtype) {
    TN_ASSIGN_OR_RETURN(DType dtype, DType::from_proto(*message.dtype, session));
    options.dtype = std::move(dtype);
  }
  return variant_get_fn(std::move(options));
}

// Writes the path length first, then a kind byte before each element, then a presence byte for the
// dtype. These markers keep field "1" apart from index 1, and a path without a dtype apart from
// one that has it.
void VariantGetFn::options_hash(const Options& options, Hasher& h) {
  h.write_usize(options.path.elements.size());
  for (const VariantPathElement& element : options.path.elements) {
    h.write_u8(element.is_field() ? 0 : 1);
    if (element.is_field()) {
      h.write_str(element.field_name().view());
    } else {
      h.write_u64(element.position());
    }
  }
  h.write_u8(options.dtype ? 1 : 0);
  if (options.dtype) options.dtype->hash(h);
}

void VariantPathElement::fmt_debug(DebugWriter& w) const {
  if (is_field()) {
    w.tuple("Field").field(field_name().view()).finish();
  } else {
    w.tuple("Index").field(position()).finish();
  }
}

void VariantPath::fmt_debug(DebugWriter& w) const { w.tuple("VariantPath").field(elements).finish(); }

void VariantGetFn::fmt_options_debug(const Options& options, DebugWriter& w) {
  w.record("VariantGetOptions").field("path", options.path).field("dtype", options.dtype).finish();
}

ScalarFnRef variant_get_fn(VariantGetOptions options) { return make_scalar_fn<VariantGetFn>(std::move(options)); }

Expression variant_get(Expression child, VariantGetOptions options) {
  return tarnel_expect(Expression::try_new_unary(variant_get_fn(std::move(options)), std::move(child)),
                       "Failed to create expression");
}

// Walks the path for one value. For {a: [5, 6]}, the path $.a[1] goes from the struct to the list
// to 6, while $.a[2] and $.b end in a null of the result dtype. Missing steps, nulls on the way
// and failed casts all give nulls, and errors are left to the final cast of a variant result.
TarnelResult<Scalar> variant_get_scalar(const Scalar& scalar, const VariantGetOptions& options, const DType& result) {
  std::optional<Scalar> current = strip_variant(scalar);
  for (const VariantPathElement& element : options.path.elements) {
    // Values nested inside a variant may be variants themselves, so the wrapper is taken off
    // before each step; otherwise step would see neither a struct nor a list.
    if (current) current = strip_variant(*current);
    // A null met before the path is used up has nothing beneath it, so the walk ends as a missing
    // path does.
    if (!current || current->is_null()) return Scalar::null(result);
    current = step(*current, element);
  }
  if (current) current = strip_variant(*current);
  if (!current) return Scalar::null(result);
  if (!options.wants_variant()) {
    if (current->is_null()) return Scalar::null(result);
    TarnelResult<Scalar> cast = current->cast(result);
    // A value that does not convert gives null for its own row, so one odd row does not fail the
    // whole array.
    if (!cast.ok()) return Scalar::null(result);
    return std::move(cast).value();
  }
  // A path that reaches an explicit null gives a valid variant holding a
  // null (of the Null type, whatever the null's own type was).
  return wrap_variant(*current).cast(result);
}

TarnelResult<ArrayRef> variant_get_array(uint64_t len, VariantGetOptions options, ArrayRef array, ExecutionCtx& ctx) {
  // Builds the lazy form first, so that direct callers go through the same dtype checks and
  // execution as an expression does.
  TN_ASSIGN_OR_RETURN(ArrayRef lazy,
                      ScalarFnArray::try_new_typed(variant_get_fn(std::move(options)), {std::move(array)}, len));
  return std::move(lazy).execute(ctx);
}

}  // namespace tarnel
