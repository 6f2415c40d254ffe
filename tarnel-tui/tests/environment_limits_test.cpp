// The environment through `tn`: the limits the libraries read, neither at
// start-up (a layout limit that is not an unsigned decimal is the default;
// an iteration limit that is not stops the program at its first execution),
// and the program's own variables, read only for a command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tarnel/testing/case_names.hpp"

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

class EnvironmentLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("environment_limits", "data", "SELECT i AS id, i % 7 AS k FROM range(3000) t(i)");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // `tn args` with `name` set to `value` for that run only.
  static TnRun run_with(const char* name, const char* value, const std::vector<std::string>& args) {
    EXPECT_EQ(setenv(name, value, 1), 0);
    TnRun run = run_tn(args, dir_);
    EXPECT_EQ(unsetenv(name), 0);
    return run;
  }

  static inline std::string dir_;
};

const std::vector<std::string> kTreeLayout = {"tree", "layout", "data.tarnel"};

struct LayoutLimitCase {
  const char* name;
  const char* value;
  const char* error;  // what standard error tells when the file fails to open; null: it opens
};

TEST_F(EnvironmentLimits, LayoutLimitsThatAreNoNumberAreTheDefaults) {
  const TnRun plain = run_tn(kTreeLayout, dir_);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const LayoutLimitCase cases[] = {
      {"TARNEL_MAX_LAYOUT_DEPTH", "+1", "Nested table depth limit reached."},
      {"TARNEL_MAX_LAYOUT_DEPTH", "+64", nullptr},
      {"TARNEL_MAX_LAYOUT_DEPTH", "1 ", nullptr},
      {"TARNEL_MAX_LAYOUT_DEPTH", "-1", nullptr},
      {"TARNEL_MAX_LAYOUT_DEPTH", "", nullptr},
      {"TARNEL_MAX_LAYOUT_DEPTH", "\xff", nullptr},
      {"TARNEL_MAX_LAYOUT_TABLES", "0", "Too many tables."},
      {"TARNEL_MAX_LAYOUT_TABLES", "99999999999999999999", nullptr},
      {"TARNEL_MAX_LAYOUT_TABLES", "+", nullptr},
  };
  for (const LayoutLimitCase& c : cases) {
    const TnRun run = run_with(c.name, c.value, kTreeLayout);
    if (c.error == nullptr) {
      EXPECT_EQ(run.status, 0) << c.name << "=" << c.value << ": " << run.err;
      EXPECT_EQ(run.out, plain.out) << c.name << "=" << c.value;
    } else {
      EXPECT_EQ(run.status, 1) << c.name << "=" << c.value;
      EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << c.name << "=" << c.value << ": " << run.err;
      EXPECT_NE(run.err.find(c.error), std::string::npos) << c.name << "=" << c.value << ": " << run.err;
    }
  }
}

struct IterationCase {
  const char* value;
  int status;
  const char* err;  // null: the query's answer on standard output
};

TEST_F(EnvironmentLimits, TheIterationLimitIsReadAtTheFirstExecution) {
  const std::vector<std::string> query = {"query", "data.tarnel", "-s", "SELECT sum(id) AS s FROM data"};
  const TnRun plain = run_tn(query, dir_);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const IterationCase cases[] = {
      {"+4194304", 0, nullptr},
      {"0004194304", 0, nullptr},
      {"abc", 101, "Other error: TARNEL_MAX_ITERATIONS is not a valid usize: invalid digit found in string\n"},
      {"5 ", 101, "Other error: TARNEL_MAX_ITERATIONS is not a valid usize: invalid digit found in string\n"},
      {"", 101, "Other error: TARNEL_MAX_ITERATIONS is not a valid usize: cannot parse integer from empty string\n"},
      {"18446744073709551616", 101,
       "Other error: TARNEL_MAX_ITERATIONS is not a valid usize: number too large to fit in target type\n"},
      {"\xff", 101, "Other error: TARNEL_MAX_ITERATIONS is not a valid unicode string\n"},
  };
  for (const IterationCase& c : cases) {
    const TnRun run = run_with("TARNEL_MAX_ITERATIONS", c.value, query);
    EXPECT_EQ(run.status, c.status) << c.value << ": " << run.err;
    if (c.err == nullptr) {
      EXPECT_EQ(run.out, plain.out) << c.value;
    } else {
      EXPECT_EQ(run.err, c.err) << c.value;
    }
  }
  // Nothing is executed to show a file's trailer: a bad limit goes unnoticed.
  const TnRun inspect = run_with("TARNEL_MAX_ITERATIONS", "abc", {"inspect", "data.tarnel", "eof"});
  EXPECT_EQ(inspect.status, 0) << inspect.err;
  // A limit of 0 lets no execution finish: the command fails with it.
  const TnRun none = run_with("TARNEL_MAX_ITERATIONS", "0", query);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("Exceeded maximum execution iterations (0) while executing array"), std::string::npos)
      << none.err;
}

struct Variable {
  const char* name;
  const char* value;
  int status;       // of the query
  const char* err;  // what the query writes to standard error
};

constexpr Variable kVariables[] = {
    {"TARNEL_WORKER_THREADS", "abc", 1,
     "Error: Other error: TARNEL_WORKER_THREADS is not a valid usize: invalid digit found in string\n"},
    {"TARNEL_WORKER_THREADS", "0", 1, "Error: Other error: TARNEL_WORKER_THREADS must be between 1 and 4096, got 0\n"},
    {"TARNEL_WORKER_THREADS", "\xff", 1, "Error: Other error: TARNEL_WORKER_THREADS is not a valid unicode string\n"},
    {"TARNEL_MAX_ITERATIONS", "abc", 101,
     "Other error: TARNEL_MAX_ITERATIONS is not a valid usize: invalid digit found in string\n"},
    {"TARNEL_MAX_LAYOUT_DEPTH", "abc", 0, ""},
    {"SPDLOG_LEVEL", "loud", 0, ""},
    {"TARNEL_CPU_DISABLE", "nothing", 0, ""},
    {"FLAT_LAYOUT_INLINE_ARRAY_NODE", "yes", 0, ""},
};

// GoogleTest shows a variable as its setting.
void PrintTo(const Variable& v, std::ostream* out) {
  *out << v.name << "=" << ::testing::PrintToString(std::string(v.value));
}

// Each variable a test of its own: six runs of `tn` each.
class EnvironmentLimitsOf : public EnvironmentLimits, public ::testing::WithParamInterface<Variable> {};

// Help, version and a command-line error answer before the environment is
// read: whatever it holds, they end as they always do. A command reads it,
// and a bad value fails the command as the variable's own rule says.
TEST_P(EnvironmentLimitsOf, HelpVersionAndCommandLineErrorsComeBeforeTheEnvironment) {
  const Variable& v = GetParam();
  const std::vector<std::string> query = {"query", "data.tarnel", "-s", "SELECT sum(id) AS s FROM data"};
  const struct {
    std::vector<std::string> args;
    int status;
    bool out;  // whether it writes standard output (help and version)
  } command_line[] = {
      {{"--help"}, 0, true},
      {{"--version"}, 0, true},
      {{"query", "--help"}, 0, true},
      {{"query", "--bogus", "data.tarnel"}, 2, false},
      {{"query", "missing.tarnel", "-s", "SELECT 1"}, 2, false},
  };
  for (const auto& c : command_line) {
    const TnRun run = run_with(v.name, v.value, c.args);
    EXPECT_EQ(run.status, c.status) << c.args.front() << ": " << run.err;
    EXPECT_EQ(!run.out.empty(), c.out) << c.args.front();
    EXPECT_FALSE(run.err.starts_with("Error: ")) << c.args.front() << ": " << run.err;
  }
  const TnRun run = run_with(v.name, v.value, query);
  EXPECT_EQ(run.status, v.status) << run.err;
  EXPECT_EQ(run.err, v.err);
}

INSTANTIATE_TEST_SUITE_P(Variables, EnvironmentLimitsOf, ::testing::ValuesIn(kVariables),
                         [](const ::testing::TestParamInfo<Variable>& info) {
                           return test::test_name_of(std::string(info.param.name) + "_" + info.param.value);
                         });

}  // namespace
}  // namespace tarnel::tui::testing
