#pragma once
// Program stops: the way out for states that the code rules out. A stop
// prints its report on standard error and ends the process with status 101.
// Input from files, Arrow or the command line must never reach a stop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

class TarnelError;
template <class T>
class TarnelResult;

// Prints `report` and a line feed to standard error and exits with 101.
[[noreturn]] void tarnel_stop(std::string_view report);

// Ends the program as a failed command ends, from wherever it is (an error
// that nothing could carry back to the command): the stop hook runs as for
// a stop, then "Error: ", `message` (one line) and a line feed go to
// standard error, and the process exits with status 1.
[[noreturn]] void end_as_failed_command(std::string_view message);

// Stops with the display text of an error that the caller has just built.
[[noreturn]] void tarnel_panic(const TarnelError& error);

// Stops with "Assertion failed error: " and the message.
[[noreturn]] void tarnel_expect_failed(std::string_view message);
// Stops with the message, a colon, a line feed, two blanks and the error.
[[noreturn]] void tarnel_expect_err_failed(std::string_view message, TarnelError error);

// Runs before a stop exits, e.g. to restore the terminal. Returns the hook
// it replaces: one set for a while runs that one after its own, and puts it
// back when its time is over. Must be async-signal-safe: a signal that ends
// the program runs it too.
using StopHook = void (*)();
StopHook set_stop_hook(StopHook hook);

// The way out of a handler of a signal that ends the program, which then
// ends it by the signal: runs the stop hook as a stop would, unless a stop
// or another such signal came first, in which case it waits for that one to
// end the process. Async-signal-safe.
void begin_ending_by_signal() noexcept;

// How a stop writes its report (through a writer that allocates nothing):
// stop_report.hpp.

template <class T>
T tarnel_expect(std::optional<T> value, std::string_view message) {
  if (!value) [[unlikely]]
    tarnel_expect_failed(message);
  return std::move(*value);
}

template <class T>
T tarnel_expect(TarnelResult<T> result, std::string_view message) {
  if (!result.ok()) [[unlikely]]
    tarnel_expect_err_failed(message, std::move(result).take_error());
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

namespace detail {
[[noreturn]] void assertion_stop(const char* text);
[[noreturn]] void assert_eq_stop(std::string_view left, std::string_view right, std::string_view message);
}  // namespace detail

// Stops with "assertion `left == right` failed", an optional ": message", and
// both values on their own lines, when the two integers differ.
inline void assert_eq(uint64_t left, uint64_t right, std::string_view message = {}) {
  if (left != right) [[unlikely]]
    detail::assert_eq_stop(std::to_string(left), std::to_string(right), message);
}

}  // namespace tarnel

// Stops with "assertion failed: <text>" when the condition does not hold.
#define TN_ASSERT(cond, text)                             \
  do {                                                    \
    if (!(cond)) [[unlikely]]                             \
      ::tarnel::detail::assertion_stop(text);             \
  } while (0)
