/*
 * Remembers the folders its own mkdir calls made, so that cleanup takes back those alone.
 * make_missing goes down a path through make, which records each success, and remove_empty_under
 * later walks that record. The mutex guards the record, not the mkdir calls: of threads racing for
 * one folder, the one whose mkdir succeeds records it.
 */
#include "persistent/made_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "persistent/unlink_below.hpp"

namespace tarnel::sql {
namespace {

// Rounds of `make_missing`: each is undone only by another COPY removing a
// folder it made in the moment between two mkdir calls.
constexpr int kMakeRounds = 4;

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool at_or_below(const std::string& base, const std::string& path) {
  // With base 't/a', 't/a/b' passes but 't/ab' does not, as 'b' follows the prefix.
  return path.compare(0, base.size(), base) == 0 && (path.size() == base.size() || path[base.size()] == '/');
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool MadeFolders::make(const std::string& folder) {
  // Returns at once, so that make_missing still finds mkdir's errno.
  if (::mkdir(folder.c_str(), 0755) != 0) return false;
  std::string made = without_trailing_slashes(folder);
  std::lock_guard lock(mutex_);
  folders_.insert(std::move(made));
  return true;
}

bool MadeFolders::made(const std::string& folder) {
  const std::string recorded = without_trailing_slashes(folder);
  std::lock_guard lock(mutex_);
  return folders_.contains(recorded);
}

bool MadeFolders::make_missing(const std::string& base, const std::string& folder) {
  for (int round = 0; round < kMakeRounds; ++round) {
    bool vanished = false;
    for (size_t end = base.size();;) {
      if (!make(folder.substr(0, end)) && errno != EEXIST) {
        // ENOENT means a folder above is gone, so the next round starts again from `base`.
        if (errno != ENOENT) return false;
        vanished = true;
        break;
      }
      if (end >= folder.size()) break;
      end = folder.find('/', end + 1);
      if (end == std::string::npos) end = folder.size();
    }
    // EEXIST is also what mkdir gives for a plain file, hence this check.
    if (!vanished) return is_directory(folder);
  }
  return false;
}

void MadeFolders::remove_empty_under(const std::string& base) noexcept {
  std::lock_guard lock(mutex_);
  for (const std::string& folder : folders_) {
    // `base` itself has no rest to cut: substr would throw out of a noexcept function.
    if (folder == base) {
      (void)::rmdir(base.c_str());
    } else if (at_or_below(base, folder)) {
      (void)unlink_below(base, std::string_view(folder).substr(base.size() + 1), AT_REMOVEDIR);
    }
  }
}

}  // namespace tarnel::sql
