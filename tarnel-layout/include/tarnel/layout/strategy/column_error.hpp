#pragma once
// A failure of writing one column names the column: what fails there (a
// value outside its type's domain, say) tells only the value, and a file has
// many columns. The path's names are escaped and joined by "."; element
// steps show as "[]".

#include <tarnel/array/dtype/field_path.hpp>
#include <tarnel/error/error.hpp>

namespace tarnel {

// `error` behind the context `While writing column "a.b"`.
TarnelError in_column(TarnelError error, const FieldPath& path);

}  // namespace tarnel
