// A program started with standard output closed would hand descriptor 1 to
// the first file, socket or event descriptor it opens (the runtime's own,
// DuckDB's files), and the commands' output would be written into that. Each
// closed standard descriptor is taken, before anything else opens, by
// /dev/null opened the other way round: writing to a read-only descriptor
// (or reading a write-only one) fails with EBADF, "Bad file descriptor", as
// on the closed descriptor, and the number is never given to anything else.
#include "standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tarnel::tui {

void hold_closed_standard_descriptors() {
  constexpr int kDirections[] = {O_WRONLY, O_RDONLY, O_RDONLY};  // for 0, 1, 2
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // open() takes the lowest free number: `fd`, since the lower ones are held.
    const int held = ::open("/dev/null", kDirections[fd]);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace tarnel::tui
