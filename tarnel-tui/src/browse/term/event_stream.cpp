/*
 * Runs a reader thread that polls the input, the resize descriptor and a private stop pipe, and
 * hands events to the consumer through a queue guarded by a mutex. run feeds raw bytes to a
 * KeyDecoder and pushes the finished keys; push adds a byte to the wake pipe so the consumer can
 * poll for events, and try_next takes the byte back along with the event. The destructor ends the
 * thread through the stop pipe.
 */
#include "browse/term/event_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "browse/term/key_decoder.hpp"

namespace tarnel::tui::browse {
namespace {

// How long input must stay quiet before a lone Esc counts as the Esc key.
constexpr int kEscapeWaitMs = 30;

bool open_pipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  // Neither end blocks: a full wake pipe is readable anyway, and the reader
  // must never stall on it.
  for (int i = 0; i < 2; ++i) {
    fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
}

void close_pipe(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) close(fds[i]);
}

// Ends only because the read end is non-blocking: an empty pipe makes read return -1 instead of
// waiting.
void drain(int fd) {
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

TarnelResult<std::unique_ptr<EventStream>> EventStream::start(int input_fd, int resize_fd) {
  std::unique_ptr<EventStream> stream(new EventStream());
  if (!open_pipe(stream->wake_) || !open_pipe(stream->stop_)) {
    // Saved first, since closing the pipes may overwrite errno.
    const int saved = errno;
    close_pipe(stream->wake_);
    close_pipe(stream->stop_);
    return TarnelError::from_io(saved, "starting the terminal input reader");
  }
  // Started last, once both pipes exist. The raw pointer stays valid because the destructor joins
  // the thread before the object goes away.
  stream->reader_ = std::thread([raw = stream.get(), input_fd, resize_fd] { raw->run(input_fd, resize_fd); });
  return stream;
}

EventStream::~EventStream() {
  const char byte = 1;
  ssize_t unused = write(stop_[1], &byte, 1);
  (void)unused;
  // The pipes are closed only after the join, as the thread polls and writes to them until it
  // returns.
  if (reader_.joinable()) reader_.join();
  close_pipe(wake_);
  close_pipe(stop_);
}

void EventStream::push(TerminalEvent event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
  }
  const char byte = 1;
  ssize_t unused = write(wake_[1], &byte, 1);
  (void)unused;
}

std::optional<TerminalEvent> EventStream::try_next() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    // A byte can arrive after its event was already taken, because push writes it outside the
    // lock. Clearing such leftovers keeps the descriptor from staying readable with nothing
    // queued.
    drain(wake_[0]);
    return std::nullopt;
  }
  TerminalEvent event = std::move(queue_.front());
  queue_.pop_front();
  // One wake byte per event: the pipe stays readable while events wait.
  char byte = 0;
  ssize_t unused = read(wake_[0], &byte, 1);
  (void)unused;
  return event;
}

void EventStream::run(int input_fd, int resize_fd) {
  KeyDecoder decoder;
  std::vector<KeyPress> keys;
  auto push_keys = [&] {
    for (const KeyPress& key : keys) push({TerminalEvent::Kind::Key, key, {}});
    keys.clear();
  };
  for (;;) {
    pollfd fds[3] = {{stop_[0], POLLIN, 0}, {input_fd, POLLIN, 0}, {resize_fd, POLLIN, 0}};
    const nfds_t count = resize_fd >= 0 ? 3 : 2;
    // The timeout applies only while the decoder holds an incomplete key; otherwise the thread
    // sleeps until a descriptor is ready.
    const int ready = poll(fds, count, decoder.pending() ? kEscapeWaitMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      push({TerminalEvent::Kind::Error, {}, std::string("waiting for terminal input: ") + std::strerror(errno)});
      return;
    }
    if (fds[0].revents != 0) return;
    // Nothing followed the held bytes in time, so a lone Esc becomes the Esc key here.
    if (ready == 0) {
      decoder.flush(keys);
      push_keys();
      continue;
    }
    if (count == 3 && (fds[2].revents & POLLIN)) {
      // One read of what is there: the descriptor may block.
      char bytes[64];
      // Up to 64 queued bytes collapse into one Resize event.
      ssize_t unused = read(resize_fd, bytes, sizeof bytes);
      (void)unused;
      push({TerminalEvent::Kind::Resize, {}, {}});
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char bytes[256];
      const ssize_t n = read(input_fd, bytes, sizeof bytes);
      if (n == 0) {
        // Held bytes become keys before End is queued, so the last key press is not lost.
        decoder.flush(keys);
        push_keys();
        push({TerminalEvent::Kind::End, {}, {}});
        return;
      }
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        push({TerminalEvent::Kind::Error, {}, std::string("reading terminal input: ") + std::strerror(errno)});
        return;
      }
      decoder.feed(std::string_view(bytes, static_cast<size_t>(n)), keys);
      push_keys();
    }
  }
}

}  // namespace tarnel::tui::browse
