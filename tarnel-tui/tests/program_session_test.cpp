#include <gtest/gtest.h>

#include "tarnel/array/array/registry.hpp"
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

// Files holding run-end arrays are read by the program.
TEST(ProgramSession, RegistersTheRunEndEncoding) {
  const TarnelSession session = make_program_session();
  EXPECT_TRUE(session.get_or_insert_default<ArraySession>()->find(RunEnd::id()).has_value());
}

}  // namespace
}  // namespace tarnel::tui
