/*
 * Walks a folder recursively and flattens it into a sorted list of relative names, so that two
 * folders can be compared with one equality check.
 */
#include "folder_tree.hpp"

#include <algorithm>
#include <filesystem>

namespace tarnel::tui::testing {

std::vector<std::string> tree_of(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) name += " -> " + fs::read_symlink(entry.path()).string();
    names.push_back(name);
  }
  // Directory iteration has no fixed order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarnel::tui::testing
