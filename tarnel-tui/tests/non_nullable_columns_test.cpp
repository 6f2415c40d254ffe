// Columns whose types admit no nulls, down to the fields of structs and the
// elements of lists (booleans, lists and fixed-size lists), written with the
// program's session and its standard compressing strategy: the file reads
// back whole, so no node the writer made carries a validity child under a
// non-nullable type (the reader refuses such a node).
#include <gtest/gtest.h>

#include <duckdb.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "open_file.hpp"
#include "run_tn.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/file/writer/array_stream.hpp"
#include "tarnel/file/writer/file_writer.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/io/std_file.hpp"
#include "tarnel/layout/layout_reader.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/duckdb_arrow.hpp"
#include "tarnel/testing/duckdb_table_of_array.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// A multiple of 4, so the list lengths 0, 1, 2, 3 repeat in 5,000 whole rounds. The element total
// and the row count expected at the end of the test follow from this value.
constexpr uint64_t kRows = 20000;

// Takes its own length because it also builds the elements of lists, which are not `kRows` long.
ArrayRef bools_where(uint64_t len, const std::function<bool(uint64_t)>& set) {
  std::vector<bool> values(len);
  for (uint64_t i = 0; i < len; ++i) values[i] = set(i);
  return test::bools(values);
}

ArrayRef i32s(uint64_t len, const std::function<int32_t(uint64_t)>& value) {
  std::vector<int32_t> values(len);
  for (uint64_t i = 0; i < len; ++i) values[i] = value(i);
  return test::primitive(values).into_array();
}

// Row i holds i % 4 elements.
ArrayRef list_of(const std::function<ArrayRef(uint64_t)>& elements, ExecutionCtx& ctx) {
  // One more offset than rows: row i spans offsets[i] to offsets[i + 1]. They start 0, 0, 1, 3, 6,
  // 6, so row 0 is empty and row 3 holds elements 3 to 5.
  std::vector<int32_t> offsets{0};
  for (uint64_t i = 0; i < kRows; ++i) offsets.push_back(offsets.back() + static_cast<int32_t>(i % 4));
  // The last offset, 30,000 here, is the number of elements needed. `elements` is therefore a
  // callback, run once that length is known.
  const auto total = static_cast<uint64_t>(offsets.back());
  return tarnel_expect(ListArray::try_new(elements(total), test::primitive(offsets).into_array(),
                                          Validity::non_nullable(), ctx),
                       "list")
      .array();
}

// `elements` must hold `size` values for each of the `kRows` rows, laid end to end: row i owns
// those from i * size up to (i + 1) * size.
ArrayRef fixed_size_list_of(ArrayRef elements, uint32_t size) {
  return tarnel_expect(FixedSizeListArray::try_new(std::move(elements), size, Validity::non_nullable(), kRows),
                       "fixed-size list");
}

// Each field must have `kRows` rows. `validity` covers the struct's own rows and leaves the types
// of its fields as they are.
ArrayRef struct_of(std::vector<std::pair<FieldName, ArrayRef>> named, Validity validity) {
  std::vector<std::pair<FieldName, DType>> pairs;
  std::vector<ArrayRef> fields;
  for (auto& [name, field] : named) {
    // The type is read before the next line moves the array away.
    pairs.emplace_back(name, field.dtype());
    fields.push_back(std::move(field));
  }
  return tarnel_expect(
      StructArray::try_new_with_fields(std::move(fields), StructFields::from_pairs(std::move(pairs)), kRows,
                                       std::move(validity)),
      "struct");
}

// Every column non-nullable but `maybe`, a struct with null rows whose
// fields admit none.
ArrayRef table(ExecutionCtx& ctx) {
  auto flag = [] { return bools_where(kRows, [](uint64_t i) { return i % 3 == 0; }); };
  // True on row 17 alone. In `maybe` that row is null (17 % 5 == 2), so the field's single true
  // value lies under a null struct.
  auto rare = [] { return bools_where(kRows, [](uint64_t i) { return i == 17; }); };
  auto xs = [&] { return list_of([](uint64_t n) { return i32s(n, [](uint64_t j) { return int32_t(j % 100); }); }, ctx); };
  auto flags = [&] { return list_of([](uint64_t n) { return bools_where(n, [](uint64_t j) { return j % 5 != 0; }); }, ctx); };
  // Element j holds j / 2, so row i holds the pair {i, i}, and a shift by even one element would
  // show.
  auto pair = [] { return fixed_size_list_of(i32s(2 * kRows, [](uint64_t j) { return int32_t(j / 2); }), 2); };
  auto triple = [] { return fixed_size_list_of(bools_where(3 * kRows, [](uint64_t j) { return j % 7 < 3; }), 3); };
  std::vector<bool> valid(kRows);
  // Rows 2, 7, 12 and so on are null, 4,000 of the 20,000.
  for (uint64_t i = 0; i < kRows; ++i) valid[i] = i % 5 != 2;
  return struct_of({{"flag", flag()},
                    {"rare", rare()},
                    {"xs", xs()},
                    {"flags", flags()},
                    {"pair", pair()},
                    {"triple", triple()},
                    {"rec", struct_of({{"flag", flag()}, {"xs", xs()}, {"pair", pair()}, {"triple", triple()}},
                                      Validity::non_nullable())},
                    {"maybe", struct_of({{"flag", rare()}, {"flags", flags()}, {"pair", pair()}},
                                        test::validity_of(valid))}},
                   Validity::non_nullable());
}

// Writes the table, reads it back through the layout reader and compares both in DuckDB, then
// queries the same file through the program.
TEST(NonNullableColumns, EveryNodeTheWriterMakesReadsBack) {
  const std::string dir = make_scratch_dir("non-nullable");
  const std::string path = dir + "/data.tarnel";
  // Declared before the session that takes its handle, so it is destroyed after it.
  Runtime runtime;
  TarnelSession session = make_program_session();
  with_runtime(session, runtime.handle());
  ExecutionCtx ctx(session);
  const ArrayRef written = table(ctx);

  auto out = LocalFileWrite::create(path, runtime.handle());
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  std::vector<TarnelResult<ArrayRef>> chunks;
  // Two chunks of 10,000 rows. The second starts in the middle of the table, at element 15,000 of
  // each list column, so the writer also meets arrays that were sliced away from row 0.
  chunks.push_back(*written.slice(0, kRows / 2));
  chunks.push_back(*written.slice(kRows / 2, kRows));
  auto file_written =
      block_on(runtime.handle(), TarnelWriteOptions(session).write(**out, array_stream_of(written.dtype(), std::move(chunks))));
  ASSERT_TRUE(file_written.ok()) << file_written.error().to_string();
  // The commit follows a successful write and must come before the file is opened by its path
  // below.
  ASSERT_TRUE(block_on(runtime.handle(), (*out)->commit()).ok());

  auto file = open_tarnel_file(session, path);
  ASSERT_TRUE(file.ok()) << file.error().to_string();
  // Checked apart from the values, since the SQL comparison below looks at rows and not at whether
  // a type admits nulls.
  EXPECT_EQ(file->dtype(), written.dtype());
  auto reader = file->layout_reader();
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  // The whole row range, the root expression and a mask that is true throughout: nothing is
  // filtered or projected away, so each column's nodes are read. The mask is as long as the range.
  auto projection = (*reader)->evaluate_projection({0, kRows}, root(), MaskFuture::new_true(kRows));
  ASSERT_TRUE(projection.ok()) << projection.error().to_string();
  TarnelResult<ArrayRef> read = block_on(runtime.handle(), std::move(projection).value());
  ASSERT_TRUE(read.ok()) << read.error().to_string();

  // Row numbers make the comparison positional; EXCEPT ALL both ways compares every value.
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  ASSERT_TRUE(test::create_duckdb_table(con, session, written, "written").ok());
  const TarnelResult<void> readback = test::create_duckdb_table(con, session, *read, "readback");
  ASSERT_TRUE(readback.ok()) << readback.error().to_string();
  const std::string ours = "SELECT row_number() OVER () AS rn, * FROM readback";
  const std::string theirs = "SELECT row_number() OVER () AS rn, * FROM written";
  EXPECT_EQ(test::count(con, "SELECT count(*) FROM readback"), int64_t{kRows});
  // Rows read back but never written show here, and rows written but lost or changed show in the
  // reverse query. EXCEPT treats nulls as equal, so the null rows of `maybe` match each other.
  EXPECT_EQ(test::count(con, "SELECT count(*) FROM (" + ours + " EXCEPT ALL " + theirs + ")"), 0);
  EXPECT_EQ(test::count(con, "SELECT count(*) FROM (" + theirs + " EXCEPT ALL " + ours + ")"), 0);

  // The program reads it too, through its SQL scan.
  const TnRun query = run_tn({"query", "data.tarnel", "-s",
                              "SELECT count(*) FILTER (WHERE rec.flag AND maybe IS NULL) AS n, "
                              "sum(len(xs)) AS elements FROM data"},
                             dir);
  // Both conditions hold where i % 15 == 12. The 20,000 rows make 1,333 full rounds of 15 and five
  // more rows with remainders 0 to 4, hence 1333.
  EXPECT_EQ(query.status, 0) << query.err;
  // Rows 12, 27, 42, ... (i % 3 == 0, i % 5 == 2); 5,000 times 0 + 1 + 2 + 3 elements.
  EXPECT_NE(query.out.find("\"elements\": \"30000\",\n      \"n\": 1333\n"), std::string::npos) << query.out;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
