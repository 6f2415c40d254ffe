// `tn browse FILE`: the full-screen browser and its event loop.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "browse/app_state.hpp"
#include "browse/keys.hpp"
#include "browse/term/key_decoder.hpp"
#include "browse/term/terminal.hpp"
#include "browse/ui/render.hpp"
#include "tarnel/tui/commands.hpp"

namespace tarnel::tui {
namespace browse {
namespace {

// How long input must stay quiet before a lone Esc counts as the Esc key.
constexpr int kEscapeWaitMs = 30;

void drain(int fd) {
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

void load_if_flat(AppState& app) {
  if (app.at_flat_layout() && !app.loaded_array && !app.load_error) app.load_flat_data();
}

// Handles `keys` in order; true when one of them quits.
bool handle_keys(AppState& app, const std::vector<KeyInput>& keys) {
  for (const KeyInput& key : keys) {
    const bool quit = app.search_mode ? handle_search_key(app, key) : handle_key(app, key);
    if (quit) return true;
    load_if_flat(app);
    app.query.spawn_pending(app.session, app.file_path);
  }
  return false;
}

TarnelResult<void> run_event_loop(Terminal& terminal, AppState& app) {
  load_if_flat(app);
  KeyDecoder decoder;
  std::vector<KeyInput> keys;
  for (;;) {
    const Rect size = terminal.size();
    CellBuffer frame(size.width, size.height);
    render_frame(app, frame);
    TN_TRY(terminal.draw(frame));

    std::vector<pollfd> fds{{terminal.input_fd(), POLLIN, 0}, {terminal.resize_fd(), POLLIN, 0}};
    const int query_fd = app.query.wake_fd();
    if (query_fd >= 0) fds.push_back({query_fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), decoder.pending() ? kEscapeWaitMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return TarnelError::from_io(errno, "waiting for terminal input");
    }
    keys.clear();
    if (ready == 0) decoder.flush(keys);
    if (fds[1].revents & POLLIN) drain(terminal.resize_fd());
    if (fds.size() > 2 && (fds[2].revents & POLLIN)) {
      if (auto outcome = app.query.take_outcome()) app.query.apply_outcome(std::move(*outcome));
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char bytes[256];
      const ssize_t n = read(terminal.input_fd(), bytes, sizeof bytes);
      if (n == 0) return {};  // the input ended
      if (n < 0 && errno != EINTR && errno != EAGAIN) return TarnelError::from_io(errno, "reading terminal input");
      if (n > 0) decoder.feed(std::string_view(bytes, static_cast<size_t>(n)), keys);
    }
    if (handle_keys(app, keys)) return {};
  }
}

}  // namespace
}  // namespace browse

CommandResult exec_browse(const TarnelSession& session, const BrowseArgs& args) {
  auto app = browse::AppState::open(session, args.file);
  if (!app.ok()) return ErrorReport(app.error());
  auto terminal = browse::Terminal::open();
  if (!terminal.ok()) return ErrorReport(terminal.error());
  TarnelResult<void> result = browse::run_event_loop(**terminal, *app);
  terminal->reset();  // the console is back before any report is written
  if (!result.ok()) return ErrorReport(result.error());
  return std::monostate{};
}

}  // namespace tarnel::tui
