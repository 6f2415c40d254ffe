#include "tarnel/io/leftover_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "folder_of_files.hpp"
#include "tarnel/io/file_inode.hpp"
#include "tarnel/io/regular_file.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kMark = ".tmp-";
constexpr size_t kHexDigits = 8;

struct TemporaryName {
  std::string_view target;  // the target's name, or the part of it that fitted
  pid_t maker = 0;
};

bool all_of(std::string_view text, bool (*digit)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!digit(c)) return false;
  }
  return true;
}

// `name` as temporary_name_beside makes it: ".{target}.tmp-{pid}-{n}-{8 hex digits}".
std::optional<TemporaryName> parse(std::string_view name) {
  const size_t mark = name.rfind(kMark);
  if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) return std::nullopt;
  const std::string_view unique = name.substr(mark + kMark.size());
  const size_t first = unique.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = unique.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view pid = unique.substr(0, first);
  const std::string_view counter = unique.substr(first + 1, second - first - 1);
  const std::string_view random = unique.substr(second + 1);
  const auto decimal = [](char c) { return c >= '0' && c <= '9'; };
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (!all_of(pid, decimal) || !all_of(counter, decimal) || random.size() != kHexDigits || !all_of(random, hex)) {
    return std::nullopt;
  }
  TemporaryName parsed{name.substr(1, mark - 1)};
  if (std::from_chars(pid.data(), pid.data() + pid.size(), parsed.maker).ec != std::errc() || parsed.maker <= 0) {
    return std::nullopt;
  }
  return parsed;
}

// A process that has ended but was not yet waited for (a zombie) holds
// nothing any more: it is gone.
bool process_exists(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char stat[512];
  const ssize_t length = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (length <= 0) return true;
  // "pid (name) state …": the name may hold anything, the state follows its last ')'.
  const std::string_view text(stat, static_cast<size_t>(length));
  const size_t name_end = text.rfind(')');
  if (name_end == std::string_view::npos || name_end + 2 >= text.size()) return true;
  const char state = text[name_end + 2];
  return state != 'Z' && state != 'X';
}

// The names in `folder` (without "." and ".."); none when it cannot be read.
// Closed however `each` ends (a failed allocation).
template <typename Each>
void each_name(const std::string& folder, Each each) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") each(name);
  }
}

// The files kept, of every reader in the process. A clean-up may run while
// the program ends: never destroyed.
struct Kept {
  std::mutex mutex;
  std::vector<const KeptFromCleanUp*> all;
};

Kept& kept() {
  static auto* all = new Kept();
  return *all;
}

bool kept_from_clean_up(const std::string& path) {
  std::lock_guard lock(kept().mutex);
  return std::any_of(kept().all.begin(), kept().all.end(),
                     [&](const KeptFromCleanUp* files) { return files->keeps(path); });
}

std::string joined(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Calls `each` with the path of each temporary beside the targets, all in
// one folder, that was made for one of them, in one listing of the folder.
template <typename Each>
void each_temporary_beside(const std::vector<std::string>& targets, Each each) {
  if (targets.empty()) return;
  const std::string folder = std::filesystem::path(targets.front()).parent_path().string();
  std::vector<std::string> names;
  names.reserve(targets.size());
  for (const std::string& target : targets) names.push_back(std::filesystem::path(target).filename().string());
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : size_t{255};
  each_name(folder, [&](std::string_view name) {
    const std::optional<TemporaryName> parsed = parse(name);
    if (!parsed) return;
    // The whole name, or, where that left no room, as much of it as fitted
    // (cut a few bytes shorter where a UTF-8 sequence would have been split).
    const bool of_target = std::any_of(names.begin(), names.end(), [&](const std::string& own) {
      return parsed->target == own || (own.starts_with(parsed->target) && name.size() + 3 >= name_max);
    });
    if (of_target) each(joined(folder, name));
  });
}

// A temporary folder's maker holds a shared lock on it while it lives
// (temporary_folder.hpp): the folder goes, with its files, once the maker
// is gone and no process holds one.
void remove_folder_if_left_over(const std::string& path) {
  const std::optional<TemporaryName> name = parse(std::filesystem::path(path).filename().native());
  if (!name || process_exists(name->maker)) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  struct stat named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
      FileInode::of(named) == FileInode::of(opened)) {
    (void)io_detail::remove_folder_with_files(path.c_str(), fd);
  }
  ::close(fd);
}

// File systems on which a lease cannot see every open of a file: one that
// stacks over others (an open through the folder beneath, overlayfs' upper
// or lower folder, counts on the file there and not on the one above), a
// FUSE server's (which may serve the file elsewhere too) and the network's
// and clusters' (other machines' opens).
constexpr uint32_t kLeaseBlind[] = {
    0x794c7630,  // overlayfs
    0x61756673,  // aufs
    0x0000f15f,  // ecryptfs
    0x65735546,  // FUSE (sshfs, virtiofs among others)
    0x00006969,  // NFS
    0x0000517b,  // SMB
    0xff534d42,  // CIFS
    0xfe534d42,  // SMB2
    0x01021997,  // 9p
    0x00c36400,  // Ceph
    0x5346414f,  // AFS
    0x6b414653,  // kAFS
    0x73757245,  // Coda
    0x0bd00bd0,  // Lustre
    0x47504653,  // GPFS
    0x01161970,  // GFS2
    0x7461636f,  // OCFS2
};

// Whether a lease on the open file `fd` sees every other open of it.
bool lease_sees_every_open(int fd) {
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0) return false;
  const auto type = static_cast<uint32_t>(system.f_type);
  return std::find(std::begin(kLeaseBlind), std::end(kLeaseBlind), type) == std::end(kLeaseBlind);
}

}  // namespace

bool remove_if_left_over(const std::string& path) {
  const std::optional<TemporaryName> name = parse(std::filesystem::path(path).filename().native());
  if (!name || process_exists(name->maker) || kept_from_clean_up(path)) return false;
  // Opened without waiting for another's lease, which keeps the file, and
  // only where it is a regular file: whatever else has such a name (a FIFO,
  // a socket, a device, a folder) is no writer's, and is left as it is.
  struct stat opened {};
  const int fd = open_regular_file(path, O_RDONLY | O_NONBLOCK, opened);
  if (fd < 0) return false;
  // A read lock conflicts with a writer's lock, and needs no right to write.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  const bool unheld = lease_sees_every_open(fd) && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  // A reader of any process (this one's too) may hold it open, by any name:
  // the kernel grants a write lease only on a file that no other descriptor
  // holds. Where it grants none (a file system without leases, a file of
  // another owner) or cannot see every open, nothing says that no one reads
  // it: it stays. An open of it while the lease is held (another process's
  // clean-up of the folder, a reader) tells the holder by a signal, SIGIO
  // unless set, which ends the process: SIGURG instead, which is ignored
  // unless handled (nothing here handles it).
  const bool unread = unheld && ::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  struct stat named {};
  const bool removed = unread && ::lstat(path.c_str(), &named) == 0 &&
                       FileInode::of(named) == FileInode::of(opened) && ::unlink(path.c_str()) == 0;
  // An open of it by its name meanwhile waits for the lease to go.
  if (unread) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return removed;
}

void remove_leftovers_beside(const std::string& target) { remove_leftovers_beside(std::vector<std::string>{target}); }

void remove_leftovers_beside(const std::vector<std::string>& targets) {
  each_temporary_beside(targets, [](const std::string& path) { remove_if_left_over(path); });
}

void remove_left_over_folders_beside(const std::string& target) {
  each_temporary_beside({target}, remove_folder_if_left_over);
}

void remove_leftovers_in(const std::string& folder) {
  each_name(folder, [&](std::string_view name) {
    if (parse(name)) remove_if_left_over(joined(folder, name));
  });
}

KeptFromCleanUp::KeptFromCleanUp(std::function<bool(const std::string& path)> reads) : reads_(std::move(reads)) {
  std::lock_guard lock(kept().mutex);
  kept().all.push_back(this);
}

KeptFromCleanUp::~KeptFromCleanUp() {
  std::lock_guard lock(kept().mutex);
  std::erase(kept().all, this);
}

KeptFromCleanUp keep_from_clean_up(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return KeptFromCleanUp([](const std::string&) { return false; });
  return KeptFromCleanUp([kept = FileInode::of(file)](const std::string& removed) {
    struct stat there {};
    return ::lstat(removed.c_str(), &there) == 0 && FileInode::of(there) == kept;
  });
}

}  // namespace tarnel
