#include "tarnel/array/dtype/field_path_text.hpp"

#include <algorithm>

namespace tarnel {

bool field_path_covers(const FieldPath& prefix, const FieldPath& path) {
  const std::vector<Field>& head = prefix.steps();
  const std::vector<Field>& steps = path.steps();
  return head.size() <= steps.size() && std::equal(head.begin(), head.end(), steps.begin());
}

void fmt_field_path(const FieldPath& path, std::string& out) {
  const std::vector<Field>& steps = path.steps();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += '.';
    if (const FieldName* n = steps[i].name()) {
      out += '$';
      out += n->view();
    } else {
      out += "[]";
    }
  }
}

std::string field_path_to_string(const FieldPath& path) {
  std::string out;
  fmt_field_path(path, out);
  return out;
}

std::string field_names_to_string(const FieldNames& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += names[i].view();
    out += '"';
  }
  out += ']';
  return out;
}

std::vector<FieldPath> minimal_field_paths(std::vector<FieldPath> paths) {
  std::vector<FieldPath> kept;
  for (FieldPath& path : paths) {
    if (std::any_of(kept.begin(), kept.end(), [&](const FieldPath& k) { return field_path_covers(k, path); })) continue;
    std::erase_if(kept, [&](const FieldPath& k) { return field_path_covers(path, k); });
    kept.push_back(std::move(path));
  }
  return kept;
}

}  // namespace tarnel
