/*
 * Reads one named field out of a struct input, as a scalar function whose only option is the field
 * name. Nulls of the struct itself carry over to the field: return_dtype makes the field's type
 * nullable, and execute masks the field by the struct's validity. Over a pack, reduce (on nodes)
 * and simplify_untyped (on expressions) skip the struct and take the packed child of that name.
 * The builders at the end wrap the function into expressions or a lazy array, and serialize and
 * deserialize carry the name as a one-field message.
 */
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/dtype/field_names_debug.hpp"
#include "tarnel/array/dtype/field_path_text.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace get_item_detail {

struct GetItemOptsProto {
  std::string path{};
  TARNEL_PROTO_MESSAGE(GetItemOptsProto);
};

namespace {
// Encoded options are keyed by the number 1, not by the text "path", so changing the number would
// make bytes already written unreadable.
constexpr auto kGetItemOptsSchema = proto::message_schema<GetItemOptsProto>(
    "GetItemOpts", proto::implicit_field<proto::codec::String>(1, "path", &GetItemOptsProto::path));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(GetItemOptsProto, kGetItemOptsSchema)

}  // namespace get_item_detail

namespace {

// The keep-mask for fields of a nullable pack: true at every row, so it adds no null and serves
// only to make the field's type nullable.
ScalarFnRef true_literal_fn() {
  return make_scalar_fn<LiteralFn>(LiteralOpts{Scalar::boolean(true, Nullability::NonNullable)});
}

}  // namespace

Id GetItemFn::id() {
  static constinit IdCell cell{"tarnel.get_item"};
  return Id::intern_static(cell);
}

ChildName GetItemFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for GetItem expression", index);
}

// A non-nullable field of a nullable struct comes out nullable, since a null struct row has no
// field value. A wrong argument count, a non-struct argument and an unknown name all end in the
// same error.
TarnelResult<DType> GetItemFn::return_dtype(const Options& name, std::span<const DType> args) {
  if (args.size() == 1 && args[0].is_struct()) {
    if (std::optional<DType> field = args[0].as_struct_fields().field(name)) {
      if (args[0].is_nullable()) return field->as_nullable();
      return std::move(*field);
    }
  }
  return TarnelError::other(fmt::format("Couldn't find the {} field in the input scope", name.view()));
}

TarnelResult<ArrayRef> GetItemFn::execute(const Options& name, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  TN_ASSIGN_OR_RETURN(StructArray st, to_struct(std::move(input), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef field, st.field_by_name(name));
  if (!st.array().dtype().is_nullable()) return field;
  // A row whose struct is null must read as null even if the field stores a value there: validity
  // 1, 0, 1 over the field 7, 8, 9 gives 7, null, 9.
  return mask_array(std::move(field), st.validity().to_array(st.len()), &ctx.session());
}

// An empty answer means no rewrite. That is also the answer for a name the pack lacks, where
// simplify_untyped returns an error instead.
TarnelResult<std::optional<ReduceNodeRef>> GetItemFn::reduce(const Options& name, const ReduceNode& node,
                                                             const ReduceCtx& ctx) {
  using Answer = std::optional<ReduceNodeRef>;
  const ReduceNodeRef child = node.child(0);
  const std::optional<ScalarFnRef> function = child->scalar_fn();
  if (!function) return Answer();
  const PackOptions* pack = function->options_if<PackFn>();
  if (pack == nullptr) return Answer();
  const std::optional<size_t> index = pack->names.find(name);
  if (!index) return Answer();
  // The pack's children stand in the order of its names: with names a, b, asking for b finds index
  // 1 and takes child 1.
  ReduceNodeRef field = child->child(*index);
  if (pack->nullability == Nullability::NonNullable) return Answer(std::move(field));
  // Returning the bare field of a nullable pack would change the node's type from what
  // return_dtype promises, so it is wrapped in a mask that drops nothing.
  TN_ASSIGN_OR_RETURN(ReduceNodeRef keep, ctx.new_node(true_literal_fn(), {}));
  const ReduceNodeRef mask_children[] = {std::move(field), std::move(keep)};
  TN_ASSIGN_OR_RETURN(ReduceNodeRef masked, ctx.new_node(make_scalar_fn<MaskFn>(), mask_children));
  return Answer(std::move(masked));
}

void GetItemFn::fmt_sql(const Options& name, const Expression& expr, std::string& out) {
  expr.child(0).fmt_sql(out);
  out += '.';
  out += name.view();
}

TarnelResult<std::optional<Expression>> GetItemFn::simplify_untyped(const Options& name, const Expression& expr) {
  const Expression& child = expr.child(0);
  const PackOptions* pack = child.scalar_fn().options_if<PackFn>();
  if (pack == nullptr) return std::optional<Expression>();
  const std::optional<size_t> index = pack->names.find(name);
  if (!index) {
    return TarnelError::other(
        fmt::format("Cannot find field {} in pack fields {}", name.view(), field_names_to_string(pack->names)));
  }
  Expression field = child.child(*index);
  if (pack->nullability == Nullability::NonNullable) return std::optional<Expression>(std::move(field));
  // The same all-true mask as in reduce, here as an expression, to keep the result nullable.
  return std::optional<Expression>(mask_expr(std::move(field), lit(Scalar::boolean(true, Nullability::NonNullable))));
}

TarnelResult<std::optional<std::vector<uint8_t>>> GetItemFn::serialize(const Options& name) {
  return std::optional<std::vector<uint8_t>>(proto::encode_to_vec(get_item_detail::GetItemOptsProto{name.str()}));
}

// Malformed bytes come back as an error. The session plays no part, because the name alone
// rebuilds the function.
TarnelResult<ScalarFnRef> GetItemFn::deserialize(std::span<const uint8_t> bytes, const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(get_item_detail::GetItemOptsProto message,
                      get_item_detail::GetItemOptsProto::decode(bytes).into_result());
  return get_item_fn(FieldName(message.path));
}

void GetItemFn::options_hash(const Options& name, Hasher& h) { h.write_str(name.view()); }

void GetItemFn::fmt_options_debug(const Options& name, DebugWriter& w) { debug_field_name(w, name); }

ScalarFnRef get_item_fn(FieldName name) { return make_scalar_fn<GetItemFn>(std::move(name)); }

// An error from building the expression goes to tarnel_expect and is not returned, so callers must
// pass a child the function accepts.
Expression get_item(FieldName name, Expression child) {
  return tarnel_expect(Expression::try_new_unary(get_item_fn(std::move(name)), std::move(child)),
                       "Failed to create expression");
}

Expression get_item_expr(FieldName name, std::vector<Expression> children) {
  return tarnel_expect(Expression::try_new(get_item_fn(std::move(name)), std::move(children)),
                       "Failed to create expression");
}

TarnelResult<ArrayRef> ScalarFnArray::new_get_item(uint64_t len, FieldName name, ArrayRef array) {
  return try_new_typed(get_item_fn(std::move(name)), {std::move(array)}, len);
}

TarnelResult<ArrayRef> get_item_array(ArrayRef input, FieldName name, const TarnelSession* session) {
  // Taken before the call below, which moves input away.
  const uint64_t len = input.len();
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, ScalarFnArray::new_get_item(len, std::move(name), std::move(input)));
  return lazy.optimized(session);
}

}  // namespace tarnel
