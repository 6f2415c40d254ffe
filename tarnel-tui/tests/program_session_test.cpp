#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/dtype/serde/dtype_session.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/session.hpp"
#include "tarnel/array/stats/rewrite/stats_session.hpp"
#include "tarnel/io/session.hpp"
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

template <class... Parts>
std::vector<std::string_view> present_parts(const TarnelSession& session) {
  std::vector<std::string_view> present;
  ((session.get_opt<Parts>() ? present.push_back(Parts::type_path) : void()), ...);
  return present;
}

// The eleven variables, each from its own constructor, inserted in the
// order of the assembly.
TEST(ProgramSession, HoldsTheElevenPartsInOrder) {
  const std::vector<std::string_view> names = {
      "DTypeSession",   "ArraySession",       "KernelSession", "LayoutSession", "ScalarFnSession",  "StatsSession",
      "AggregateFnSession", "ArrowSession", "MemorySession", "RuntimeSession", "MultiFileSession"};
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(session_part_name(kDefaultSessionOrder[i]), names[i]) << i;

  const TarnelSession session = make_program_session();
  const auto present = present_parts<DTypeSession, ArraySession, KernelSession, LayoutSession, ScalarFnSession,
                                     StatsSession, AggregateFnSession, ArrowSession, MemorySession, RuntimeSession,
                                     MultiFileSession>(session);
  EXPECT_EQ(present, (std::vector<std::string_view>{
                         "tarnel_array::dtype::session::DTypeSession", "tarnel_array::session::ArraySession",
                         "tarnel_array::optimizer::kernels::KernelSession", "tarnel_layout::session::LayoutSession",
                         "tarnel_array::scalar_fn::session::ScalarFnSession", "tarnel_array::stats::session::StatsSession",
                         "tarnel_array::aggregate_fn::session::AggregateFnSession",
                         "tarnel_array::arrow::session::ArrowSession", "tarnel_array::memory::MemorySession",
                         "tarnel_io::session::RuntimeSession", "tarnel_file::multi::session::MultiFileSession"}));
  EXPECT_EQ(to_debug_string(*session.get_opt<RuntimeSession>().value()), "RuntimeSession { .. }");
  EXPECT_EQ(to_debug_string(*session.get_opt<MemorySession>().value()),
            "MemorySession { allocator: DefaultHostAllocator }");
  EXPECT_EQ(to_debug_string(*session.get_opt<MultiFileSession>().value()),
            "MultiFileSession { footer_cache_entry_count: 0 }");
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
  EXPECT_TRUE(session.get_or_insert_default<ArraySession>()->find(Id("tarnel.runend")).has_value());
}

}  // namespace
}  // namespace tarnel::tui
