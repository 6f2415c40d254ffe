#include "tarnel/io/read_at.hpp"

namespace tarnel {

TarnelError failed_to_fill_whole_buffer() { return TarnelError::io_message("failed to fill whole buffer"); }

}  // namespace tarnel
