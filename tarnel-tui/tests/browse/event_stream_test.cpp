// The input reader thread: bytes written to its input come out as key
// events in order, a resize byte as a resize, the input's end as the end.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "browse/term/event_stream.hpp"

namespace tarnel::tui::browse {
namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fds_[0]; }
  void write(const std::string& bytes) { EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void close_write() {
    if (fds_[1] >= 0) close(std::exchange(fds_[1], -1));
  }
  void close_read() {
    if (fds_[0] >= 0) close(std::exchange(fds_[0], -1));
  }

 private:
  int fds_[2] = {-1, -1};
};

// The next event; none when nothing comes for a long while.
std::optional<TerminalEvent> next_event(EventStream& events) {
  for (;;) {
    if (auto event = events.try_next()) return event;
    pollfd fd{events.wake_fd(), POLLIN, 0};
    if (poll(&fd, 1, 20000) != 1) return std::nullopt;
  }
}

std::string describe(const TerminalEvent& e) {
  switch (e.kind) {
    case TerminalEvent::Kind::Key: return "key " + std::to_string(e.key.to_word());
    case TerminalEvent::Kind::Resize: return "resize";
    case TerminalEvent::Kind::End: return "end";
    case TerminalEvent::Kind::Error: return "error " + e.error;
  }
  return "?";
}

TerminalEvent key_event(KeyPress key) { return {TerminalEvent::Kind::Key, key, {}}; }
const TerminalEvent kResize{TerminalEvent::Kind::Resize, {}, {}};
const TerminalEvent kEnd{TerminalEvent::Kind::End, {}, {}};

struct StreamCase {
  const char* name;
  std::string input;     // written at once
  bool resize;           // a resize byte after the input
  bool close_input;      // the input ends after that
  std::vector<TerminalEvent> events;
};

TEST(EventStream, TurnsInputAndResizesIntoEventsInOrder) {
  const StreamCase cases[] = {
      {"characters", "ab", false, false, {key_event(KeyPress::character('a')), key_event(KeyPress::character('b'))}},
      {"arrow then ctrl", "\x1b[A\x0e", false, false,
       {key_event(KeyPress::named(Key::Up)), key_event(KeyPress::character('n', true))}},
      {"lone esc once quiet", "\x1b", false, false, {key_event(KeyPress::named(Key::Esc))}},
      {"resize", "", true, false, {kResize}},
      {"key, then the end", "q", false, true, {key_event(KeyPress::character('q')), kEnd}},
      {"a held back esc at the end", "\x1b", false, true, {key_event(KeyPress::named(Key::Esc)), kEnd}},
  };
  for (const StreamCase& c : cases) {
    Pipe input;
    Pipe resize;
    auto started = EventStream::start(input.read_end(), resize.read_end());
    ASSERT_TRUE(started.ok()) << started.error().to_string();
    EventStream& events = **started;
    if (!c.input.empty()) input.write(c.input);
    if (c.resize) resize.write("x");
    if (c.close_input) input.close_write();
    for (const TerminalEvent& want : c.events) {
      const std::optional<TerminalEvent> got = next_event(events);
      ASSERT_TRUE(got.has_value()) << c.name << ": no event, wanted " << describe(want);
      EXPECT_EQ(describe(*got), describe(want)) << c.name;
    }
  }
}

TEST(EventStream, DroppingTheStreamStopsAReaderThatWaitsForInput) {
  Pipe input;
  auto started = EventStream::start(input.read_end(), -1);
  ASSERT_TRUE(started.ok());
  started->reset();  // would never return if the reader were stuck in its wait
  input.write("a");  // the input is still ours
}

}  // namespace
}  // namespace tarnel::tui::browse
