#include "tarnel/io/regular_file.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

namespace tarnel {

const char* non_regular_kind(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  return S_ISDIR(mode)    ? "a directory"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISSOCK(mode) ? "a socket"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
                          : "not a regular file";
}

TarnelError not_a_regular_file(const std::string& path, mode_t mode) {
  const char* kind = non_regular_kind(mode);
  return TarnelError::io_message(fmt::format("{}: is {}, not a regular file", path, kind ? kind : "a regular file"));
}

TarnelResult<void> refuse_non_regular_path(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return not_a_regular_file(path, info.st_mode);
  return {};
}

}  // namespace tarnel
