#pragma once
// Every row of a file read through a scan and joined into one array, whose
// encoding tree the tree command prints.

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/file/open/tarnel_file.hpp"

namespace tarnel::tui {

// One chunk stands for itself; none or several become a chunked array of the
// file's type.
TarnelResult<ArrayRef> read_whole_file(const TarnelSession& session, const TarnelFile& file);

}  // namespace tarnel::tui
