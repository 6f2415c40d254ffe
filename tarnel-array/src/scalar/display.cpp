// The display form of scalars: through the view of each kind.

#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

// Appends to `out` without clearing it, so nested values can share one buffer. The kind picks the
// matching view, because a view of another kind would stop in its downcast.
void Scalar::fmt_display(std::string& out) const {
  switch (dtype_.kind()) {
    case DTypeKind::Null: out += "null"; return;
    case DTypeKind::Bool: as_bool().fmt_display(out); return;
    case DTypeKind::Primitive: as_primitive().fmt_display(out); return;
    case DTypeKind::Decimal: as_decimal().fmt_display(out); return;
    case DTypeKind::Utf8: as_utf8().fmt_display(out); return;
    case DTypeKind::Binary: as_binary().fmt_display(out); return;
    case DTypeKind::List:
    case DTypeKind::FixedSizeList: as_list().fmt_display(out); return;
    case DTypeKind::Struct: as_struct().fmt_display(out); return;
    case DTypeKind::Variant: as_variant().fmt_display(out); return;
    case DTypeKind::Extension: as_extension().fmt_display(out); return;
    // A union has no view, so its raw value is printed without its type, or as `null` when there
    // is none.
    case DTypeKind::Union: fmt_display_optional(value_, out); return;
  }
}

std::string Scalar::to_string() const {
  std::string out;
  fmt_display(out);
  return out;
}

}  // namespace tarnel
