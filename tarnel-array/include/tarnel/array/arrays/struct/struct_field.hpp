#pragma once
// A struct array's field as the rows of the struct see it: the struct's own
// nulls laid over the field.

#include "tarnel/array/arrays/struct/struct.hpp"

namespace tarnel {

// The field itself when no row is null, a null constant when every row is,
// else the field masked lazily by the struct's validity. "Field '{}' missing
// from struct array {}" for a name the struct does not have.
TarnelResult<ArrayRef> struct_field_with_validity(const StructArray& array, const FieldName& name);

}  // namespace tarnel
