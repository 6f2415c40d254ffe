/*
 * Works out which fields a scan must read, as the smallest set of path prefixes that covers both
 * its projection and its filter.
 */
#include "tarnel/scan/scan_field_masks.hpp"

#include <tarnel/array/dtype/field_path_text.hpp>
#include <tarnel/array/expr/referenced_fields.hpp>

namespace tarnel {

TarnelResult<std::vector<FieldMask>> scan_field_masks(const Expression& projection,
                                                      const std::optional<Expression>& filter, const DType& dtype) {
  std::vector<FieldMask> all;
  all.emplace_back(FieldMask::All{});
  if (!dtype.is_struct()) return all;
  TN_ASSIGN_OR_RETURN(FieldPathSet paths, referenced_field_paths(projection, dtype));
  // The filter's fields must be read even when the projection does not return them.
  if (filter) {
    TN_ASSIGN_OR_RETURN(FieldPathSet filtered, referenced_field_paths(*filter, dtype));
    paths.insert(filtered.begin(), filtered.end());
  }
  // A path another one covers adds nothing to read; the root covers them all.
  std::vector<FieldPath> kept = minimal_field_paths(std::vector<FieldPath>(paths.begin(), paths.end()));
  std::vector<FieldMask> masks;
  masks.reserve(kept.size());
  for (FieldPath& path : kept) {
    if (path.is_root()) return all;
    masks.emplace_back(FieldMask::Prefix{std::move(path)});
  }
  // Empty when no path was kept, which differs from All: it names no field, where All names every
  // one.
  return masks;
}

}  // namespace tarnel
