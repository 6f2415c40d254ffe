/*
 * Writes field names in debug form, where each name is a quoted string inside a FieldName tuple
 * and a collection is a FieldNames tuple around the list of those.
 */
#include "tarnel/array/dtype/field_names_debug.hpp"

namespace tarnel {

void debug_field_name(DebugWriter& w, const FieldName& name) {
  w.tuple("FieldName").field_with([&](DebugWriter& inner) { inner.write_quoted(name.view()); }).finish();
}

void debug_field_names(DebugWriter& w, const FieldNames& names) {
  w.tuple("FieldNames")
      .field_with([&](DebugWriter& inner) {
        DebugList list = inner.list();
        for (const FieldName& name : names) list.entry_with([&](DebugWriter& e) { debug_field_name(e, name); });
        list.finish();
      })
      .finish();
}

}  // namespace tarnel
