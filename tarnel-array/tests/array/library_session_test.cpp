// The array library's own session holds its parts from the start.
#include <gtest/gtest.h>

#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/dtype/serde/dtype_session.hpp"
#include "tarnel/array/memory/memory_session.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/session.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/rewrite/stats_session.hpp"

namespace tarnel {
namespace {

// Reads each part from the library's shared session through get_opt, whose empty result would show
// that the part is missing. The memory part is also printed to see which allocator it holds, so
// its presence is asserted before it is dereferenced.
TEST(ArrayLibrarySession, HoldsItsPartsWithoutBeingAsked) {
  const TarnelSession& session = array_library_session();
  EXPECT_TRUE(session.get_opt<ArraySession>().has_value());
  EXPECT_TRUE(session.get_opt<KernelSession>().has_value());
  EXPECT_TRUE(session.get_opt<DTypeSession>().has_value());
  EXPECT_TRUE(session.get_opt<ScalarFnSession>().has_value());
  EXPECT_TRUE(session.get_opt<StatsSession>().has_value());
  EXPECT_TRUE(session.get_opt<AggregateFnSession>().has_value());
  EXPECT_TRUE(session.get_opt<ArrowSession>().has_value());
  // The allocator is there before anything asks for it.
  const std::optional<SessionGuard<MemorySession>> memory = session.get_opt<MemorySession>();
  ASSERT_TRUE(memory.has_value());
  // The first star opens the optional and the second the guard, which gives the session part
  // itself.
  EXPECT_EQ(to_debug_string(**memory), "MemorySession { allocator: DefaultHostAllocator }");
  // Tolerance for unknown encodings is off unless a session turns it on.
  EXPECT_FALSE(session.allow_unknown());
}

}  // namespace
}  // namespace tarnel
