#include "tarnel/io/claimed_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "tarnel/io/leftover_temporaries.hpp"
#include "tarnel/io/regular_file.hpp"
#include "tarnel/io/replaced_file.hpp"
#include "place_open_file.hpp"
#include "written_file_lost.hpp"

namespace tarnel {
namespace {

// Rounds of finding the name taken and then free again (a leftover
// replaced, or a writer done with it, between two looks).
constexpr int kAttempts = 8;

// Takes the lock of the whole file; false when another holds it. An
// open-file-description lock conflicts with every other one, of this
// process too, and with the record locks of DuckDB's own writers. A file
// system without such locks leaves the name held by nothing, as it leaves
// those writers' names.
bool take_lock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

TarnelError held(const std::string& path) {
  return TarnelError::io_message(fmt::format("Could not set lock on file \"{}\": another writer holds it", path));
}

TarnelError planted_link(const std::string& path) {
  return TarnelError::io_message(fmt::format("{}: is a symbolic link, not a regular file", path));
}

// An empty file locked and put at `path`, the name held. Until the claim
// takes it (`fd` -1), going (a failed allocation on the way to the claim)
// removes the name while it gives this file, then lets go.
struct HeldName {
  HeldName(int fd, const std::string& path, FileInode file, TemporaryFileRegistration at_name)
      : fd(fd), path(&path), file(file), at_name(std::move(at_name)) {}
  HeldName(HeldName&& other) noexcept
      : fd(std::exchange(other.fd, -1)), path(other.path), file(other.file), at_name(std::move(other.at_name)) {}
  HeldName& operator=(HeldName&&) = delete;
  ~HeldName() {
    if (fd < 0) return;
    remove_if_same_file(*path, file);
    at_name = TemporaryFileRegistration();
    ::close(fd);
  }

  int fd;
  const std::string* path;  // the claim's
  FileInode file;
  TemporaryFileRegistration at_name;
};

// The file for the claimed name, made under a name of its own and locked
// before it takes the claimed one, so that no other writer ever finds it
// there unlocked. Until then `file` removes it, and `at_name` the claimed
// name once it gives it.
struct FreshFile {
  TemporaryFile file;
  TemporaryFileRegistration at_name;
  FileInode inode() const { return FileInode::of(file.made); }
};

TarnelResult<FreshFile> fresh_file(const std::string& path) {
  TN_ASSIGN_OR_RETURN(TemporaryFile file, create_temporary_beside(path));
  (void)take_lock(file.fd);
  TemporaryFileRegistration at_name(path);
  at_name.made(FileInode::of(file.made));
  return FreshFile{std::move(file), std::move(at_name)};
}

// Whether the open file has no name left: another file was renamed over
// its own.
bool lost_its_name(int fd) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_nlink == 0;
}

TarnelResult<HeldName> hold(const std::string& path) {
  TN_ASSIGN_OR_RETURN(FreshFile first, fresh_file(path));
  std::optional<FreshFile> fresh(std::move(first));
  const auto at_the_name = [&] {
    HeldName name(std::exchange(fresh->file.fd, -1), path, fresh->inode(), std::move(fresh->at_name));
    fresh->file.release();
    return name;
  };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    TarnelResult<bool> placed = io_detail::place_open_file(fresh->file.fd, fresh->file.path, path, fresh->inode());
    if (!placed.ok()) {
      if (!lost_its_name(fresh->file.fd)) return std::move(placed).take_error();
      // The file renamed there stays; the name gets a new file of its own.
      fresh.reset();
      TN_ASSIGN_OR_RETURN(FreshFile again, fresh_file(path));
      fresh.emplace(std::move(again));
      continue;
    }
    if (*placed) return at_the_name();
    // Looked at once, without following a link nor opening what is no
    // regular file: the file opened is the one looked at.
    struct stat opened {};
    const int found = open_regular_file(path, O_RDWR | O_NONBLOCK, opened);
    if (found < 0) {
      const int error = errno;
      // Never written through nor replaced: a link planted there names
      // someone else's file, and what is no regular file is no writer's.
      if (S_ISLNK(opened.st_mode)) return planted_link(path);
      if (opened.st_mode != 0 && !S_ISREG(opened.st_mode)) return not_a_regular_file(path, opened.st_mode);
      // Taken when the link looked, free again now: another look.
      if (error == ENOENT) continue;
      return TarnelError::from_io(error, path);
    }
    // Taken: by a writer, which holds it, or by one that is gone.
    if (!take_lock(found)) {
      ::close(found);
      return held(path);
    }
    // Held now. A writer killed while it held the name left it empty; a file
    // with bytes is another writer's, one done writing it that let go of
    // it before moving it onto its target (DuckDB's own): never touched.
    if (opened.st_size != 0) {
      ::close(found);
      return TarnelError::io_message(fmt::format("{}: holds another writer's file, left as it is", path));
    }
    // The leftover goes, only while the name gives it, while held: no other
    // writer takes it for its own meanwhile. The next round puts the file
    // there, or finds a writer that was quicker.
    remove_if_same_file(path, FileInode::of(opened));
    ::close(found);
  }
  return held(path);
}

}  // namespace

TarnelResult<std::unique_ptr<ClaimedFile>> ClaimedFile::claim(const std::string& path) {
  TN_ASSIGN_OR_RETURN(HeldName name, hold(path));
  TN_ASSIGN_OR_RETURN(TemporaryFile written, create_temporary_beside(path));
  // Locked for as long as the claim writes it, so that a later writer does
  // not take it for a killed one's leftover.
  (void)take_lock(written.fd);
  std::unique_ptr<ClaimedFile> claimed(
      new ClaimedFile(name.fd, path, name.file, std::move(name.at_name), std::move(written)));
  name.fd = -1;  // the claim's
  return claimed;
}

void ClaimedFile::remove_left_over(const std::string& path) {
  struct stat opened {};
  const int fd = open_regular_file(path, O_RDWR | O_NONBLOCK, opened);
  if (fd >= 0) {
    struct stat named {};
    if (opened.st_size == 0 && take_lock(fd) && ::lstat(path.c_str(), &named) == 0 &&
        FileInode::of(named) == FileInode::of(opened)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  remove_leftovers_beside(path);
}

ClaimedFile::~ClaimedFile() {
  if (written_.owned) {
    const TemporaryFile unwritten(std::move(written_));  // removed and closed as it goes
  } else {
    ::close(written_.fd);
  }
  let_go();
}

void ClaimedFile::let_go() {
  if (held_fd_ < 0) return;
  remove_if_same_file(path_, held_);
  at_name_ = TemporaryFileRegistration();
  // Let go only once the name is gone: a writer that opened it meanwhile
  // finds it no longer there once it holds the lock.
  ::close(std::exchange(held_fd_, -1));
}

TarnelResult<void> ClaimedFile::move_onto(const std::string& target) {
  struct stat named {};
  if (::lstat(written_.path.c_str(), &named) != 0 || FileInode::of(named) != FileInode::of(written_.made)) {
    return io_detail::written_file_lost(target, written_.path);
  }
  TN_ASSIGN_OR_RETURN(std::optional<ReplacedFile> replaced, file_to_replace(target, target));
  if (replaced) {
    TN_ASSIGN_OR_RETURN(bool changed, take_over(written_.fd, *replaced, target));
    // Its bytes were synced; what changed since reaches the disk before the rename too.
    if (changed && ::fsync(written_.fd) != 0) return TarnelError::from_io(errno, target);
  }
  if (::rename(written_.path.c_str(), target.c_str()) != 0) return TarnelError::from_io(errno, target);
  written_.registration = TemporaryFileRegistration();
  written_.release();  // at the target now, to stay there
  let_go();
  return {};
}

}  // namespace tarnel
