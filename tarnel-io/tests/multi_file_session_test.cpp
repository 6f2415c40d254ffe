/*
 * Checks a new session's debug text and the footer cache's bound and default limit.
 */
#include <gtest/gtest.h>

#include "tarnel/io/session.hpp"

namespace tarnel {
namespace {

TEST(MultiFileSessionTest, DebugFormAndBound) {
  EXPECT_EQ(to_debug_string(MultiFileSession()), "MultiFileSession { footer_cache_entry_count: 0 }");
  FooterCache cache(2);
  cache.insert("a", std::make_shared<int>(1));
  cache.insert("b", std::make_shared<int>(2));
  cache.insert("c", std::make_shared<int>(3));
  EXPECT_EQ(cache.entry_count(), 2u);
  // The third insert passes the bound of 2, and `a`, the oldest, goes.
  EXPECT_EQ(cache.get("a"), nullptr);
  EXPECT_NE(cache.get("c"), nullptr);
  EXPECT_EQ(FooterCache().max_entries(), 102'400u);
}

}  // namespace
}  // namespace tarnel
