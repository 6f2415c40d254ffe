// A stop is how the program ends once memory has run out: its report needs
// none, and one that fails on its way out ends with a fixed text instead of
// entering itself again until the stack runs out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "tarnel/error/error.hpp"
#include "tarnel/error/stop_report.hpp"
#include "tarnel/testing/refused_allocations.hpp"

namespace tarnel {
namespace {

// As the program does: whatever nothing caught ends as a stop.
[[noreturn]] void stop_on_terminate() { tarnel_stop("uncaught exception"); }

// Each 'x' as three bytes: a report's text grows past the room reserved for
// it, and units meet the end of that room unaligned.
std::size_t tripled(std::string_view report, std::size_t& pos, std::span<char> out) noexcept {
  std::size_t written = 0;
  for (; pos < report.size() && out.size() - written >= 3; ++pos) {
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(written), 3, report[pos] == 'x' ? 'X' : report[pos]);
    written += 3;
  }
  return written;
}

void throw_out_of_memory() { throw std::bad_alloc(); }
void stop_again() { tarnel_stop("from the hook"); }

class StopWithoutMemory : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StopWithoutMemory, LongFilteredReportIsWrittenWhole) {
  // Too long for a death test's pattern: the child's standard error goes to a file.
  const std::string path = ::testing::TempDir() + "long_stop_report.txt";
  std::remove(path.c_str());
  const std::string report(20000, 'x');
  EXPECT_EXIT(
      {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        std::set_terminate(stop_on_terminate);
        set_stop_report_writer(tripled);
        testing::refuse_allocations = true;
        tarnel_stop(report);
      },
      ::testing::ExitedWithCode(101), "");
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, std::string(60000, 'X') + "\n");
  std::remove(path.c_str());
}

TEST_F(StopWithoutMemory, AssertionsAndPanicsReportWithoutMemory) {
  struct Case {
    const char* name;
    void (*stop)();
    const char* report;
  };
  const Case cases[] = {
      {"assertion", [] { TN_ASSERT(false, "index < len"); }, "^assertion failed: index < len\n$"},
      {"assert_eq", [] { assert_eq(3, 4, "lengths"); }, "^assertion `left == right` failed: lengths\n  left: 3\n right: 4\n$"},
      // The error's text needs memory: the message the stop was given stands.
      {"expect", [] { (void)tarnel_expect(std::optional<int>(), "no value"); }, "^no value\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          std::set_terminate(stop_on_terminate);
          testing::refuse_allocations = true;
          c.stop();
        },
        ::testing::ExitedWithCode(101), c.report);
  }
}

TEST_F(StopWithoutMemory, StopEnteredAgainOnItsWayOutEndsWithTheFixedText) {
  struct Case {
    const char* name;
    StopHook hook;
  };
  // An allocation that fails in the stop's hook ends in the terminate
  // handler, which stops again; so does a stop inside the hook.
  const Case cases[] = {{"allocation fails", throw_out_of_memory}, {"stop in the hook", stop_again}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          std::set_terminate(stop_on_terminate);
          set_stop_hook(c.hook);
          tarnel_stop("first report");
        },
        ::testing::ExitedWithCode(101), "^stopped again while stopping\n$");
  }
}

}  // namespace
}  // namespace tarnel
