#pragma once
// Whether freed large and medium blocks are kept for reuse: not under
// AddressSanitizer, which must see every allocation and free.

#include <chrono>
#include <new>

namespace tarnel::detail {

// A kept block nobody took for this long goes back at the next keep or
// take, so a process that stops reading does not hold its peak.
inline constexpr auto kKeptFor = std::chrono::seconds(2);

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepFreedBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kKeepFreedBlocks = false;
#else
inline constexpr bool kKeepFreedBlocks = true;
#endif
#else
inline constexpr bool kKeepFreedBlocks = true;
#endif

// The one list of kept blocks `T` of the process: made in place at its first
// use, without an allocation that could fail under the allocation it
// serves, and never destroyed, since frees may come during exit.
template <class T>
T& kept_blocks_of_the_process() noexcept {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const made = new (storage) T();
  return *made;
}

}  // namespace tarnel::detail
