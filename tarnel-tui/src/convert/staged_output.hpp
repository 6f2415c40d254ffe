#pragma once
// A file written under a temporary name beside its final path and renamed
// over it only when complete: a failed write leaves any earlier file intact
// and no partial file behind.

#include <string>

#include "tarnel/error/error.hpp"

namespace tarnel::tui {

class StagedOutput {
 public:
  // Creates a new, empty temporary file in the directory of `final_path`.
  static TarnelResult<StagedOutput> create(const std::string& final_path);

  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  // Removes the temporary file unless it was committed.
  ~StagedOutput();

  int fd() const { return fd_; }
  const std::string& temp_path() const { return temp_path_; }

  // Flushes the file to disk, closes it and renames it to the final path.
  TarnelResult<void> commit();

 private:
  StagedOutput(std::string final_path, std::string temp_path, int fd)
      : final_path_(std::move(final_path)), temp_path_(std::move(temp_path)), fd_(fd) {}

  std::string final_path_;
  std::string temp_path_;
  int fd_ = -1;
  bool committed_ = false;
};

// Whether both paths name the same file (same device and inode). A path that
// does not exist names no file.
bool same_file(const std::string& a, const std::string& b);

// The input path with the last extension of its file name replaced by
// "tarnel", or ".tarnel" appended when the name has none.
std::string tarnel_output_path(const std::string& input);

}  // namespace tarnel::tui
