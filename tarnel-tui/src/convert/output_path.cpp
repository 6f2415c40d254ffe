/*
 * Works out an output path from its text alone, and compares paths through stat, which follows
 * symbolic links, so links to one file count as the same.
 */
#include "convert/output_path.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace tarnel::tui {

std::string tarnel_output_path(const std::string& input) {
  std::filesystem::path path(input);
  path.replace_extension("tarnel");
  return path.string();
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tarnel::tui
