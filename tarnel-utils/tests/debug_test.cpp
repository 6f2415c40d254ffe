/*
 * Pins the exact text that the debug writer produces for records, tuples, lists, numbers, strings
 * and optionals. Small sample types describe themselves through fmt_debug, and the tests render
 * them on one line, indented, or in hexadecimal. Nesting the samples shows that the layout and
 * number flags travel from an outer value to the values inside it. The strings are compared whole,
 * so a change in a blank, comma or line break fails a test.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

// A miniature of the shapes real records take: a unit, a tuple holding a
// record, a record holding a list and a multi-line display text.
struct Unit {
  void fmt_debug(DebugWriter& w) const { w.unit("Unit"); }
};

struct Decimal {
  int precision;
  int scale;
  void fmt_debug(DebugWriter& w) const {
    w.record("Decimal").field("precision", precision).field("scale", scale).finish();
  }
};

struct Wrap {
  Decimal inner;
  bool nullable;
  void fmt_debug(DebugWriter& w) const { w.tuple("Wrap").field(inner).field(nullable).finish(); }
};

struct Holder {
  std::vector<int> items;
  std::string note;
  // The note goes through field_with and write, so it appears raw, without the quotes and escapes
  // that to_debug_string gives a string. Its line breaks therefore reach the writer and test the
  // indentation.
  void fmt_debug(DebugWriter& w) const {
    w.record("Holder")
        .field("items", items)
        .field_with("note", [&](DebugWriter& n) { n.write(note); })
        .finish();
  }
};

struct Bytes {
  std::vector<std::uint8_t> data;
  // The list is written by debug_list_truncated rather than as an ordinary field, which keeps it
  // on one line even when the record around it is indented.
  void fmt_debug(DebugWriter& w) const {
    w.record("Bytes")
        .field("length", data.size())
        .field_with("as_slice", [&](DebugWriter& n) { debug_list_truncated(n, data); })
        .finish();
  }
};

// Found through argument-dependent lookup rather than as a member.
struct Free {
  int v;
};
void fmt_debug(DebugWriter& w, const Free& f) { w.tuple("Free").field(f.v).finish(); }

std::vector<std::uint8_t> iota_bytes(int n) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(i));
  return v;
}

TEST(DebugShapes, CompactForms) {
  EXPECT_EQ(to_debug_string(Unit{}), "Unit");
  EXPECT_EQ(to_debug_string(Decimal{10, 2}), "Decimal { precision: 10, scale: 2 }");
  EXPECT_EQ(to_debug_string(Wrap{{3, 1}, true}), "Wrap(Decimal { precision: 3, scale: 1 }, true)");
  EXPECT_EQ(to_debug_string(std::vector<int>{}), "[]");
  EXPECT_EQ(to_debug_string(std::vector<int>{1, -2}), "[1, -2]");
  EXPECT_EQ(to_debug_string(Free{7}), "Free(7)");
}

TEST(DebugShapes, BuildersWithoutFieldsPrintTheNameAlone) {
  std::string out;
  // Alternate mode is on to show that a builder without fields opens no indented block. The list
  // still prints its brackets, as it has no name to stand for it.
  DebugWriter w{out, {.alternate = true}};
  w.record("R").finish();
  w.write(' ');
  w.tuple("T").finish();
  w.write(' ');
  w.list().finish();
  EXPECT_EQ(out, "R T []");
}

TEST(DebugShapes, PrettyFormsIndentNestedRecords) {
  EXPECT_EQ(to_debug_string_pretty(Decimal{10, 2}),
            "Decimal {\n"
            "    precision: 10,\n"
            "    scale: 2,\n"
            "}");
  EXPECT_EQ(to_debug_string_pretty(Wrap{{3, 1}, false}),
            "Wrap(\n"
            "    Decimal {\n"
            "        precision: 3,\n"
            "        scale: 1,\n"
            "    },\n"
            "    false,\n"
            ")");
  // The second line of the note keeps its own two blanks and gains four from the record, which
  // makes six. Indentation is thus added after a line break inside written text as well.
  EXPECT_EQ(to_debug_string_pretty(Holder{{1, 2}, "first\n  second"}),
            "Holder {\n"
            "    items: [\n"
            "        1,\n"
            "        2,\n"
            "    ],\n"
            "    note: first\n"
            "      second,\n"
            "}");
}

TEST(DebugShapes, TruncatedListIsPlainInsideAnyRecord) {
  EXPECT_EQ(to_debug_string(Bytes{{}}), "Bytes { length: 0, as_slice: [] }");
  EXPECT_EQ(to_debug_string(Bytes{iota_bytes(16)}),
            "Bytes { length: 16, as_slice: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15] }");
  // Sixteen elements are the most that are printed; the seventeenth turns into the dots, while
  // length still gives the full count.
  EXPECT_EQ(to_debug_string(Bytes{iota_bytes(17)}),
            "Bytes { length: 17, as_slice: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, ...] }");
  EXPECT_EQ(to_debug_string_pretty(Bytes{iota_bytes(17)}),
            "Bytes {\n"
            "    length: 17,\n"
            "    as_slice: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, ...],\n"
            "}");
  // Short lists too stay on one line, in decimal, whatever the record's flags.
  EXPECT_EQ(to_debug_string_pretty(Bytes{iota_bytes(2)}),
            "Bytes {\n"
            "    length: 2,\n"
            "    as_slice: [0, 1],\n"
            "}");
  // The hex flag reaches the length, where 17 becomes 11, but not the truncated list, whose bytes
  // stay 255.
  EXPECT_EQ(fmt::format("{:#x}", debug(Bytes{std::vector<std::uint8_t>(17, 255)})),
            "Bytes {\n"
            "    length: 11,\n"
            "    as_slice: [255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, ...],\n"
            "}");
}

TEST(DebugValues, Integers) {
  auto both = [](auto v) {
    return std::pair{to_debug_string(v), to_debug_string(v, {.hex = true})};
  };
  // Hex shows the two's complement bits. A narrow negative value is first widened to 64 bits, so
  // an int8_t of -1 prints sixteen f digits, and a negative __int128 prints 32. For -1 shifted
  // left by 100, the upper 28 bits give seven f digits and the lower 100 bits give 25 zeros.
  const std::vector<std::tuple<std::pair<std::string, std::string>, std::string, std::string>> cases = {
      {both(std::uint8_t{255}), "255", "ff"},
      {both(std::int8_t{-1}), "-1", "ffffffffffffffff"},
      {both(std::int32_t{0}), "0", "0"},
      {both(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", "8000000000000000"},
      {both(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615", "ffffffffffffffff"},
      {both(static_cast<__int128>(-1) << 100), "-1267650600228229401496703205376",
       "fffffff0000000000000000000000000"},
      {both(static_cast<unsigned __int128>(1) << 64), "18446744073709551616", "10000000000000000"},
      {both(std::numeric_limits<__int128>::min()), "-170141183460469231731687303715884105728",
       "80000000000000000000000000000000"},
  };
  for (const auto& [got, dec, hex] : cases) {
    EXPECT_EQ(got.first, dec);
    EXPECT_EQ(got.second, hex);
  }
}

TEST(DebugValues, HexModeReachesNestedRecords) {
  EXPECT_EQ(fmt::format("{:x}", debug(Decimal{255, 16})), "Decimal { precision: ff, scale: 10 }");
  // The # flag selects the indented layout and adds no 0x prefix, unlike its usual meaning for
  // integers in fmt.
  EXPECT_EQ(fmt::format("{:#x}", debug(std::vector<int>{26})), "[\n    1a,\n]");
  EXPECT_EQ(fmt::format("{}", debug(std::vector<int>{26})), "[26]");
}

TEST(DebugValues, Floats) {
  // Whole numbers get a trailing .0 so that they read as floating point. The cases on both sides
  // of each switch to exponent form are pinned: 1e15 is written out and 1e16 is not, 0.0001 is
  // written out and 1.5e-5 is not.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},      {-0.0, "-0.0"},       {1.0, "1.0"},
      {0.1, "0.1"},      {-2.5, "-2.5"},       {1e15, "1000000000000000.0"},
      {1e16, "1e16"},    {1.5e-5, "1.5e-5"},   {0.0001, "0.0001"},
      {1e300, "1e300"},  {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(to_debug_string(v), expected) << expected;
  // The digits must come from the float itself: 0.1f widened to double would print as
  // 0.10000000149011612.
  EXPECT_EQ(to_debug_string(0.1f), "0.1");
}

TEST(DebugValues, TextsCharsAndOptionals) {
  EXPECT_EQ(to_debug_string(std::string_view{"tarnel.primitive"}), "\"tarnel.primitive\"");
  // Only the enclosing kind of quote is escaped: a single quote stays bare in a string, and a
  // double quote stays bare in a character.
  EXPECT_EQ(to_debug_string(std::string{"a\"b'c\\\n"}), "\"a\\\"b'c\\\\\\n\"");
  EXPECT_EQ(to_debug_string('\''), "'\\''");
  EXPECT_EQ(to_debug_string('"'), "'\"'");
  EXPECT_EQ(to_debug_string(true), "true");
  EXPECT_EQ(to_debug_string(std::optional<int>{}), "None");
  EXPECT_EQ(to_debug_string(std::optional<int>{4}), "Some(4)");
  // An optional with a value is laid out like a tuple with one field, down to the trailing comma.
  EXPECT_EQ(to_debug_string_pretty(std::optional<int>{4}), "Some(\n    4,\n)");
}

TEST(DebugValues, FmtAdapterRejectsUnknownSpecs) {
  // fmt::runtime puts off the check of the format string until the call; a plain literal could be
  // rejected while compiling, before the exception could be seen.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:q}"), debug(1)), fmt::format_error);
}

}  // namespace
}  // namespace tarnel
