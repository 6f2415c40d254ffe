/*
 * Blocks the calling thread until the open of a Tarnel file has finished on the session's runtime.
 */
#include "open_file.hpp"

#include "tarnel/file/open/open_options.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"

namespace tarnel::tui {

TarnelResult<TarnelFile> open_tarnel_file(const TarnelSession& session, const std::string& path) {
  return block_on(runtime_handle(session), TarnelOpenOptions(session).open_path(path));
}

}  // namespace tarnel::tui
