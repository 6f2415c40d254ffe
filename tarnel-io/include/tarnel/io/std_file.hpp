#pragma once
// Local files.
//
// - `LocalFile::open_read(path)` opens an existing regular file for reading
//   (close-on-exec). Anything else (a directory, a FIFO, a device) is
//   refused with kind Io and never blocks: a FIFO is opened non-blocking and
//   checked before any read.
// - `LocalFile::pread_exact(offset, bytes)` fills `bytes` from `offset` by
//   positional reads (retried on EINTR, continued after short reads); the end
//   of the file first is "failed to fill whole buffer" (kind Io).
// - `LocalFileReadAt` is the `TarnelReadAt` of a local file: window 1 MiB gap
//   / 4 MiB size, concurrency 32, reads on the blocking pool into memory from
//   the session's allocator, never into a mapping of the file: a file that
//   another process cuts short or rewrites while its buffers are in use
//   leaves them their bytes, and later reads fail with an error. Its size and
//   bytes come from the descriptor it opened (a file renamed over after
//   that is not seen); the process's pool may close that descriptor and
//   reopen it for the next read, which then fails unless the path still
//   names the same version of the file. Dropping it while reads run closes
//   the file after the last of them.
// - `LocalFileWrite` is the `TarnelWrite` of a new file: it writes to a
//   temporary file beside the target, gathering buffers (small ones copied
//   together, large ones by reference) into large positional writes made on
//   the blocking pool, two of them under way while the next is gathered; a
//   write's failure is reported by a later call. `commit()` flushes and
//   renames it onto the target (or, `places_later`, leaves that to `place`),
//   syncing it to the disk first when it
//   replaces a file (then each write starts its write-back, so that sync is
//   short); dropping it (or `abort()`) before removes the temporary file,
//   leaving any earlier file at the target intact (and what another has
//   renamed onto the temporary's name since). After a failed write every
//   later call fails. It holds no descriptor between writes: each write (and
//   the sync) opens the temporary file for as long as it runs, waiting a
//   while when the process is out of descriptors, and fails when the name
//   no longer names the file it made. A file that its caller moves onto
//   another once it is committed (`replaces_a_file_later`) is synced as one
//   that replaces a file. One that must not replace a file
//   (`never_replaces_a_file`) fails its commit (EEXIST) where a file has come
//   to its target, and leaves that file as it is. The target is found as
//   output_target.hpp says: a link is written through, a FIFO or a device
//   written in place, one write after the other, and never renamed over.
//   A file it replaces gives the new one its permission bits and owner, and
//   one the process may not write is refused as the writer is made
//   (replaced_file.hpp). `create` first removes the temporaries that killed
//   writers of the same name left beside it (leftover_temporaries.hpp).
//   Errors name the target as the caller gave it, never the temporary file.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/buffer/byte_buffer.hpp>
#include <tarnel/session/session.hpp>

#include "tarnel/io/file_inode.hpp"
#include "tarnel/io/read_at.hpp"
#include "tarnel/io/replaced_file.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/io/temporary_files.hpp"
#include "tarnel/io/write.hpp"

namespace tarnel {

class ClaimedFile;

class LocalFile {
 public:
  // `open_errno`, when given, receives the errno of an open the system
  // refuses, and the error's text is left to the caller (which may make room
  // and try again before any text is made).
  static TarnelResult<std::shared_ptr<const LocalFile>> open_read(const std::string& path, int* open_errno = nullptr);
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The current length (fstat).
  TarnelResult<uint64_t> size() const;
  TarnelResult<void> pread_exact(uint64_t offset, std::span<uint8_t> bytes) const;

  // Takes over an open descriptor (closed by the destructor).
  LocalFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

 private:
  int fd_;
  std::string path_;
};

using LocalFileRef = std::shared_ptr<const LocalFile>;
class PooledFile;

class LocalFileReadAt final : public TarnelReadAt {
 public:
  static constexpr CoalesceWindow kWindow{1u << 20, 4u << 20};
  static constexpr std::size_t kConcurrency = 32;

  LocalFileReadAt(std::string uri, std::shared_ptr<const PooledFile> file, RuntimeHandle handle,
                  HostAllocatorRef allocator)
      : uri_(std::move(uri)), file_(std::move(file)), handle_(std::move(handle)), allocator_(std::move(allocator)) {}
  // A file kept open for as long as the source lives.
  LocalFileReadAt(std::string uri, LocalFileRef file, RuntimeHandle handle, HostAllocatorRef allocator);
  // Opens `path` in the process's pool of descriptors, with the session's
  // runtime handle and allocator.
  static TarnelResult<std::shared_ptr<LocalFileReadAt>> open(const std::string& path, const TarnelSession& session);

  std::string_view uri() const override { return uri_; }
  std::optional<CoalesceWindow> coalesce_window() const override { return kWindow; }
  std::size_t concurrency() const override { return kConcurrency; }
  bool reads_in_place() const override { return true; }
  asio::awaitable<TarnelResult<uint64_t>> size() const override;
  // On the blocking pool, so that a caller may keep many in flight.
  asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length,
                                                      Alignment alignment) const override;
  // Every range read in place, one after another.
  asio::awaitable<TarnelResult<std::vector<BufferHandle>>> read_ranges(std::vector<ReadRange> ranges,
                                                                       Alignment alignment) const override;

 private:
  std::string uri_;
  std::shared_ptr<const PooledFile> file_;
  RuntimeHandle handle_;
  HostAllocatorRef allocator_;
};

// Reads [offset, offset + length) of `file` into fresh memory from `allocator`.
TarnelResult<BufferHandle> read_file_range(const LocalFile& file, const HostAllocator& allocator, uint64_t offset,
                                           uint64_t length, Alignment alignment);
// Every range of `ranges`, with one look at the file's length for all of them.
TarnelResult<std::vector<BufferHandle>> read_file_ranges(const LocalFile& file, const HostAllocator& allocator,
                                                         std::span<const ReadRange> ranges, Alignment alignment);

class LocalFileWrite final : public TarnelWrite {
 public:
  static constexpr std::size_t kDefaultStageSize = 8u << 20;

  // A temporary file in the directory of `path` (or of the file a link at
  // `path` names); nothing is at `path` until `commit`. A FIFO or a device
  // at `path` is written in place instead.
  static TarnelResult<std::unique_ptr<LocalFileWrite>> create(const std::string& path, RuntimeHandle handle,
                                                              std::size_t stage_size = kDefaultStageSize);
  // A temporary file beside `path` as it is: the commit's rename replaces
  // whatever is there, a link included, and goes through none (a file in a
  // COPY's folder, where a link may have been planted).
  static TarnelResult<std::unique_ptr<LocalFileWrite>> create_at(const std::string& path, RuntimeHandle handle,
                                                                 std::size_t stage_size = kDefaultStageSize);
  // Writes the file of a claim, from its start; `commit` leaves it where it
  // is, synced, for the claim's owner to move, and errors name `shown`. The
  // claim outlives the writer.
  static TarnelResult<std::unique_ptr<LocalFileWrite>> into(const ClaimedFile& claimed, std::string shown,
                                                            RuntimeHandle handle,
                                                            std::size_t stage_size = kDefaultStageSize);
  ~LocalFileWrite() override;

  asio::awaitable<TarnelResult<ByteBuffer>> write_all(ByteBuffer buffer) override;
  asio::awaitable<TarnelResult<void>> flush() override;
  // Flushes and renames the temporary file onto the target; when that
  // replaces a file, syncs the new one to the disk first.
  asio::awaitable<TarnelResult<void>> commit();
  // The committed file goes on to replace another, moved there by the
  // caller: it is synced before the commit's rename all the same. Called
  // before the first write, so the writes start their write-back.
  void replaces_a_file_later() { replaces_ = true; }
  // The commit puts the file at the target only where nothing is there, and
  // fails (EEXIST) otherwise: two writers of one name never lose one's file
  // to the other's rename. Called before the first write.
  void never_replaces_a_file() {
    never_replaces_ = true;
    replaces_ = false;
  }
  // The commit leaves the file beside the target, complete, and `place`
  // puts it there later (synced first where it replaces a file then): for a
  // caller with more to do first that may
  // fail, which a file already in place would then outlive. Called before
  // the first write.
  void places_later() { places_later_ = true; }
  // After the commit of a writer that places later, the file put at the
  // target as a commit puts it (a file written in place is there already);
  // a writer dropped before removes it.
  TarnelResult<void> place();
  // Removes the temporary file, while its name still gives the file made;
  // the target is untouched.
  void abort();

  // The file being written, which `commit` puts at the target.
  FileInode file() const;
  // Whether the commit's rename took the place of a file at the target (a
  // file written in place always did).
  bool replaced_a_file() const { return replaced_; }
  uint64_t bytes_written() const { return position_; }
  const std::string& temporary_path() const { return temp_path_; }

 private:
  struct Impl;
  LocalFileWrite(std::shared_ptr<Impl> impl, std::string target, std::string temp_path, bool replaces,
                 RuntimeHandle handle, std::size_t stage_size);
  // Written into a temporary beside `target`, which the commit renames onto
  // it, `there` what was at it; errors name `shown`.
  static TarnelResult<std::unique_ptr<LocalFileWrite>> beside(std::string target, const AtTarget& there,
                                                              const std::string& shown, RuntimeHandle handle,
                                                              std::size_t stage_size);
  // Written through `fd` (taken over), at `path`, where it stays.
  static TarnelResult<std::unique_ptr<LocalFileWrite>> in_place(int fd, const std::string& path, std::string shown,
                                                                RuntimeHandle handle, std::size_t stage_size);
  // The staged small buffers become one piece of the next write.
  void seal_stage();
  // Starts writing what was gathered; waits for the writes beyond the last few.
  asio::awaitable<TarnelResult<void>> write_out();
  asio::awaitable<TarnelResult<void>> finish_oldest_write();
  TarnelResult<void> check_usable() const;

  static constexpr std::size_t kSmallBuffer = 64u << 10;
  static constexpr std::size_t kPiecesPerWrite = 256;
  static constexpr std::size_t kWritesInFlight = 2;

  std::shared_ptr<Impl> impl_;  // the temporary file, shared with blocking writes in flight
  // What the rename onto the target would replace, looked at once: sets
  // `replaced_`; the regular file whose bits the new one takes (none for a
  // commit that never replaces one).
  TarnelResult<std::optional<ReplacedFile>> look_before_rename();
  // The rename onto the target, the file given the bits of what it replaces.
  TarnelResult<void> put_in_place();

  bool replaces_;               // something was at the target when the writer was made, or is to be replaced later
  bool never_replaces_ = false;  // the commit fails rather than replace a file at the target
  bool places_later_ = false;    // the commit leaves the file beside the target, for `place`
  bool committed_beside_ = false;  // committed, and not yet placed
  bool synced_ = false;            // by the commit
  std::string target_;           // where the commit puts the file
  std::string temp_path_;        // none when written in place
  TemporaryFileRegistration registration_;  // removed on an ending signal until committed
  RuntimeHandle handle_;
  std::size_t stage_size_;                  // bytes gathered before a write starts
  ByteBufferMut stage_;                     // small buffers, copied together
  std::vector<ByteBuffer> pieces_;          // gathered for the next write
  uint64_t pieces_bytes_ = 0;               // bytes in `pieces_` and `stage_`
  std::deque<Task<TarnelResult<void>>> writes_;  // under way, oldest first
  uint64_t position_ = 0;
  bool failed_ = false;
  bool finished_ = false;
  bool replaced_ = false;
};

}  // namespace tarnel
