/*
 * Keeps a struct's field names and field types as two parallel lists in one reference-counted
 * block that is read through a const reference. A field type is either an owned `DType` or a view
 * into serialized bytes, and `FieldDType::value` hides the difference by decoding views on
 * request. Lookup by name first finds an index and then resolves that one field; projection copies
 * the entries without decoding them. The display functions resolve each field they print, while
 * debug output shows the stored form.
 */
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/dtype/field_names_debug.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

// Index `i` in `names` and index `i` in `dtypes` describe the same field. The constructor of
// `StructFields` checks the lengths before building this, and the code here does not modify it
// afterwards.
struct StructFields::Data : RefCounted {
  Data(FieldNames n, std::vector<FieldDType> d) : names(std::move(n)), dtypes(std::move(d)) {}

  FieldNames names;
  std::vector<FieldDType> dtypes;
};

StructFields::StructFields(FieldNames names, std::vector<FieldDType> dtypes) {
  // Unequal lengths count as a programming error and panic, so code handling outside input must
  // compare the lengths first, as both deserializers do.
  if (names.size() != dtypes.size()) {
    tarnel_panic(TarnelError::other(
        fmt::format("length mismatch between names ({}) and dtypes ({})", names.size(), dtypes.size())));
  }
  data_ = Ref<const Data>::adopt(new Data(std::move(names), std::move(dtypes)));
}

StructFields StructFields::from_dtypes(FieldNames names, std::vector<DType> dtypes) {
  if (names.size() != dtypes.size()) {
    tarnel_panic(TarnelError::other(
        fmt::format("length mismatch between names ({}) and dtypes ({})", names.size(), dtypes.size())));
  }
  std::vector<FieldDType> fields;
  fields.reserve(dtypes.size());
  for (auto& d : dtypes) fields.emplace_back(std::move(d));
  return StructFields(std::move(names), std::move(fields));
}

StructFields StructFields::from_pairs(std::vector<std::pair<FieldName, DType>> pairs) {
  std::vector<FieldName> names;
  std::vector<FieldDType> dtypes;
  names.reserve(pairs.size());
  dtypes.reserve(pairs.size());
  // Pushing a name and a type per pair keeps the two lists equally long, so the length check in
  // the constructor cannot fail from here.
  for (auto& [name, dtype] : pairs) {
    names.push_back(std::move(name));
    dtypes.emplace_back(std::move(dtype));
  }
  return StructFields(FieldNames(std::move(names)), std::move(dtypes));
}

StructFields::StructFields(Ref<const Data> data) : data_(std::move(data)) {}
StructFields::StructFields(const StructFields&) = default;
StructFields::StructFields(StructFields&&) noexcept = default;
StructFields& StructFields::operator=(const StructFields&) = default;
StructFields& StructFields::operator=(StructFields&&) noexcept = default;
StructFields::~StructFields() = default;

StructFields StructFields::empty() { return StructFields(FieldNames{}, {}); }

const FieldNames& StructFields::names() const { return data_->names; }
std::span<const FieldDType> StructFields::dtypes() const { return data_->dtypes; }
size_t StructFields::size() const { return data_->names.size(); }

// An index past the end gives an empty optional. A field that does not decode is not reported that
// way: it goes through `tarnel_expect`, since the return type has no room for an error.
std::optional<DType> StructFields::field_by_index(size_t index) const {
  if (index >= data_->dtypes.size()) return std::nullopt;
  return tarnel_expect(data_->dtypes[index].value(), "Failed to parse FieldDType into DType");
}

std::optional<size_t> StructFields::find(const FieldName& name) const { return data_->names.find(name); }

std::optional<DType> StructFields::field(const FieldName& name) const {
  auto position = find(name);
  if (!position) return std::nullopt;
  return field_by_index(*position);
}

// The result follows the order of `requested`, not that of the struct: asking `{a, b, c}` for `c,
// a` gives `{c, a}`, and a name asked for twice appears twice. One unknown name fails the whole
// call. Views are carried over as views, so a projection does not pay for decoding.
TarnelResult<StructFields> StructFields::project(std::span<const FieldName> requested) const {
  std::vector<FieldName> names;
  std::vector<FieldDType> dtypes;
  names.reserve(requested.size());
  dtypes.reserve(requested.size());
  for (const FieldName& name : requested) {
    auto position = find(name);
    if (!position) return TarnelError::other(fmt::format("{} not found", name.view()));
    names.push_back(data_->names[*position]);
    dtypes.push_back(data_->dtypes[*position]);
  }
  return StructFields(FieldNames(std::move(names)), std::move(dtypes));
}

namespace {
// A field type that does not decode is a broken invariant, never a display error.
DType resolve_for_display(const FieldDType& field) {
  return tarnel_expect(field.value(), "field DType must be valid");
}
}  // namespace

// Two fields print as `{a=X, b=Y}` and a struct without fields as `{}`.
void StructFields::fmt_display(std::string& out) const {
  out += '{';
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ", ";
    out += data_->names[i].view();
    out += '=';
    resolve_for_display(data_->dtypes[i]).fmt_display(out);
  }
  out += '}';
}

// `level` is the depth of the line the opening brace sits on, which the caller has already
// indented. At level 1 the fields get four spaces and the closing brace two, lining it up with
// that line.
void StructFields::fmt_pretty(std::string& out, int level) const {
  out += "{\n";
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ",\n";
    out.append(2 * (level + 1), ' ');
    out += data_->names[i].view();
    out += '=';
    resolve_for_display(data_->dtypes[i]).fmt_pretty(out, level + 1);
  }
  // Ends the last field's line; with no fields the newline after the opening brace is already
  // enough.
  if (size() > 0) out += '\n';
  out.append(2 * level, ' ');
  out += '}';
}

void StructFields::fmt_debug(DebugWriter& w) const {
  w.record("StructFields")
      .field_with("names", [&](DebugWriter& lw) { debug_field_names(lw, data_->names); })
      .field_with("dtypes",
                  [&](DebugWriter& lw) {
                    auto list = lw.list();
                    for (const auto& d : data_->dtypes) list.entry(d);
                    list.finish();
                  })
      .finish();
}

FieldDType::FieldDType(Ref<const ViewedDType> viewed) : value_(std::move(viewed)) {}

void FieldDType::fmt_debug(DebugWriter& w) const {
  w.record("FieldDType")
      .field_with("inner",
                  [&](DebugWriter& inner) {
                    if (const DType* dtype = owned()) {
                      inner.tuple("Owned").field(*dtype).finish();
                    } else {
                      // The view is printed as it is, without decoding, so debug output works even
                      // for a field whose bytes do not decode.
                      inner.tuple("View").field(*std::get<1>(value_)).finish();
                    }
                  })
      .finish();
}

// An owned type is returned as a copy and cannot fail. A view is decoded on each call and the
// result is not stored back, so repeated use is cheaper with the returned value kept.
TarnelResult<DType> FieldDType::value() const {
  if (const DType* owned = std::get_if<DType>(&value_)) return *owned;
  return DType::try_from_viewed(*std::get<1>(value_));
}

}  // namespace tarnel
