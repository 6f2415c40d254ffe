/*
 * Checks how contexts number identifiers: in order of first sight, after pre-filled entries,
 * through copies, from several threads and around the 16-bit limit. The limit tests draw on one
 * shared list of names, and the death tests expect exit code 101 with a given message. The last
 * test goes the other way, from index to identifier.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tarnel/session/array_context.hpp"

namespace tarnel {
namespace {

struct Plugin {
  void fmt_debug(DebugWriter& w) const { w.unit("Plugin"); }
};

// `n` distinct identifiers, interned once per process.
const std::vector<Id>& many_ids(std::size_t n) {
  // The list only grows, so the entry at index 100 is ctx.many.100 whatever sizes earlier tests
  // asked for.
  static std::vector<Id> ids;
  while (ids.size() < n) ids.emplace_back(fmt::format("ctx.many.{}", ids.size()));
  return ids;
}

// Both calls pass the same n, so only the first can grow the list and both iterators belong to the
// same storage.
std::vector<Id> first_ids(std::size_t n) { return {many_ids(n).begin(), many_ids(n).begin() + n}; }

TEST(ArrayContext, NumbersInOrderOfFirstSight) {
  const ArrayContext ctx;
  const Id a{"tarnel.test.a"}, b{"tarnel.test.b"};
  EXPECT_EQ(ctx.intern(a), 0);
  EXPECT_EQ(ctx.intern(b), 1);
  EXPECT_EQ(ctx.intern(a), 0);
  EXPECT_EQ(ctx.ids(), (std::vector<Id>{a, b}));
}

TEST(ArrayContext, PrefilledEntriesKeepTheirIndices) {
  const Id a{"tarnel.test.a"}, b{"tarnel.test.b"}, c{"tarnel.test.c"};
  const ArrayContext ctx({a, b});
  EXPECT_EQ(ctx.intern(b), 1);
  EXPECT_EQ(ctx.intern(c), 2);
}

TEST(ArrayContext, RegistryRefusesUnknownIdsWithoutTouchingTheList) {
  const Registry<Plugin> registry;
  const Id known{"tarnel.test.known"}, unknown{"tarnel.test.unknown"};
  registry.register_plugin(known, Plugin{});
  const ArrayContext ctx({}, registry);
  EXPECT_EQ(ctx.intern(unknown), std::nullopt);
  EXPECT_TRUE(ctx.ids().empty());
  // The refused identifier took no number, so this one still gets 0.
  EXPECT_EQ(ctx.intern(known), 0);
}

TEST(ArrayContext, CopiesShareTheNumbering) {
  const ArrayContext ctx;
  const ArrayContext copy = ctx;
  EXPECT_EQ(copy.intern(Id("tarnel.test.a")), 0);
  // Index 1 shows that the original saw the entry added through the copy.
  EXPECT_EQ(ctx.intern(Id("tarnel.test.b")), 1);
}

TEST(ArrayContext, ConcurrentWritersGetDistinctStableIndices) {
  const ArrayContext ctx;
  const auto& ids = many_ids(64);
  constexpr int kThreads = 8;
  std::vector<std::vector<std::uint16_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Thread t starts at identifier 8 * t, so thread 1 begins with 8 and wraps after 63. Every
      // thread meets all 64, each in another rotation, and they race to add them.
      for (std::size_t i = 0; i < 64; ++i) seen[t].push_back(ctx.intern(ids[(i + t * 8) % 64]).value());
    });
  }
  for (auto& t : threads) t.join();
  const std::vector<Id> numbered = ctx.ids();
  // A larger count would mean that two threads had added the same identifier.
  ASSERT_EQ(numbered.size(), 64u);
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(numbered[seen[t][i]], ids[(i + t * 8) % 64]);
  }
}

TEST(ArrayContext, LastNumberableIndexIs65534) {
  // The next free index is 65534; using it brings the list to 65535 entries, where numbering ends.
  const ArrayContext ctx(first_ids(65534));
  EXPECT_EQ(ctx.intern(Id("ctx.limit.last")), 65534);
  // Full now, but existing entries are still answered.
  EXPECT_EQ(ctx.intern(many_ids(65534)[100]), 100);
}

TEST(ArrayContext, EntryAtIndex65535OfAPrefilledListIsAnswered) {
  // One entry more than intern would add by itself, yet the last position, 65535, still fits 16
  // bits.
  const ArrayContext ctx(first_ids(65536));
  EXPECT_EQ(ctx.intern(many_ids(65536)[65535]), 65535);
}

TEST(ArrayContextDeathTest, NumberingPastTheLimitStops) {
  const ArrayContext ctx(first_ids(65535));
  EXPECT_EXIT((void)ctx.intern(Id("ctx.limit.over")), ::testing::ExitedWithCode(101),
              "^Cannot have more than u16::MAX items\n$");
}

TEST(ArrayContextDeathTest, PrefilledEntryBeyondSixteenBitsStops) {
  // The last entry sits at position 65536, one past the 16-bit range. Unlike the full list above,
  // this failure also prints the conversion error.
  const ArrayContext ctx(first_ids(65537));
  EXPECT_EXIT((void)ctx.intern(many_ids(65537)[65536]), ::testing::ExitedWithCode(101),
              "^Cannot have more than u16::MAX items:\n  Try from int error:");
}

TEST(ReadContext, ResolvesOnlyIndicesItHolds) {
  const Id a{"tarnel.test.a"}, b{"tarnel.test.b"};
  const ReadContext ctx({a, b});
  EXPECT_EQ(ctx.resolve(1), b);
  // Two entries make 2 the first index past the end.
  EXPECT_EQ(ctx.resolve(2), std::nullopt);
  EXPECT_EQ(to_debug_string(ctx), "ReadContext { ids: [Id(\"tarnel.test.a\"), Id(\"tarnel.test.b\")] }");
}

}  // namespace
}  // namespace tarnel
