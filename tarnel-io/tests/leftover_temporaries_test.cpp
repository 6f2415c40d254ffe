// What a later writer removes of the temporaries beside its target: only
// those of its own name (or of as much of it as fitted) whose process is
// gone and which no process holds a lock on, nor open.
#include "tarnel/io/leftover_temporaries.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarnel/io/temporary_files.hpp"
#include "tarnel/testing/leases.hpp"
#include "tarnel/testing/temp_dir.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been waited for.
pid_t gone_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(LeftoverTemporaries, OnlyAGoneWritersTemporariesOfTheNameGo) {
  const pid_t gone = gone_process();
  const std::string long_name(240, 'n');
  struct Case {
    const char* name;
    std::string left;  // the temporary's name
    bool locked;       // a lock held on it, as a claim's writer holds one
    bool held;         // open, without a lock, as a reader holds it
    bool removed;      // by a writer of `target` (or of the long name)
    bool removed_in_folder;  // by a writer of any name in the folder
  };
  const std::string of_gone = ".target.tmp-" + std::to_string(gone) + "-3-0123abcd";
  // As temporary_name_beside cuts a long name: as much of it as fits 255 bytes.
  const std::string suffix = ".tmp-" + std::to_string(gone) + "-3-0123abcd";
  const std::string cut = "." + long_name.substr(0, 255 - 1 - suffix.size()) + suffix;
  const std::vector<Case> cases = {
      {"a gone writer's", of_gone, false, false, true, true},
      {"a live writer's", ".target.tmp-" + std::to_string(::getpid()) + "-3-0123abcd", false, false, false, false},
      {"a gone writer's that a process holds a lock on", of_gone, true, false, false, false},
      {"a gone writer's that a reader holds open", of_gone, false, true, false, false},
      {"a gone writer's of another name", ".targets.tmp-" + std::to_string(gone) + "-3-0123abcd", false, false,
       false, true},
      {"not a temporary's name", ".target.tmp-" + std::to_string(gone) + "-3-notahex", false, false, false, false},
      {"a gone writer's of a long name, cut short", cut, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const std::string left = dir.file(c.left);
    std::ofstream(left) << "left";
    int holder = -1;
    if (c.locked) {
      holder = ::open(left.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
    }
    if (c.held) holder = ::open(left.c_str(), O_RDONLY | O_CLOEXEC);
    // Where no lease is granted, nothing says that no one reads it: it stays.
    const bool leases = test::leases_granted_in(dir.path().string());
    remove_leftovers_beside(dir.file(c.left == cut ? long_name : "target"));
    EXPECT_EQ(fs::exists(left), !(c.removed && leases));
    remove_leftovers_in(dir.path().string());
    EXPECT_EQ(fs::exists(left), !(c.removed_in_folder && leases));
    if (holder >= 0) ::close(holder);
  }
}

}  // namespace
}  // namespace tarnel
