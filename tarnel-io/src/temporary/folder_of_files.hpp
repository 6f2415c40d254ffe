#pragma once
// A folder of temporary files (a database's spill files) goes with the
// files in it. Async-signal-safe: only system calls, nothing allocated.

#include "tarnel/io/file_inode.hpp"

namespace tarnel::io_detail {

// Removes what is in the folder open at `folder`, but folders.
void remove_files_in(int folder) noexcept;

// Removes the folder at `path`, open at `folder`, with its files: in a few
// rounds, for the files that another thread makes meanwhile. Whether it is
// gone.
bool remove_folder_with_files(const char* path, int folder) noexcept;

// Removes the folder at `path` with its files while it is the folder
// `folder` (any folder there when null); a link is not followed.
void remove_folder_if_same(const char* path, const FileInode* folder) noexcept;

}  // namespace tarnel::io_detail
