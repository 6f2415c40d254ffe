// `tn browse FILE`: the full-screen browser and its event loop.
#include <poll.h>

#include <cerrno>
#include <random>
#include <vector>

#include "browse/app_state.hpp"
#include "browse/keys.hpp"
#include "browse/term/event_stream.hpp"
#include "browse/term/terminal.hpp"
#include "browse/ui/render.hpp"
#include "tarnel/tui/commands.hpp"

namespace tarnel::tui {
namespace browse {
namespace {

enum class Step : uint8_t { Go, Quit };

// One terminal event: a key goes to the handler of the current mode; then
// the flat layout under the cursor is loaded (a failure ends the browser)
// and a query the key asked for starts. A resize needs nothing but the next
// draw.
TarnelResult<Step> handle_event(AppState& app, const TerminalEvent& event) {
  switch (event.kind) {
    case TerminalEvent::Kind::End: return Step::Quit;
    case TerminalEvent::Kind::Error: return TarnelError::io_message(event.error);
    case TerminalEvent::Kind::Resize: return Step::Go;
    case TerminalEvent::Kind::Key: break;
  }
  const bool quit = app.search_mode ? handle_search_key(app, event.key) : handle_key(app, event.key);
  if (quit) return Step::Quit;
  TN_TRY(app.load_if_flat());
  app.query.spawn_pending(app.session, app.file_path);
  return Step::Go;
}

// The oldest event that waits. One per frame: a key acts on the state as
// drawn, after the drawing has brought selections back into their lists
// (a pasted End then Enter enters the last child, not one past it).
TarnelResult<Step> handle_next_event(AppState& app, EventStream& events) {
  if (auto event = events.try_next()) return handle_event(app, *event);
  return Step::Go;
}

void apply_query_outcome(AppState& app) {
  if (auto outcome = app.query.take_outcome()) app.query.apply_outcome(std::move(*outcome));
}

TarnelResult<void> run_event_loop(Terminal& terminal, AppState& app) {
  TN_TRY(app.load_if_flat());
  TN_ASSIGN_OR_RETURN(std::unique_ptr<EventStream> events, EventStream::start(terminal.input_fd(), terminal.resize_fd()));
  // When input and a query's outcome are both ready, which goes first is a
  // coin toss, so neither can starve the other.
  std::minstd_rand coin(std::random_device{}());
  for (;;) {
    const Rect size = terminal.size();
    CellBuffer frame(size.width, size.height);
    render_frame(app, frame);
    TN_TRY(terminal.draw(frame));

    std::vector<pollfd> fds{{events->wake_fd(), POLLIN, 0}};
    const int query_fd = app.query.wake_fd();
    if (query_fd >= 0) fds.push_back({query_fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return TarnelError::from_io(errno, "waiting for terminal input");
    }
    const bool input_ready = (fds[0].revents & POLLIN) != 0;
    const bool outcome_ready = fds.size() > 1 && (fds[1].revents & POLLIN) != 0;
    // One of the two per frame; the other stays ready for the next wait.
    if (outcome_ready && (!input_ready || (coin() & 1) != 0)) {
      apply_query_outcome(app);
    } else if (input_ready) {
      TN_ASSIGN_OR_RETURN(Step step, handle_next_event(app, *events));
      if (step == Step::Quit) return {};
    }
  }
}

}  // namespace
}  // namespace browse

CommandResult exec_browse(const TarnelSession& session, const BrowseArgs& args) {
  auto app = browse::AppState::open(session, args.file);
  if (!app.ok()) return ErrorReport(app.error());
  auto terminal = browse::Terminal::open();
  // The set-up failure wraps no error of its own: its cause would repeat it.
  if (!terminal.ok()) return ErrorReport::from_message(terminal.error().to_string());
  TarnelResult<void> result = browse::run_event_loop(**terminal, *app);
  terminal->reset();  // the console is back before any report is written
  if (!result.ok()) return ErrorReport(result.error());
  return std::monostate{};
}

}  // namespace tarnel::tui
