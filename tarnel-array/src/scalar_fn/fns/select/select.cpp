/*
 * Keeps or drops named fields of a struct. FieldSelection holds the names and whether they are
 * included or excluded, and is the options type behind comparison, printing and encoding. Types
 * come from return_dtype and arrays from execute, which projects the executed struct; simplify
 * checks the names against the child type and, where it can, replaces the selection with a pack of
 * get_item expressions. The child's nullability is carried into the result type.
 */
#include "tarnel/array/scalar_fn/fns/select/select.hpp"

#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/dtype/field_names_debug.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace select_detail {

struct FieldNamesProto {
  std::vector<std::string> names{};
  TARNEL_PROTO_MESSAGE(FieldNamesProto);
};

// Both arms hold the same message, so separate wrapper types are what let an assignment pick the
// variant alternative.
struct IncludeArm {
  FieldNamesProto value{};
  bool operator==(const IncludeArm&) const = default;
};
struct ExcludeArm {
  FieldNamesProto value{};
  bool operator==(const ExcludeArm&) const = default;
};

struct SelectOptsProto {
  std::optional<std::variant<IncludeArm, ExcludeArm>> opts{};
  TARNEL_PROTO_MESSAGE(SelectOptsProto);
};

namespace {
constexpr auto kFieldNamesSchema = proto::message_schema<FieldNamesProto>(
    "FieldNames", proto::repeated_field<proto::codec::String>(1, "names", &FieldNamesProto::names));
// The arms are numbered 1 and 2 in the same order as the variant's alternatives, include first.
// decode relies on that order when it tests for index 0.
constexpr auto kSelectOptsSchema = proto::message_schema<SelectOptsProto>(
    "SelectOpts", proto::oneof_field("opts", &SelectOptsProto::opts, proto::arm<proto::codec::Message<FieldNamesProto>>(1),
                                     proto::arm<proto::codec::Message<FieldNamesProto>>(2)));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(FieldNamesProto, kFieldNamesSchema)
TARNEL_PROTO_DEFINE_MESSAGE(SelectOptsProto, kSelectOptsSchema)

}  // namespace select_detail

namespace {

void write_names(const FieldNames& names, std::string& out) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i].view();
  }
}

bool listed(const FieldNames& names, const FieldName& name) { return names.find(name).has_value(); }

// The names a selection keeps from a struct whose names are `fields`, listed names absent from it ignored.
std::vector<FieldName> kept_names(const FieldSelection& selection, const FieldNames& fields) {
  // Include follows the order of the selection, not of the struct: selecting {b, a} from a struct
  // a, b gives b, a.
  if (selection.kind == FieldSelection::Kind::Include) {
    return std::vector<FieldName>(selection.names.begin(), selection.names.end());
  }
  // Exclude follows the struct's order: ~{b} on a, b, c keeps a, c.
  std::vector<FieldName> kept;
  for (const FieldName& name : fields) {
    if (!listed(selection.names, name)) kept.push_back(name);
  }
  return kept;
}

}  // namespace

// Compares names by position, so {a, b} and {b, a} are unequal, in line with the field order an
// include produces.
bool operator==(const FieldSelection& a, const FieldSelection& b) {
  if (a.kind != b.kind || a.names.size() != b.names.size()) return false;
  for (size_t i = 0; i < a.names.size(); ++i) {
    if (!(a.names[i] == b.names[i])) return false;
  }
  return true;
}

// The kind is hashed as well, so including and excluding the same names feed different input to
// the hasher.
void FieldSelection::hash(Hasher& h) const {
  h.write_u8(static_cast<uint8_t>(kind));
  h.write_length_prefix(names.size());
  for (const FieldName& name : names) h.write_str(name.view());
}

void FieldSelection::fmt_display(std::string& out) const {
  out += kind == Kind::Include ? "{" : "~{";
  write_names(names, out);
  out += '}';
}

void FieldSelection::fmt_debug(DebugWriter& w) const {
  w.tuple(kind == Kind::Include ? "Include" : "Exclude")
      .field_with([&](DebugWriter& inner) { debug_field_names(inner, names); })
      .finish();
}

// Turns either kind into a plain list of names to keep. Each listed name must exist in the child,
// even for an exclude: ~{x} on a struct a, b is an error here, whereas return_dtype and execute
// ignore the unknown name.
TarnelResult<FieldNames> FieldSelection::normalize_to_included_fields(const FieldNames& child_names) const {
  for (const FieldName& name : names) {
    if (!listed(child_names, name)) {
      std::string child;
      DebugWriter cw(child);
      debug_field_names(cw, child_names);
      return TarnelError::other(
          fmt::format("Select fields {} must be a subset of child fields {}", to_debug_string(*this), child));
    }
  }
  // All names were just found in the child, so the include list can be returned without filtering.
  if (kind == Kind::Include) return names;
  return FieldNames(kept_names(*this, child_names));
}

std::vector<uint8_t> FieldSelection::encode() const {
  select_detail::FieldNamesProto list;
  for (const FieldName& name : names) list.names.push_back(name.str());
  select_detail::SelectOptsProto message;
  if (kind == Kind::Include) {
    message.opts = select_detail::IncludeArm{std::move(list)};
  } else {
    message.opts = select_detail::ExcludeArm{std::move(list)};
  }
  return proto::encode_to_vec(message);
}

TarnelResult<FieldSelection> FieldSelection::decode(std::span<const uint8_t> bytes) {
  TN_ASSIGN_OR_RETURN(select_detail::SelectOptsProto message, select_detail::SelectOptsProto::decode(bytes).into_result());
  // A message may decode well and yet have neither arm set. That must be an error, since no kind
  // could be chosen for it.
  if (!message.opts) return TarnelError::other("SelectOpts missing opts field");
  const bool include = message.opts->index() == 0;
  const select_detail::FieldNamesProto& list =
      include ? std::get<0>(*message.opts).value : std::get<1>(*message.opts).value;
  std::vector<FieldName> names(list.names.begin(), list.names.end());
  return FieldSelection{include ? Kind::Include : Kind::Exclude, FieldNames(std::move(names))};
}

Id SelectFn::id() {
  static constinit IdCell cell{"tarnel.select"};
  return Id::intern_static(cell);
}

ChildName SelectFn::child_name(const Options&, size_t index) {
  if (index == 0) return "child";
  TN_UNREACHABLE();
}

TarnelResult<DType> SelectFn::return_dtype(const Options& o, std::span<const DType> args) {
  if (args.size() != 1 || !args[0].is_struct()) return TarnelError::other("Select child not a struct dtype");
  const StructFields& fields = args[0].as_struct_fields();
  // An include is handed to project, which receives the names in selection order. An exclude is
  // built below by walking the child's fields, so names and types stay paired.
  if (o.kind == FieldSelection::Kind::Include) {
    TN_ASSIGN_OR_RETURN(StructFields projected, fields.project(o.names.span()));
    return DType::struct_(std::move(projected), args[0].nullability());
  }
  std::vector<FieldName> names;
  std::vector<DType> dtypes;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldName& name = fields.names()[i];
    if (listed(o.names, name)) continue;
    names.push_back(name);
    dtypes.push_back(tarnel_expect(fields.dtypes()[i].value(), "field DType must be valid"));
  }
  return DType::struct_(StructFields::from_dtypes(FieldNames(std::move(names)), std::move(dtypes)),
                        args[0].nullability());
}

TarnelResult<ArrayRef> SelectFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef child, args.input(0));
  TN_ASSIGN_OR_RETURN(StructArray st, to_struct(std::move(child), ctx));
  // The names are worked out from the executed struct, so an exclude covers exactly the fields
  // that are present in it.
  const std::vector<FieldName> names = kept_names(o, st.struct_fields().names());
  TN_ASSIGN_OR_RETURN(ArrayRef projected, st.project(names));
  return std::move(projected).execute(ctx);
}

// Puts the selection after the child, as in x{a, b} or x{~ a, b}. The tilde is inside the brace
// here, unlike in fmt_display.
void SelectFn::fmt_sql(const Options& o, const Expression& expr, std::string& out) {
  expr.child(0).fmt_sql(out);
  out += o.kind == FieldSelection::Kind::Include ? "{" : "{~ ";
  write_names(o.names, out);
  out += '}';
}

// On a non-nullable root with fields a, b, c, the selection ~{b} becomes pack(a: get_item(a,
// root), c: get_item(c, root)). An empty optional leaves the select in place, while a child that
// is not a struct or an unknown name is an error.
TarnelResult<std::optional<Expression>> SelectFn::simplify(const Options& o, const Expression& expr,
                                                           const SimplifyCtx& ctx) {
  const Expression& child = expr.child(0);
  TN_ASSIGN_OR_RETURN(DType child_dtype, ctx.return_dtype(child));
  if (!child_dtype.is_struct()) {
    return TarnelError::other(
        fmt::format("Select child must return a struct dtype, however it was a {}", child_dtype));
  }
  const StructFields& fields = child_dtype.as_struct_fields();
  TN_ASSIGN_OR_RETURN(FieldNames included, o.normalize_to_included_fields(fields.names()));
  const Nullability nullability = child_dtype.nullability();
  // With nothing left to keep, an empty pack replaces the select whatever the child is, and the
  // child drops out of the expression.
  if (included.empty()) return std::optional<Expression>(pack(FieldNames(), nullability, {}));
  bool all_nullable = true;
  for (const FieldName& name : included) {
    std::optional<DType> field = fields.field(name);
    if (!field) {
      tarnel_stop("`normalize_to_included_fields` checks that the included fields already exist in `struct_fields`");
    }
    all_nullable &= field->is_nullable();
  }
  // A pack is valid on every row, so it cannot express a null struct row itself. A nullable child
  // is therefore rewritten only if each kept field can hold nulls. Requiring the root avoids
  // repeating a larger child expression once per field.
  if (!is_root(child) || (child_dtype.is_nullable() && !all_nullable)) return std::optional<Expression>();
  std::vector<Expression> children;
  children.reserve(included.size());
  // This must run before included is moved into the pack below. Walking the same list keeps names
  // and children aligned.
  for (const FieldName& name : included) children.push_back(get_item(name, child));
  return std::optional<Expression>(pack(std::move(included), nullability, std::move(children)));
}

// The decoded names are not compared with any struct here; that has to wait until a child type is
// known.
TarnelResult<ScalarFnRef> SelectFn::deserialize(std::span<const uint8_t> bytes, const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(FieldSelection selection, FieldSelection::decode(bytes));
  return make_scalar_fn<SelectFn>(std::move(selection));
}

Expression select(FieldNames names, Expression child) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<SelectFn>(FieldSelection::include(std::move(names))),
                                                 std::move(child)),
                       "Failed to create expression");
}

// Excluded names are stored as given and resolved against the child later, so the expression can
// be built before the child's fields are known.
Expression select_exclude(FieldNames names, Expression child) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<SelectFn>(FieldSelection::exclude(std::move(names))),
                                                 std::move(child)),
                       "Failed to create expression");
}

}  // namespace tarnel
