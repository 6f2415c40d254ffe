#include "tarnel/io/temporary_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>

#include <fmt/format.h>

#include "tarnel/io/pause_points.hpp"
#include "../std_file/out_of_descriptors.hpp"
#include "folder_of_files.hpp"

namespace tarnel {
namespace {

// A registered name and, once it is known, the file it gave when it was
// made. The signal handler reads it lock-free: `file` is written before
// `known` is set.
struct Registered {
  Registered(const char* path, TemporaryKind kind) : name(path), kind(kind) {}
  const char* name;
  const TemporaryKind kind;
  std::atomic<bool> known{false};
  FileInode file;
};

// One allocation with the name after the entry, from malloc as the name's
// copy was: an allocator a test or the program puts in place of `new` is
// not asked.
Registered* new_registered(const std::string& path, TemporaryKind kind) {
  void* memory = std::malloc(sizeof(Registered) + path.size() + 1);
  if (memory == nullptr) return nullptr;
  char* name = static_cast<char*>(memory) + sizeof(Registered);
  std::memcpy(name, path.c_str(), path.size() + 1);
  return new (memory) Registered(name, kind);
}

void free_registered(Registered* entry) {
  if (entry == nullptr) return;
  entry->~Registered();
  std::free(entry);
}

// Enough for a partitioned write's files, all open at once; a name that
// finds no free slot is written all the same, only not removed by a signal.
constexpr int kSlots = 1 << 16;
std::array<std::atomic<Registered*>, kSlots> g_slots{};
std::atomic<uint32_t> g_next_slot{0};
// Set by the signal handler before it reads the list: from then on a name
// taken off the list may still be read by it, so it is never freed.
std::atomic<bool> g_removing{false};
// Registrations whose file may not exist yet, in all and on this thread: the
// sweep waits for the others' files to be made, so that none is made after it.
std::atomic<int> g_making{0};
thread_local constinit int t_making = 0;
// The signals this thread took before its first registration still making.
thread_local sigset_t t_mask_before_making;

// While a registration's file is being made, this thread takes no signal
// that ends the program: its handler, on this thread, could not wait for the
// file's identity and would remove the name whatever file it gives by then
// (another's, renamed over it). Another thread takes the signal and waits.
// Faults the thread itself raises are never held back.
void hold_back_signals() {
  sigset_t held;
  ::sigfillset(&held);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) ::sigdelset(&held, fault);
  ::pthread_sigmask(SIG_BLOCK, &held, &t_mask_before_making);
}
// The longest the sweep waits for them (an open that hangs).
constexpr int kMakingWaitMs = 2000;

// Files are being removed because the program ends: one made now could be
// missed, so none is; the thread waits for the end.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

// The longest name the folder takes; 255 where the system does not say.
size_t name_max(const std::filesystem::path& dir) {
  const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : size_t{255};
}

// At most `bytes` of `name`, not ending inside a UTF-8 sequence.
std::string utf8_prefix(const std::string& name, size_t bytes) {
  if (name.size() <= bytes) return name;
  while (bytes > 0 && (static_cast<unsigned char>(name[bytes]) & 0xC0) == 0x80) --bytes;
  return name.substr(0, bytes);
}

int take_slot(Registered* entry) {
  for (int tries = 0; tries < kSlots; ++tries) {
    const int slot = static_cast<int>(g_next_slot.fetch_add(1) % kSlots);
    Registered* expected = nullptr;
    if (g_slots[slot].compare_exchange_strong(expected, entry)) return slot;
  }
  return -1;
}

}  // namespace

TemporaryFileRegistration::TemporaryFileRegistration(const std::string& path, TemporaryKind kind) : making_(true) {
  // Counted before the flag is read, as the sweep sets the flag before it
  // counts (all sequentially consistent): it either waits for this file or
  // this file is never made.
  if (t_making == 0) hold_back_signals();
  g_making.fetch_add(1);
  ++t_making;
  if (g_removing.load()) {
    made();  // never made: the sweep need not wait for it
    wait_for_the_end();
  }
  Registered* entry = new_registered(path, kind);
  if (entry == nullptr) return;
  slot_ = take_slot(entry);
  if (slot_ < 0) free_registered(entry);
}

TemporaryFileRegistration::~TemporaryFileRegistration() {
  made();
  release();
}

TemporaryFileRegistration::TemporaryFileRegistration(TemporaryFileRegistration&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {
  other.made();
}

TemporaryFileRegistration& TemporaryFileRegistration::operator=(TemporaryFileRegistration&& other) noexcept {
  if (this != &other) {
    made();
    release();
    other.made();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void TemporaryFileRegistration::made() {
  if (!std::exchange(making_, false)) return;
  g_making.fetch_sub(1);
  if (--t_making == 0) ::pthread_sigmask(SIG_SETMASK, &t_mask_before_making, nullptr);
}

void TemporaryFileRegistration::made(const FileInode& file) {
  // Known before the sweep stops waiting for this file.
  if (slot_ >= 0) {
    Registered* entry = g_slots[slot_].load();
    entry->file = file;
    entry->known.store(true);
  }
  made();
}

void TemporaryFileRegistration::not_made() {
  release();
  made();
}

void TemporaryFileRegistration::release() {
  if (slot_ < 0) return;
  Registered* entry = g_slots[slot_].exchange(nullptr);
  slot_ = -1;
  // Ordered with the handler's store and loads (all sequentially
  // consistent): if it could have read this entry, it had already said so.
  if (!g_removing.load()) free_registered(entry);
}

std::string temporary_name_beside(const std::string& target) {
  static std::atomic<uint64_t> next{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path path(target);
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string unique =
      fmt::format(".tmp-{}-{}-{:08x}", ::getpid(), next.fetch_add(1), static_cast<uint32_t>(random()));
  // The target's name is cut short where the whole would not fit the
  // folder's limit: the temporary stays beside it, so the rename that
  // commits it stays atomic, and its suffix keeps it unique.
  const size_t limit = name_max(dir);
  const size_t room = limit > 1 + unique.size() ? limit - 1 - unique.size() : 0;
  return (dir / ("." + utf8_prefix(path.filename().string(), room) + unique)).string();
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      path(std::move(other.path)),
      made(other.made),
      registration(std::move(other.registration)),
      owned(std::exchange(other.owned, false)) {}

TemporaryFile::~TemporaryFile() {
  if (!owned) return;
  remove_if_same_file(path, FileInode::of(made));
  if (fd >= 0) ::close(fd);
}

TarnelResult<TemporaryFile> create_temporary_beside(const std::string& target) {
  for (int attempt = 0, waits = 0;;) {
    std::string path = temporary_name_beside(target);
    int fd = -1;
    int error = 0;
    {
      TemporaryFileRegistration registration(path);
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      error = errno;
      struct stat made {};
      if (fd >= 0 && ::fstat(fd, &made) != 0) {
        error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return TarnelError::from_io(error, path);
      }
      if (fd >= 0) {
        registration.made(FileInode::of(made));
        pause_at(PausePoint::TemporaryMade, path.c_str());
        return TemporaryFile{fd, std::move(path), made, std::move(registration)};
      }
      registration.made();
    }
    // Out of descriptors: waited for outside the registration, which an
    // ending signal's clean-up would wait for.
    if (io_detail::waited_for_descriptor(error, waits)) continue;
    // Another process's leftover under the same name: pick another.
    if (error != EEXIST || ++attempt > 16) return TarnelError::from_io(error, target);
  }
}

void remove_registered_temporary_files() noexcept {
  g_removing.store(true);
  // The files other threads are making are swept once made. A thread holds
  // back the ending signals while it makes one, so only a stop or a fault of
  // its own finds this thread making: its own are not waited for.
  const timespec pause{0, 1'000'000};
  for (int waited = 0; g_making.load() > t_making && waited < kMakingWaitMs; ++waited) ::nanosleep(&pause, nullptr);
  for (auto& slot : g_slots) {
    const Registered* entry = slot.load();
    if (entry == nullptr) continue;
    // A name whose file is not known (made through another file system, or
    // still being made when the wait ended) goes by its name.
    if (entry->kind == TemporaryKind::Folder) {
      io_detail::remove_folder_if_same(entry->name, entry->known.load() ? &entry->file : nullptr);
    } else if (entry->known.load()) {
      remove_if_same_file(entry->name, entry->file);
    } else {
      ::unlink(entry->name);
    }
  }
}

}  // namespace tarnel
