/*
 * Stores objects as files below a root folder. A read checks the path's text and opens the file,
 * from which the caller takes its range. An upload writes its parts to a temporary file beside the
 * target, each at an offset fixed by the order of the `put_part` calls, and `complete` renames
 * that file onto the target, so a reader finds the old object or the whole new one. The upload and
 * its running part writes share one `LocalUploadState`, whose mutex guards the counters and flags
 * and is not held while file work is awaited.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "tarnel/io/file_inode.hpp"
#include "tarnel/io/object_store.hpp"
#include "tarnel/io/temporary_files.hpp"

namespace tarnel {

namespace {

TarnelError store_error(const std::string& path, int error) {
  if (error == ENOENT) return TarnelError::from_object_store(fmt::format("Object at location {} not found", path));
  return TarnelError::from_object_store(fmt::format("{}: {} (os error {})", path, std::strerror(error), error));
}

// `pwrite` takes its own offset and leaves the descriptor's alone, so several parts can be written
// through one descriptor at once. The loop goes on after a short write; an empty part succeeds
// without a call.
TarnelResult<void> pwrite_fully(int fd, std::span<const uint8_t> bytes, uint64_t offset, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Systems cut short or refuse a single write of about 2 GiB and more, so one call asks for at
    // most 1 GiB: 2.5 GiB take at least three calls.
    const std::size_t want = std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30);
    const ssize_t n = ::pwrite(fd, bytes.data() + done, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return store_error(path, errno);
    }
    if (n == 0) return TarnelError::from_object_store(fmt::format("{}: failed to write whole buffer", path));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A local upload: a temporary file in the target's directory. Parts are
// written at offsets fixed by call order; completion renames the file.
struct LocalUploadState {
  ~LocalUploadState() {
    if (fd >= 0) ::close(fd);
    remove_temporary();
  }
  // Called with the mutex held (or from the destructor). Part writes still
  // in flight then write into an unlinked file, harmlessly.
  void remove_temporary() {
    if (completed || removed) return;
    removed = true;
    // The file goes before its registration, so an ending signal between the two still finds the
    // name on the list.
    remove_if_same_file(temp_path, temp_file);  // what another put at its name stays
    registration = TemporaryFileRegistration();
  }
  int fd = -1;
  std::string temp_path;
  FileInode temp_file;
  TemporaryFileRegistration registration;
  std::string target;
  std::mutex mutex;
  uint64_t next_offset = 0;
  uint64_t parts_handed = 0;
  uint64_t parts_done = 0;
  bool part_failed = false;
  bool completed = false;
  bool aborted = false;
  bool removed = false;
};

// Holds the state by value, so the descriptor stays open until this write is over, even if the
// upload was dropped meanwhile. The part counts as done only after its write, and the lock is
// taken after the await, not across it.
asio::awaitable<TarnelResult<void>> write_part(std::shared_ptr<LocalUploadState> state, RuntimeHandle handle,
                                               ByteBuffer part, uint64_t offset) {
  Task<TarnelResult<void>> task = handle.spawn_blocking(
      [state, part = std::move(part), offset] { return pwrite_fully(state->fd, part.as_slice(), offset, state->target); });
  TarnelResult<void> written = co_await task.join();
  std::lock_guard lock(state->mutex);
  if (written.ok()) {
    ++state->parts_done;
  } else {
    state->part_failed = true;
  }
  co_return written;
}

class LocalUpload final : public MultipartUpload {
 public:
  LocalUpload(std::shared_ptr<LocalUploadState> state, RuntimeHandle handle)
      : state_(std::move(state)), handle_(std::move(handle)) {}
  // An upload dropped unfinished leaves nothing behind, at once.
  ~LocalUpload() override {
    std::lock_guard lock(state_->mutex);
    state_->remove_temporary();
  }

  asio::awaitable<TarnelResult<void>> put_part(ByteBuffer part) override {
    uint64_t offset;
    {
      std::lock_guard lock(state_->mutex);
      // Parts of 5, 5 and 3 bytes get the offsets 0, 5 and 10 at the call, before any of them is
      // written; the writes may then end in any order.
      offset = state_->next_offset;
      state_->next_offset += part.len();
      ++state_->parts_handed;
    }
    return write_part(state_, handle_, std::move(part), offset);
  }

  asio::awaitable<TarnelResult<PutResult>> complete() override {
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      if (state->completed || state->aborted)
        co_return TarnelError::from_object_store(fmt::format("{}: the upload is already finished", state->target));
      // Every part's awaitable must have finished by now: one still running or never awaited
      // leaves `parts_done` below `parts_handed`, and that ends the upload for good.
      if (state->part_failed || state->parts_done != state->parts_handed) {
        state->aborted = true;
        state->remove_temporary();
        co_return TarnelError::from_object_store(
            fmt::format("{}: cannot complete an upload with missing parts ({} of {} uploaded)", state->target,
                        state->parts_done, state->parts_handed));
      }
    }
    Task<TarnelResult<void>> finish = handle_.spawn_blocking([state]() -> TarnelResult<void> {
      // Only a file that replaces another must reach the disk before the
      // rename: otherwise a crash could leave the target empty.
      struct stat at {};
      // `lstat` does not follow a link, so a link at the target counts as something to replace,
      // just as `rename` replaces the link itself and not the file it leads to.
      if (::lstat(state->target.c_str(), &at) == 0 && ::fsync(state->fd) != 0) return store_error(state->target, errno);
      if (::rename(state->temp_path.c_str(), state->target.c_str()) != 0) return store_error(state->target, errno);
      return {};
    });
    TarnelResult<void> done = co_await finish.join();
    std::lock_guard lock(state->mutex);
    if (!done.ok()) {
      state->aborted = true;
      state->remove_temporary();
      co_return std::move(done).take_error();
    }
    state->completed = true;
    state->registration = TemporaryFileRegistration();
    co_return PutResult{};
  }

  asio::awaitable<TarnelResult<void>> abort() override {
    std::lock_guard lock(state_->mutex);
    state_->aborted = true;
    state_->remove_temporary();
    co_return TarnelResult<void>();
  }

 private:
  std::shared_ptr<LocalUploadState> state_;
  RuntimeHandle handle_;
};

}  // namespace

// Keeps the joined name below `root_` by its text: joining an absolute path would replace the
// root, and `..` would climb out of it. `a/b` passes; `/a`, `a//b` and `a/../b` do not.
TarnelResult<std::string> LocalObjectStore::resolve(std::string_view path) const {
  if (path.empty() || path.front() == '/')
    return TarnelError::from_object_store(fmt::format("invalid object path \"{}\"", path));
  std::size_t start = 0;
  // `<=` gives a trailing slash one more round: for `a/`, `start` becomes 2, equal to the size,
  // and the empty last part is refused.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return TarnelError::from_object_store(fmt::format("invalid object path \"{}\"", path));
    start = end + 1;
  }
  return (std::filesystem::path(root_) / std::string(path)).string();
}

asio::awaitable<TarnelResult<ObjectMeta>> LocalObjectStore::head(std::string path) const {
  TN_CO_ASSIGN_OR_RETURN(std::string file, resolve(path));
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) co_return store_error(path, errno);
  if (!S_ISREG(st.st_mode)) co_return TarnelError::from_object_store(fmt::format("{}: not a regular file", path));
  co_return ObjectMeta{path, static_cast<uint64_t>(st.st_size)};
}

asio::awaitable<TarnelResult<GetPayload>> LocalObjectStore::get_range(std::string path, uint64_t start,
                                                                      uint64_t end) const {
  if (start > end)
    co_return TarnelError::from_object_store(fmt::format("{}: invalid range {}..{}", path, start, end));
  TN_CO_ASSIGN_OR_RETURN(std::string file, resolve(path));
  TarnelResult<LocalFileRef> opened = LocalFile::open_read(file);
  if (!opened.ok()) co_return TarnelError::from_object_store(opened.error().to_string());
  GetPayload payload;
  // The payload is the open file, not cut to the range, and the range's end is not compared with
  // the file's size here.
  payload.file = std::move(opened).value();
  co_return payload;
}

asio::awaitable<TarnelResult<std::unique_ptr<MultipartUpload>>> LocalObjectStore::put_multipart(
    std::string path) const {
  TN_CO_ASSIGN_OR_RETURN(std::string file, resolve(path));
  co_return start_local_upload(file, handle_);
}

TarnelResult<std::unique_ptr<MultipartUpload>> start_local_upload(const std::string& file, RuntimeHandle handle) {
  TarnelResult<TemporaryFile> temp = create_temporary_beside(file);
  if (!temp.ok()) return TarnelError::from_object_store(temp.error().to_string());
  // Allocated while `temp` still owns the file, so that a failed allocation removes it. `release`
  // comes once the state holds the descriptor, the name and the registration; without it, `temp`
  // would close and remove what the upload is about to use.
  auto state = std::make_shared<LocalUploadState>();
  state->fd = temp->fd;
  state->temp_file = FileInode::of(temp->made);
  state->temp_path = std::move(temp->path);
  state->registration = std::move(temp->registration);
  temp->release();  // the upload's, which removes it unless it completes
  state->target = file;
  return std::unique_ptr<MultipartUpload>(std::make_unique<LocalUpload>(std::move(state), std::move(handle)));
}

}  // namespace tarnel
