#include "persistent/unlink_below.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnel::sql {

int unlink_below(const std::string& base, std::string_view below, int flags) noexcept {
  char rest[PATH_MAX];
  if (below.size() >= sizeof rest) return ENAMETOOLONG;
  std::memcpy(rest, below.data(), below.size());
  rest[below.size()] = '\0';
  int dir = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  char* name = rest;
  for (char* slash = std::strchr(name, '/'); slash != nullptr; slash = std::strchr(name, '/')) {
    *slash = '\0';
    if (*name != '\0') {  // "a//b" is "a/b"
      const int next = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int error = errno;
      ::close(dir);
      if (next < 0) return error;
      dir = next;
    }
    name = slash + 1;
  }
  const int removed = ::unlinkat(dir, name, flags) == 0 ? 0 : errno;
  ::close(dir);
  return removed;
}

}  // namespace tarnel::sql
