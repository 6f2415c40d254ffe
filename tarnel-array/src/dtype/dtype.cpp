/*
 * Implements the logical type of an array as a value: a kind, a nullability and, depending on the
 * kind, small inline fields or a payload with nested types. Factories build each kind, and the
 * accessors check the kind before they touch the matching field. Equality, hashing and the three
 * text forms all switch on the kind and recurse into nested types. An extension takes its
 * nullability from its storage type, so these methods treat it apart, and equality and hashing
 * must stay in step when a kind or field is added.
 */
#include "tarnel/array/dtype/dtype.hpp"

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

// Holds a list's element type outside the DType, since a type cannot contain itself by value. The
// node is reference counted and held as const, so several list types can refer to one element
// type.
struct DType::ListNode : RefCounted {
  explicit ListNode(DType e) : element(std::move(e)) {}
  DType element;
};

// The special members are defaulted here, where ListNode is a complete type and its references can
// be released.
DType::DType() noexcept = default;
DType::DType(DTypeKind kind, Nullability n) noexcept : kind_(kind), nullability_(n) {}
DType::DType(const DType&) = default;
DType::DType(DType&&) noexcept = default;
DType& DType::operator=(const DType&) = default;
DType& DType::operator=(DType&&) noexcept = default;
DType::~DType() = default;

DType DType::boolean(Nullability n) { return DType(DTypeKind::Bool, n); }
DType DType::utf8(Nullability n) { return DType(DTypeKind::Utf8, n); }
DType DType::binary(Nullability n) { return DType(DTypeKind::Binary, n); }
DType DType::union_(Nullability n) { return DType(DTypeKind::Union, n); }
DType DType::variant(Nullability n) { return DType(DTypeKind::Variant, n); }

DType DType::primitive(PType ptype, Nullability n) {
  DType d(DTypeKind::Primitive, n);
  d.ptype_ = ptype;
  return d;
}

DType DType::decimal(DecimalDType decimal, Nullability n) {
  DType d(DTypeKind::Decimal, n);
  // Precision and scale are kept as plain fields, and as_decimal puts them together again.
  d.precision_ = decimal.precision();
  d.scale_ = decimal.scale();
  return d;
}

DType DType::list(DType element, Nullability n) {
  DType d(DTypeKind::List, n);
  // The payload takes ownership of the new node, so nothing else has to free it.
  d.payload_ = Ref<const ListNode>::adopt(new ListNode(std::move(element)));
  return d;
}

DType DType::fixed_size_list(DType element, uint32_t size, Nullability n) {
  DType d(DTypeKind::FixedSizeList, n);
  // The size stays in the DType itself; the node has the same shape as for a plain list.
  d.size_ = size;
  d.payload_ = Ref<const ListNode>::adopt(new ListNode(std::move(element)));
  return d;
}

DType DType::struct_(StructFields fields, Nullability n) {
  DType d(DTypeKind::Struct, n);
  d.payload_ = std::move(fields);
  return d;
}

DType DType::extension(ExtDTypeRef ext) {
  // An extension has no nullability of its own; the field is never read.
  DType d(DTypeKind::Extension, Nullability::NonNullable);
  d.payload_ = std::move(ext);
  return d;
}

// Follows nested extensions down to the first storage type that is not one. Null is nullable
// whatever its field says, so callers should use this method and not read the field.
Nullability DType::nullability() const {
  const DType* d = this;
  while (d->kind_ == DTypeKind::Extension) d = &std::get<ExtDTypeRef>(d->payload_)->storage_dtype();
  if (d->kind_ == DTypeKind::Null) return Nullability::Nullable;
  return d->nullability_;
}

// Changes the outermost level only: a list made nullable keeps the nullability of its elements.
// Null is returned as it is.
DType DType::with_nullability(Nullability n) const {
  switch (kind_) {
    case DTypeKind::Null:
      return *this;
    case DTypeKind::Extension: {
      const ExtDTypeRef& ext = std::get<ExtDTypeRef>(payload_);
      // Without a change the existing extension is reused instead of building a new one around
      // another storage type.
      if (nullability() == n) return *this;
      return extension(ext->with_nullability(n));
    }
    default: {
      DType copy = *this;
      copy.nullability_ = n;
      return copy;
    }
  }
}

// The field only has meaning for primitive types, so asking any other kind is a programming error
// and panics rather than returning a default.
PType DType::as_ptype() const {
  if (kind_ != DTypeKind::Primitive) {
    tarnel_panic(TarnelError::other(fmt::format("DType {} is not a primitive type", to_string())));
  }
  return ptype_;
}

DecimalDType DType::as_decimal() const {
  if (kind_ != DTypeKind::Decimal) tarnel_panic(TarnelError::other("DType is not a Decimal"));
  // Goes through try_new again, so the stored pair is checked on each call.
  return tarnel_expect(DecimalDType::try_new(precision_, scale_), "Failed to create DecimalDType");
}

// The reference points into this DType's payload and must not outlive it or an assignment to it.
const StructFields& DType::as_struct_fields() const {
  if (kind_ != DTypeKind::Struct) tarnel_panic(TarnelError::other("DType is not a Struct"));
  return std::get<StructFields>(payload_);
}

const ExtDTypeRef& DType::as_extension() const {
  if (kind_ != DTypeKind::Extension) tarnel_panic(TarnelError::other("DType is not an Extension"));
  return std::get<ExtDTypeRef>(payload_);
}

// Serves both list kinds. The reference points into the list node, so it is valid only while some
// DType still holds that node.
const DType& DType::element_type() const {
  if (kind_ != DTypeKind::List && kind_ != DTypeKind::FixedSizeList) {
    tarnel_panic(TarnelError::other(fmt::format("DType {} is not a list type", to_string())));
  }
  return std::get<Ref<const ListNode>>(payload_)->element;
}

uint32_t DType::list_size() const {
  if (kind_ != DTypeKind::FixedSizeList) {
    tarnel_panic(TarnelError::other(fmt::format("DType {} is not a fixed-size list type", to_string())));
  }
  return size_;
}

namespace {

// Names are compared position by position, so the same names in another order are not equal.
// Shared storage settles the question without a walk.
bool names_equal(const FieldNames& a, const FieldNames& b) {
  if (a.shares_with(b)) return true;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// A field's type is obtained through a step that can fail. Comparison and hashing have no way to
// return an error, so a failure here is treated as fatal.
DType resolve(const FieldDType& field) { return tarnel_expect(field.value(), "Failed to parse FieldDType into DType"); }

// Structural comparison; `with_nullability` decides whether nullability counts.
bool dtype_equal(const DType& a, const DType& b, bool with_nullability);

bool fields_equal(const StructFields& a, const StructFields& b, bool with_nullability) {
  if (a.shares_with(b)) return true;
  // Names are checked before any field type is resolved, so structs with different names never
  // reach that step.
  if (!names_equal(a.names(), b.names())) return false;
  auto ad = a.dtypes(), bd = b.dtypes();
  if (ad.size() != bd.size()) return false;
  for (size_t i = 0; i < ad.size(); ++i) {
    if (!dtype_equal(resolve(ad[i]), resolve(bd[i]), with_nullability)) return false;
  }
  return true;
}

bool dtype_equal(const DType& a, const DType& b, bool with_nullability) {
  // Equal kinds are a precondition for the accessors below, which panic on the wrong kind.
  if (a.kind() != b.kind()) return false;
  // Extensions are skipped here because their nullability is that of the storage type, which the
  // recursion compares. The flag is passed down, so ignoring nullability applies at every depth.
  if (with_nullability && a.kind() != DTypeKind::Extension && a.nullability() != b.nullability()) return false;
  switch (a.kind()) {
    case DTypeKind::Primitive:
      return a.as_ptype() == b.as_ptype();
    case DTypeKind::Decimal:
      return a.as_decimal() == b.as_decimal();
    case DTypeKind::List:
      return dtype_equal(a.element_type(), b.element_type(), with_nullability);
    case DTypeKind::FixedSizeList:
      return a.list_size() == b.list_size() && dtype_equal(a.element_type(), b.element_type(), with_nullability);
    case DTypeKind::Struct:
      return fields_equal(a.as_struct_fields(), b.as_struct_fields(), with_nullability);
    case DTypeKind::Extension: {
      const ExtDType& ea = *a.as_extension();
      const ExtDType& eb = *b.as_extension();
      if (&ea == &eb) return true;
      // The ids are tested first, so metadata is compared only between extensions with the same
      // id.
      return ea.id() == eb.id() && ea.metadata_eq(eb) &&
             dtype_equal(ea.storage_dtype(), eb.storage_dtype(), with_nullability);
    }
    default:
      // The remaining kinds carry nothing beyond kind and nullability, and both have been dealt
      // with above.
      return true;
  }
}

}  // namespace

// Treats a list of nullable integers and a list of non-nullable ones as equal. The hash includes
// nullability, so it cannot be paired with this comparison in a hash table.
bool DType::eq_ignore_nullability(const DType& other) const { return dtype_equal(*this, other, false); }

bool operator==(const DType& a, const DType& b) { return dtype_equal(a, b, true); }

// Feeds in what operator== compares, so that equal types hash alike. A new field that counts for
// equality may be left out here, but one that equality ignores must never be added.
void DType::hash(Hasher& h) const {
  h.write_usize(static_cast<uint64_t>(kind_));
  switch (kind_) {
    case DTypeKind::Null:
      // Null ends here because equality sees it as nullable regardless of the stored field;
      // hashing that field could separate equal types.
      return;
    case DTypeKind::Primitive:
      h.write_u8(ptype_code(ptype_));
      break;
    case DTypeKind::Decimal:
      h.write_u8(precision_);
      h.write_i8(scale_);
      break;
    case DTypeKind::List:
      element_type().hash(h);
      break;
    case DTypeKind::FixedSizeList:
      element_type().hash(h);
      h.write_u32(size_);
      break;
    case DTypeKind::Struct: {
      const StructFields& fields = as_struct_fields();
      // Both lengths go in ahead of their items, which marks where the names end and the types
      // begin.
      h.write_length_prefix(fields.names().size());
      for (const FieldName& name : fields.names()) h.write_str(name.view());
      h.write_length_prefix(fields.dtypes().size());
      for (const FieldDType& field : fields.dtypes()) resolve(field).hash(h);
      break;
    }
    case DTypeKind::Extension: {
      const ExtDType& ext = *as_extension();
      h.write_u32(ext.id().key());
      ext.metadata_hash(h);
      ext.storage_dtype().hash(h);
      // The storage hash already covers the nullability, and the extension's own field is a
      // placeholder.
      return;
    }
    default:
      break;
  }
  h.write_usize(static_cast<uint64_t>(nullability_));
}

uint64_t DType::hash() const {
  Hasher h;
  hash(h);
  return h.finish();
}

// Nested types write their own suffix during the recursion, and the outer one follows at the end.
// Null and extension return early and so get none of their own.
void DType::fmt_display(std::string& out) const {
  auto null_suffix = [&] { out += nullability_display(nullability_); };
  switch (kind_) {
    case DTypeKind::Null:
      out += "null";
      return;
    case DTypeKind::Bool:
      out += "bool";
      break;
    case DTypeKind::Primitive:
      out += ptype_name(ptype_);
      break;
    case DTypeKind::Decimal:
      out += as_decimal().to_string();
      break;
    case DTypeKind::Utf8:
      out += "utf8";
      break;
    case DTypeKind::Binary:
      out += "binary";
      break;
    case DTypeKind::List:
      out += "list(";
      element_type().fmt_display(out);
      out += ')';
      break;
    case DTypeKind::FixedSizeList:
      out += "fixed_size_list(";
      element_type().fmt_display(out);
      out += fmt::format(")[{}]", size_);
      break;
    case DTypeKind::Struct:
      as_struct_fields().fmt_display(out);
      break;
    case DTypeKind::Union:
      out += "union()";
      break;
    case DTypeKind::Variant:
      out += "variant";
      break;
    case DTypeKind::Extension: {
      const ExtDType& ext = *as_extension();
      out += ext.id().as_str();
      // Collected separately first, so that the brackets can be left out when there is no
      // metadata. The result reads as id[metadata](storage), or id(storage) without it.
      std::string metadata;
      ext.fmt_metadata(metadata);
      if (!metadata.empty()) {
        out += '[';
        out += metadata;
        out += ']';
      }
      out += '(';
      ext.storage_dtype().fmt_display(out);
      out += ')';
      return;
    }
  }
  null_suffix();
}

// Lists pass the level on unchanged; it is handed to the struct fields, the only part here that
// formats itself differently.
void DType::fmt_pretty(std::string& out, int level) const {
  switch (kind_) {
    case DTypeKind::List:
      out += "list(";
      element_type().fmt_pretty(out, level);
      out += ')';
      break;
    case DTypeKind::FixedSizeList:
      out += "fixed_size_list(";
      element_type().fmt_pretty(out, level);
      out += fmt::format(")[{}]", size_);
      break;
    case DTypeKind::Struct:
      as_struct_fields().fmt_pretty(out, level);
      break;
    default:
      fmt_display(out);
      // fmt_display has already written the suffix, so falling through to the last line would add
      // it twice.
      return;
  }
  out += nullability_display(nullability_);
}

std::string DType::to_string() const {
  std::string out;
  fmt_display(out);
  return out;
}

std::string DType::to_pretty_string() const {
  std::string out;
  fmt_pretty(out, 0);
  return out;
}

void fmt_debug(DebugWriter& w, Nullability n) { w.unit(nullability_display(n, true)); }

void DType::fmt_debug(DebugWriter& w) const {
  // Indexed by the kind's numeric value, so a new DTypeKind needs its name at the same position.
  static constexpr std::string_view kNames[] = {"Null",   "Bool",          "Primitive", "Decimal",
                                                "Utf8",   "Binary",        "List",      "FixedSizeList",
                                                "Struct", "Union",         "Variant",   "Extension"};
  std::string_view name = kNames[static_cast<uint8_t>(kind_)];
  if (kind_ == DTypeKind::Null) {
    w.unit(name);
    return;
  }
  auto t = w.tuple(name);
  switch (kind_) {
    case DTypeKind::Primitive:
      t.field(ptype_);
      break;
    case DTypeKind::Decimal:
      t.field(as_decimal());
      break;
    case DTypeKind::List:
      t.field(element_type());
      break;
    case DTypeKind::FixedSizeList:
      t.field(element_type()).field(size_);
      break;
    case DTypeKind::Struct:
      t.field(as_struct_fields());
      break;
    case DTypeKind::Extension:
      // The storage type shows the nullability within the record, so this case finishes the tuple
      // without adding one.
      t.field_with([&](DebugWriter& ew) {
        const ExtDType& ext = *as_extension();
        ew.record("ExtDType")
            .field_with("id", [&](DebugWriter& iw) { iw.value(ext.id()); })
            .field_with("metadata", [&](DebugWriter& mw) { ext.fmt_metadata_debug(mw); })
            .field("storage_dtype", ext.storage_dtype())
            .finish();
      });
      t.finish();
      return;
    default:
      break;
  }
  t.field(nullability_).finish();
}

// Decoding can fail, and the error is returned to the caller instead of causing a panic.
TarnelResult<DType> DType::try_from_viewed(const ViewedDType& viewed) { return viewed.decode(); }

}  // namespace tarnel
