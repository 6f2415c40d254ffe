#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tarnel/array/array/registry.hpp"
#include "tarnel/file/strategy/file_encoding_ids.hpp"
#include "tarnel/layout/encoding.hpp"
#include "tarnel/runend/runend.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel::tui {
namespace {

// The layouts are part of the assembled session, in the fixed order, rather
// than added by the first reader that asks for them.
TEST(ProgramSession, AssemblesTheLayoutsAndAllowsUnknownPlugins) {
  const TarnelSession session = make_program_session();
  EXPECT_TRUE(session.get_opt<LayoutSession>().has_value());
  EXPECT_TRUE(session.allow_unknown());
}

// The program reads every encoding the file writer may store: the patched
// plug-in is registered exactly when the writer's list holds it (under the
// experimental flag).
TEST(ProgramSession, RegistersWhatTheFileWriterMayStore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* value : {"1", "0"}) {
    EXPECT_EXIT(
        {
          setenv("TARNEL_EXPERIMENTAL_PATCHED_ARRAY", value, 1);
          const TarnelSession session = make_program_session();
          const Id patched("tarnel.patched");
          const bool listed = std::ranges::find(file_encoding_ids(), patched) != file_encoding_ids().end();
          const bool registered = array_registry(session).find(patched).has_value();
          std::exit(listed == registered && registered == (value[0] == '1') ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "value: " << value;
  }
}

// Files holding run-end arrays are read by the program.
TEST(ProgramSession, RegistersTheRunEndEncoding) {
  const TarnelSession session = make_program_session();
  EXPECT_TRUE(session.get_or_insert_default<ArraySession>()->find(Id("tarnel.runend")).has_value());
}

}  // namespace
}  // namespace tarnel::tui
