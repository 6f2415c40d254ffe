// Rows of a byte-bool node read by parts: the bytes of the rows, their
// validity's bits, nothing else; the rows equal the whole array's, and a
// buffer shorter or longer than its rows fails as the whole read fails.
#include <gtest/gtest.h>

#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/row_fetch_checks.hpp>

#include "tarnel/bytebool/bytebool.hpp"
#include "tarnel/bytebool/bytebool_plugin.hpp"

namespace tarnel::bytebool {
namespace {

const TarnelSession& session() { return test::shared_family_session<add_bytebool_session_parts>(); }

constexpr uint64_t kRows = 100'000;

// Bytes of any value (non-zero is true); every `null_period`-th row null.
ArrayRef column(uint64_t null_period) {
  std::vector<uint8_t> bytes(kRows);
  std::vector<bool> valid(kRows);
  for (uint64_t i = 0; i < kRows; ++i) {
    bytes[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i % 251);
    valid[i] = null_period == 0 || i % null_period != 1;
  }
  return ByteBoolArray::make(BufferHandle(BufferMut<uint8_t>::copy_from(std::span<const uint8_t>(bytes)).freeze()),
                             null_period == 0 ? Validity::non_nullable() : test::validity_of(valid));
}

TEST(ByteBoolRowFetch, ReadsTheBytesOfTheRows) {
  const std::vector<uint64_t> rows = {0, 1, 2, 3, 500, 40'001, kRows - 1};
  for (const uint64_t null_period : {0, 5}) {
    SCOPED_TRACE(null_period);
    const ArrayRef array = column(null_period);
    for (const std::vector<uint64_t>& chosen : {rows, test::scattered_rows(kRows, 30, 9), std::vector<uint64_t>{}}) {
      const test::RowFetchResult got = test::fetch_rows(array, chosen, session());
      test::expect_rows_of(array, got, chosen, session());
    }
    const test::RowFetchResult got = test::fetch_rows(array, rows, session());
    const uint64_t region = test::serialized_parts(array, session()).region.len();
    EXPECT_LT(got.bytes_read * 100, region) << got.bytes_read << " of " << region;
  }
}

// The one buffer edited to hold fewer or more bytes than rows.
TEST(ByteBoolRowFetch, BuffersNotOfTheRowsFailAsTheWholeRead) {
  const ArrayRef array = column(0);
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
  } cases[] = {
      {"a byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
      {"half the bytes", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }},
      {"a byte more", [](std::vector<uint8_t>& b) { b.push_back(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MessageEdits edits;
    edits.buffer = [&](size_t, std::vector<uint8_t>& bytes) { c.edit(bytes); };
    const test::SerializedParts parts = test::edited_parts(array, session(), std::move(edits));
    const std::optional<std::string> error =
        test::expect_fails_as_the_whole_read(parts, array.dtype(), array.len(), {0, kRows / 2 - 1}, session());
    EXPECT_TRUE(error.has_value());
  }
}

TEST(ByteBoolRowFetch, DamagedBytesAreErrorsNeverStops) {
  const ArrayRef array = column(5);
  test::expect_damage_gives_errors(array, {0, 1, 2, 3, 500, kRows - 1}, session(), 200);
}

}  // namespace
}  // namespace tarnel::bytebool
