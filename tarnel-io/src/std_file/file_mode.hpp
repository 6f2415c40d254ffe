#pragma once
// Permissions of the files this component creates: 0666 less the umask,
// rather than the 0600 of a temporary file.

#include <sys/stat.h>

namespace tarnel::io_detail {

inline mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace tarnel::io_detail
