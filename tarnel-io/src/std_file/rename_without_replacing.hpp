#pragma once
// Putting a finished file at its name only where no file is there: two
// writers of one name then never lose one's file to the other's rename.

#include <string>

#include <tarnel/error/error.hpp>

#include "tarnel/io/file_inode.hpp"

namespace tarnel::io_detail {

// Moves `from` (the file `file`) to `to` unless `to` names something, which
// fails with EEXIST and leaves both as they are.
TarnelResult<void> rename_without_replacing(const std::string& from, const std::string& to, const FileInode& file);

}  // namespace tarnel::io_detail
