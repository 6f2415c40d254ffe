// A temporary file beside a target, made and then handed to the writer that
// takes it: an allocation that fails anywhere on the way leaves neither the
// file nor its descriptor behind.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_allocation.hpp"
#include "tarnel/io/claimed_file.hpp"
#include "tarnel/io/object_store.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/std_file.hpp"
#include "tarnel/testing/temp_dir.hpp"

namespace tarnel {
namespace {

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The names in `dir` that `before` did not hold.
std::set<std::string> names_added(const test::TempDir& dir, const std::vector<std::string>& before) {
  std::set<std::string> added;
  for (const std::string& name : dir.names()) {
    if (std::find(before.begin(), before.end(), name) == before.end()) added.insert(name);
  }
  return added;
}

TEST(TemporaryFileWithoutMemory, EachFailedAllocationLeavesNoFileNorDescriptor) {
  Runtime rt(RuntimeOptions{2});
  // Starts a writer of `target` and gives it back as something that, going,
  // leaves nothing (none written, none committed).
  using Start = std::function<std::shared_ptr<void>(const std::string& target)>;
  const auto held = [](auto result) -> std::shared_ptr<void> {
    if (!result.ok()) return nullptr;
    return std::shared_ptr<void>(std::move(result).value());
  };
  struct Case {
    std::string name;
    bool target_exists;
    Start start;
    uint64_t existing_bytes = 3;  // of the target there: a claim takes only an empty leftover
  };
  const std::vector<Case> cases = {
      {"a file written beside a new target", false,
       [&](const std::string& target) { return held(LocalFileWrite::create(target, rt.handle())); }},
      {"a file written beside one it replaces", true,
       [&](const std::string& target) { return held(LocalFileWrite::create(target, rt.handle())); }},
      {"a file written at a name", false,
       [&](const std::string& target) { return held(LocalFileWrite::create_at(target, rt.handle())); }},
      {"a claimed name", false, [&](const std::string& target) { return held(ClaimedFile::claim(target)); }},
      {"a claimed name a writer that is gone left", true,
       [&](const std::string& target) { return held(ClaimedFile::claim(target)); }, 0},
      {"a local upload", false,
       [&](const std::string& target) { return held(start_local_upload(target, rt.handle())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool spared = false;
    for (int allowed = 0; !spared; ++allowed) {
      ASSERT_LT(allowed, 256) << "a start that does not end allocating";
      SCOPED_TRACE(allowed);
      const test::TempDir dir;
      const std::string target = dir.file("target");
      if (c.target_exists) dir.write_pattern("target", c.existing_bytes);
      // A leftover at a claimed name is replaced: it may go, but nothing is added.
      const std::vector<std::string> before = dir.names();
      const std::size_t descriptors = open_descriptors();
      std::shared_ptr<void> started;
      try {
        const test::FailingAllocation failing(allowed);
        started = c.start(target);
        spared = test::allocations_left > 0;
      } catch (const std::bad_alloc&) {
      }
      started.reset();
      EXPECT_EQ(names_added(dir, before), std::set<std::string>{});
      EXPECT_EQ(open_descriptors(), descriptors);
    }
  }
}

}  // namespace
}  // namespace tarnel
