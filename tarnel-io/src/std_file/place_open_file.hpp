#pragma once
// Giving a file this process made and holds open a second name, only where
// nothing is at it, and only as the file it holds: a file that another
// renamed over the file's own name meanwhile is never moved.

#include <string>

#include <tarnel/error/error.hpp>

#include "tarnel/io/file_inode.hpp"

namespace tarnel::io_detail {

// Puts the open file `fd` (`file`, made at `own_name`) at `to` unless `to`
// names something (false, and nothing moved); its own name then goes while
// it still gives it. A hard link to the open file (through /proc/self/fd)
// makes it exact. Where there are none (no /proc, a file system without
// hard links), the file is renamed by its own name once that is seen to
// give it, and moved back should a file renamed there in the moment
// between the look and the rename have gone instead: that one is at `to`
// until then.
TarnelResult<bool> place_open_file(int fd, const std::string& own_name, const std::string& to, const FileInode& file);

}  // namespace tarnel::io_detail
