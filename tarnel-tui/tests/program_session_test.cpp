#include <gtest/gtest.h>

#include <algorithm>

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
// experimental switch).
TEST(ProgramSession, RegistersWhatTheFileWriterMayStore) {
  for (const bool enabled : {true, false}) {
    ProgramEnvironment env;
    env.executor.experimental_patched_array = enabled;
    const TarnelSession session = make_program_session(env);
    const Id patched("tarnel.patched");
    const auto& ids = file_encoding_ids(session);
    EXPECT_EQ(std::ranges::find(ids, patched) != ids.end(), enabled);
    EXPECT_EQ(array_registry(session).find(patched).has_value(), enabled);
  }
}

// Files holding run-end arrays are read by the program.
TEST(ProgramSession, RegistersTheRunEndEncoding) {
  const TarnelSession session = make_program_session();
  EXPECT_TRUE(session.get_or_insert_default<ArraySession>()->find(RunEnd::id()).has_value());
}

}  // namespace
}  // namespace tarnel::tui
