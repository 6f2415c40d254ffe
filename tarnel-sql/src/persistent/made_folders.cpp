#include "persistent/made_folders.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarnel::sql {
namespace {

// Rounds of `make_missing`: each is undone only by another COPY removing a
// folder it made in the moment between two mkdir calls.
constexpr int kMakeRounds = 4;

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes the empty folder `base`/`below`, each folder on the way opened
// from the one above it without following a symbolic link.
void remove_below(const std::string& base, const char* below, size_t length) noexcept {
  char rest[PATH_MAX];
  if (length >= sizeof rest) return;
  std::memcpy(rest, below, length);
  rest[length] = '\0';
  int dir = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  char* name = rest;
  for (char* slash = std::strchr(name, '/'); slash != nullptr; slash = std::strchr(name, '/')) {
    *slash = '\0';
    const int next = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (next < 0) return;
    dir = next;
    name = slash + 1;
  }
  (void)::unlinkat(dir, name, AT_REMOVEDIR);
  ::close(dir);
}

}  // namespace

bool at_or_below(const std::string& base, const std::string& path) {
  return path.compare(0, base.size(), base) == 0 && (path.size() == base.size() || path[base.size()] == '/');
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool MadeFolders::make(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0) return false;
  std::string made = without_trailing_slashes(folder);
  std::lock_guard lock(mutex_);
  folders_.insert(std::move(made));
  return true;
}

bool MadeFolders::make_missing(const std::string& base, const std::string& folder) {
  for (int round = 0; round < kMakeRounds; ++round) {
    bool vanished = false;
    for (size_t end = base.size();;) {
      if (!make(folder.substr(0, end)) && errno != EEXIST) {
        if (errno != ENOENT) return false;
        vanished = true;
        break;
      }
      if (end >= folder.size()) break;
      end = folder.find('/', end + 1);
      if (end == std::string::npos) end = folder.size();
    }
    if (!vanished) return is_directory(folder);
  }
  return false;
}

void MadeFolders::remove_empty_under(const std::string& base) noexcept {
  std::lock_guard lock(mutex_);
  for (const std::string& folder : folders_) {
    if (folder == base) {
      (void)::rmdir(base.c_str());
    } else if (at_or_below(base, folder)) {
      remove_below(base, folder.c_str() + base.size() + 1, folder.size() - base.size() - 1);
    }
  }
}

}  // namespace tarnel::sql
