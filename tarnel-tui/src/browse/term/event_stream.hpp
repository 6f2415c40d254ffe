#pragma once
// The console's events, read on a thread of their own: key presses from the
// input (decoded as the bytes arrive, a lone Esc once the input stays quiet),
// resizes from the resize pipe, and the end or failure of the input. The
// browser's loop waits on `wake_fd` and takes the events in order; events it
// has not taken wait in the queue.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "browse/term/key.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::tui::browse {

struct TerminalEvent {
  enum class Kind : uint8_t { Key, Resize, End, Error };
  Kind kind = Kind::Key;
  KeyPress key;
  std::string error;  // for `Error`
};

class EventStream {
 public:
  // Reads `input_fd` and `resize_fd` (each byte of it a resize) until the
  // input ends or fails, or the stream is dropped. Neither descriptor is
  // closed by the stream.
  static TarnelResult<std::unique_ptr<EventStream>> start(int input_fd, int resize_fd);
  // Stops the reader and waits for it.
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Readable while an event waits.
  int wake_fd() const { return wake_[0]; }
  // The oldest event not yet taken, if any.
  std::optional<TerminalEvent> try_next();

 private:
  EventStream() = default;
  void run(int input_fd, int resize_fd);
  void push(TerminalEvent event);

  std::mutex mutex_;
  std::deque<TerminalEvent> queue_;
  int wake_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::thread reader_;
};

}  // namespace tarnel::tui::browse
