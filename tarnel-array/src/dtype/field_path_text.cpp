#include "tarnel/array/dtype/field_path_text.hpp"

#include <algorithm>
#include <unordered_set>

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
  // A path is kept where no other is a proper prefix of it, and of equal
  // paths the first: the order of first keeping. Each path asks for its few
  // proper prefixes, not for every path kept.
  const std::unordered_set<FieldPath, FieldPathHash> all(paths.begin(), paths.end());
  std::unordered_set<FieldPath, FieldPathHash> kept_once;
  std::vector<FieldPath> kept;
  for (FieldPath& path : paths) {
    const std::vector<Field>& steps = path.steps();
    bool covered = false;
    for (auto end = steps.begin(); end != steps.end() && !covered; ++end) {
      covered = all.contains(FieldPath(std::vector<Field>(steps.begin(), end)));
    }
    if (covered || !kept_once.insert(path).second) continue;
    kept.push_back(std::move(path));
  }
  return kept;
}

}  // namespace tarnel
