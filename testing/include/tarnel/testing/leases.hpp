#pragma once
// Whether the kernel grants a write lease on a file in a folder. The
// clean-up of killed writers' leftovers removes a file only while it holds
// one (the file then open nowhere else); where none is granted (a file
// system without leases, leases turned off) it keeps every leftover, and a
// test of what it removes has nothing to look at.

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace tarnel::test {

inline bool leases_granted_in(const std::string& folder) {
  const std::string probe = folder + "/.lease-probe-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool granted = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (granted) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  ::unlink(probe.c_str());
  return granted;
}

}  // namespace tarnel::test
