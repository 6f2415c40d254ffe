#pragma once
// Debug forms of field names: FieldName("a") and
// FieldNames([FieldName("a"), FieldName("b")]).

#include "tarnel/array/dtype/field_names.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

void debug_field_name(DebugWriter& w, const FieldName& name);
void debug_field_names(DebugWriter& w, const FieldNames& names);

}  // namespace tarnel
