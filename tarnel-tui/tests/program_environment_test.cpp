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
  EXPECT_EQ(env->executor.max_iterations, ExecutorSettings::kDefaultMaxIterations);
  EXPECT_FALSE(env->executor.experimental_patched_array);
  EXPECT_EQ(env->layout.max_depth, LayoutSettings::kDefaultMaxDepth);
  EXPECT_EQ(env->layout.max_tables, LayoutSettings::kDefaultMaxTables);
  EXPECT_FALSE(env->layout.inline_array_node);
}

struct CountCase {
  const char* value;
  const char* error;  // null: accepted with `parsed`
  uint64_t parsed;
};

// One parser serves every count: a bad value is an error naming the variable.
TEST(ProgramEnvironment, CountsAreUnsignedDecimals) {
  const CountCase cases[] = {
      {"+5", nullptr, 5},
      {"007", nullptr, 7},
      {"18446744073709551615", nullptr, UINT64_MAX},
      {"18446744073709551616", "is not a valid usize: number too large to fit in target type", 0},
      {"-1", "is not a valid usize: invalid digit found in string", 0},
      {" 5", "is not a valid usize: invalid digit found in string", 0},
      {"5 ", "is not a valid usize: invalid digit found in string", 0},
      {"1_000", "is not a valid usize: invalid digit found in string", 0},
      {"+", "is not a valid usize: invalid digit found in string", 0},
      {"", "is not a valid usize: cannot parse integer from empty string", 0},
      {"\xff", "is not a valid unicode string", 0},
  };
  for (const char* name : {"TARNEL_MAX_ITERATIONS", "TARNEL_MAX_LAYOUT_DEPTH", "TARNEL_MAX_LAYOUT_TABLES"}) {
    for (const CountCase& c : cases) {
      auto env = read({{name, c.value}});
      if (c.error == nullptr) {
        ASSERT_TRUE(env.ok()) << name << "=" << c.value;
        const std::string_view variable(name);
        const uint64_t got = variable == "TARNEL_MAX_ITERATIONS"   ? env->executor.max_iterations
                             : variable == "TARNEL_MAX_LAYOUT_DEPTH" ? env->layout.max_depth
                                                                     : env->layout.max_tables;
        EXPECT_EQ(got, c.parsed) << name << "=" << c.value;
      } else {
        ASSERT_FALSE(env.ok()) << name << "=" << c.value;
        EXPECT_EQ(env.error().to_string(), fmt::format("Other error: {} {}", name, c.error));
      }
    }
  }
}

TEST(ProgramEnvironment, WorkerThreadsArePositiveAndBounded) {
  EXPECT_EQ(read({{"TARNEL_WORKER_THREADS", "3"}})->worker_threads, 3u);
  for (const char* bad : {"0", "4097", "two", ""}) {
    auto env = read({{"TARNEL_WORKER_THREADS", bad}});
    ASSERT_FALSE(env.ok()) << bad;
    EXPECT_NE(env.error().to_string().find("TARNEL_WORKER_THREADS"), std::string::npos) << bad;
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
