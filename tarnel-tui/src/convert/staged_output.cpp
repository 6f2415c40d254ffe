/*
 * Creates a uniquely named temporary file in the final path's directory, lends out its descriptor
 * for writing, and on commit flushes, closes and renames it into place. Until that rename
 * succeeds, the committed flag stays false and destruction unlinks the temporary file. Staying in
 * one directory lets the rename replace the target in a single step.
 */
#include "convert/staged_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace tarnel::tui {

TarnelResult<StagedOutput> StagedOutput::create(const std::string& final_path) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path final_fs(final_path);
  std::filesystem::path dir = final_fs.parent_path();
  const std::string base = final_fs.filename().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For "out/a.tarnel" in process 12 the first name is "out/.a.tarnel.12.0.tmp". The counter is
    // atomic, so calls on several threads get different numbers.
    std::string name = "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    std::string temp = (dir / name).string();
    // O_EXCL refuses a name that already exists; only that error moves on to the next name.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return StagedOutput(final_path, temp, fd);
    if (errno != EEXIST) return TarnelError::from_io(errno, "Failed to create " + temp);
  }
  return TarnelError::from_io(EEXIST, "Failed to create a temporary file beside " + final_path);
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : final_path_(std::move(other.final_path_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(other.fd_),
      committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;  // the moved-from object owns nothing
}

StagedOutput::~StagedOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_path_.c_str());
}

TarnelResult<void> StagedOutput::commit() {
  // Flushed before the rename, so the final name does not come to stand for data still unwritten.
  if (::fsync(fd_) != 0) return TarnelError::from_io(errno, "Failed to flush " + temp_path_);
  int fd = fd_;
  // Cleared before closing, so the destructor cannot close the same number again after a failure
  // here.
  fd_ = -1;
  if (::close(fd) != 0) return TarnelError::from_io(errno, "Failed to close " + temp_path_);
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    return TarnelError::from_io(errno, "Failed to rename " + temp_path_ + " to " + final_path_);
  }
  committed_ = true;
  return {};
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string tarnel_output_path(const std::string& input) {
  std::filesystem::path path(input);
  path.replace_extension("tarnel");
  return path.string();
}

}  // namespace tarnel::tui
