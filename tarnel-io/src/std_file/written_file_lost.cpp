/*
 * Words the loss by what is at the path when called; an lstat error other than ENOENT keeps the
 * "replaced" message.
 */
#include "written_file_lost.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

namespace tarnel::io_detail {

TarnelError written_file_lost(const std::string& shown, const std::string& path) {
  struct stat there {};
  const char* what = "the file being written was replaced";
  if (::lstat(path.c_str(), &there) != 0 && errno == ENOENT) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare name such as "out.csv" has an empty parent, and stat of an empty path gives ENOENT,
    // which would read as a removed folder.
    if (folder.empty()) folder = ".";
    const bool folder_gone = ::stat(folder.c_str(), &there) != 0 && errno == ENOENT;
    what = folder_gone ? "the folder of the file being written was removed" : "the file being written was removed";
  }
  return TarnelError::io_message(fmt::format("{}: {}", shown, what));
}

}  // namespace tarnel::io_detail
