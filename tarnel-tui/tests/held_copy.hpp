#pragma once
// For tests of a COPY held in the middle: its rows come from a FIFO that the
// test feeds only when it is ready.

#include <functional>
#include <string>

namespace tarnel::tui::testing {

// Until `done` says so, or a minute has passed; whether it did.
bool waited_for(const std::function<bool()>& done);

// The FIFO at `path` opened for blocking writes once it has a reader (-1
// when none came within a minute).
int opened_for_writing(const std::string& path);

// Hands `text` to the reader of the FIFO at `path` once it has one, and
// closes it: the reader's end of its rows.
bool fed(const std::string& path, const std::string& text);

}  // namespace tarnel::tui::testing
