#include "tarnel/tui/program_environment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarnel::tui {
namespace {

using Variables = std::map<std::string, std::string>;

TarnelResult<ProgramEnvironment> read(const Variables& vars) {
  return read_program_environment([&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
}

TEST(ProgramEnvironment, DefaultsWhenNothingIsSet) {
  auto env = read({});
  ASSERT_TRUE(env.ok());
  EXPECT_FALSE(env->worker_threads.has_value());
  EXPECT_FALSE(env->executor.experimental_patched_array);
  EXPECT_FALSE(env->layout.inline_array_node);
  EXPECT_EQ(env->database.temporary_folder, "");
}

// The system's temporary folder is TMPDIR as it stands; the database makes
// an empty one /tmp, a relative one the working folder's.
TEST(ProgramEnvironment, TheTemporaryFolderIsTmpdir) {
  for (const char* folder : {"/var/spill", "relative/~x", ""}) {
    auto env = read({{"TMPDIR", folder}});
    ASSERT_TRUE(env.ok());
    EXPECT_EQ(env->database.temporary_folder, folder);
  }
}

// The limits of execution and of layout verification are the libraries' to
// read when first needed: start-up takes no notice of them.
TEST(ProgramEnvironment, LeavesTheLibrariesLimitsAlone) {
  for (const char* name : {"TARNEL_MAX_ITERATIONS", "TARNEL_MAX_LAYOUT_DEPTH", "TARNEL_MAX_LAYOUT_TABLES"}) {
    auto env = read({{name, "not a number"}});
    EXPECT_TRUE(env.ok()) << name;
  }
}

struct CountCase {
  const char* value;
  const char* error;  // null: accepted with `parsed`
  uint64_t parsed;
};

// A count is an unsigned decimal: a bad value is an error naming the variable.
TEST(ProgramEnvironment, WorkerThreadsAreAnUnsignedDecimal) {
  const CountCase cases[] = {
      {"+5", nullptr, 5},
      {"007", nullptr, 7},
      {"18446744073709551616", "is not a valid usize: number too large to fit in target type", 0},
      {"-1", "is not a valid usize: invalid digit found in string", 0},
      {" 5", "is not a valid usize: invalid digit found in string", 0},
      {"5 ", "is not a valid usize: invalid digit found in string", 0},
      {"1_000", "is not a valid usize: invalid digit found in string", 0},
      {"+", "is not a valid usize: invalid digit found in string", 0},
      {"", "is not a valid usize: cannot parse integer from empty string", 0},
      {"\xff", "is not a valid unicode string", 0},
  };
  for (const CountCase& c : cases) {
    auto env = read({{"TARNEL_WORKER_THREADS", c.value}});
    if (c.error == nullptr) {
      ASSERT_TRUE(env.ok()) << c.value;
      EXPECT_EQ(env->worker_threads, c.parsed) << c.value;
    } else {
      ASSERT_FALSE(env.ok()) << c.value;
      EXPECT_EQ(env.error().to_string(), fmt::format("Other error: TARNEL_WORKER_THREADS {}", c.error));
    }
  }
}

TEST(ProgramEnvironment, WorkerThreadsArePositiveAndBounded) {
  EXPECT_EQ(read({{"TARNEL_WORKER_THREADS", "3"}})->worker_threads, 3u);
  for (const char* bad : {"0", "4097", "18446744073709551615"}) {
    auto env = read({{"TARNEL_WORKER_THREADS", bad}});
    ASSERT_FALSE(env.ok()) << bad;
    EXPECT_EQ(env.error().to_string(),
              fmt::format("Other error: TARNEL_WORKER_THREADS must be between 1 and 4096, got {}", bad));
  }
}

// Switches are on for exactly "1"; any other value leaves them off.
TEST(ProgramEnvironment, SwitchesTakeOnlyOne) {
  const std::pair<const char*, bool> cases[] = {{"1", true},  {"", false},  {"true", false}, {" 1", false},
                                                {"1 ", false}, {"01", false}, {"\xff", false}};
  for (const auto& [value, expected] : cases) {
    auto env = read({{"TARNEL_EXPERIMENTAL_PATCHED_ARRAY", value}, {"FLAT_LAYOUT_INLINE_ARRAY_NODE", value}});
    ASSERT_TRUE(env.ok());
    EXPECT_EQ(env->executor.experimental_patched_array, expected) << value;
    EXPECT_EQ(env->layout.inline_array_node, expected) << value;
  }
}

}  // namespace
}  // namespace tarnel::tui
