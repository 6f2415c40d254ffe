#pragma once
// The display of field paths and field-name lists, and the reduction of a set of paths to the
// ones no other path covers (a scan merging the fields its projection and
// its filter read).

#include <string>
#include <vector>

#include "tarnel/array/dtype/field_path.hpp"

namespace tarnel {

// $items.[].$price: names as "$" and the name, element steps as "[]", joined
// by "."; the root path is empty.
void fmt_field_path(const FieldPath& path, std::string& out);
std::string field_path_to_string(const FieldPath& path);

// ["a", "b"]: each name between double quotes, as it is (no escapes).
std::string field_names_to_string(const FieldNames& names);

// Whether `prefix` is a prefix of `path` (every path covers itself).
bool field_path_covers(const FieldPath& prefix, const FieldPath& path);

// The paths that no other path of `paths` covers, in the order they were
// first kept; a path covered by one already kept is dropped, and a path that
// covers kept ones replaces them.
std::vector<FieldPath> minimal_field_paths(std::vector<FieldPath> paths);

}  // namespace tarnel
