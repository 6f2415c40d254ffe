#pragma once
// Waiting out a shortage of descriptors. The writers of a COPY open their
// files only for the moment they write, so a descriptor is soon given back;
// failing the COPY then would lose its work for a shortage that passes.

#include <time.h>

#include <cerrno>

namespace tarnel::io_detail {

// Whether an open that failed with `error` should be tried again: when the
// process (or the system) is out of descriptors, after a millisecond, for
// about two seconds in all.
inline bool waited_for_descriptor(int error, int& tries) {
  constexpr int kTries = 2000;
  if ((error != EMFILE && error != ENFILE) || tries >= kTries) return false;
  ++tries;
  const timespec pause{0, 1'000'000};
  ::nanosleep(&pause, nullptr);
  return true;
}

}  // namespace tarnel::io_detail
