// String columns held as codes and values reach DuckDB as dictionaries, each
// unit as its own chunk is encoded: answers equal DuckDB's over a native
// table of the same rows, whatever mix of dictionary and plain chunks, nulls
// in the codes or in the values, and empty chunks the file holds.

#include <duckdb/main/appender.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/layout/layouts/chunked/chunked_strategy.hpp>
#include <tarnel/layout/layouts/flat/flat_strategy.hpp>
#include <tarnel/layout/strategy/table.hpp>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;
using Strings = std::vector<std::optional<std::string>>;

// How one chunk of a string column is held.
enum class Held { Dictionary, Plain };

struct ChunkCase {
  Held held;
  PType codes = PType::U8;  // of a dictionary
  uint64_t rows = 0;
  uint64_t values = 0;      // in the dictionary, or distinct in a plain chunk
  bool null_codes = false;  // every 13th row's code is null
  bool null_value = false;  // the dictionary's second value is null
};

// Row `row` of chunk `chunk` of column `column`: value (row * 7 + chunk) %
// values, each chunk with values of its own so that one chunk's dictionary
// read for another's rows shows.
std::optional<uint64_t> code_of(const ChunkCase& c, uint64_t row, uint64_t chunk) {
  if (c.null_codes && row % 13 == 0) return std::nullopt;
  return (row * 7 + chunk) % c.values;
}

std::optional<std::string> value_of(const ChunkCase& c, uint64_t value, uint64_t chunk, const std::string& column) {
  if (c.null_value && value == 1) return std::nullopt;
  return column + "-" + std::to_string(chunk) + "-" + std::to_string(value);
}

ArrayRef string_array(const Strings& strings) {
  std::vector<std::optional<std::string_view>> views(strings.begin(), strings.end());
  return VarBinViewArray::from_values(views, DType::utf8(Nullability::Nullable)).into_array();
}

Validity validity_of(const std::vector<std::optional<uint64_t>>& codes) {
  auto valid = std::make_unique<bool[]>(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) valid[i] = codes[i].has_value();
  return Validity::from_array(
      BoolArray::from_bools(std::span<const bool>(valid.get(), codes.size()), Validity::non_nullable()).into_array());
}

ArrayRef codes_array(const std::vector<std::optional<uint64_t>>& codes, PType ptype, bool nullable) {
  return match_each_integer_ptype(ptype, [&]<class T>() {
    std::vector<T> values(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) values[i] = static_cast<T>(codes[i].value_or(0));
    return PrimitiveArray::from_values(std::span<const T>(values),
                                       nullable ? validity_of(codes) : Validity::non_nullable())
        .into_array();
  });
}

class DictionaryExportTest : public ReadTarnelTest {
 protected:
  // A file of columns id (i64), s and t (strings) whose chunks are held as
  // `chunks` say (t with fewer values), written as given, and the same rows
  // as the native table `native`.
  std::string write_cases(const std::vector<ChunkCase>& chunks) {
    const DType string = DType::utf8(Nullability::Nullable);
    const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
    const StructFields fields = StructFields::from_pairs({{"id", i64}, {"s", string}, {"t", string}});
    EXPECT_FALSE(con_->Query("CREATE TABLE native (id BIGINT, s VARCHAR, t VARCHAR)")->HasError());
    duckdb::Appender appender(*con_, "native");
    std::vector<TarnelResult<ArrayRef>> written;
    int64_t id = 0;
    for (uint64_t chunk = 0; chunk < chunks.size(); ++chunk) {
      const ChunkCase& c = chunks[chunk];
      ChunkCase narrower = c;
      narrower.values = std::max<uint64_t>(2, c.values / 2);
      std::vector<int64_t> ids(c.rows);
      Strings s(c.rows), t(c.rows);
      const auto column = [&](const ChunkCase& held, const std::string& name, Strings& rows) {
        std::vector<std::optional<uint64_t>> codes(held.rows);
        for (uint64_t row = 0; row < held.rows; ++row) {
          codes[row] = code_of(held, row, chunk);
          if (codes[row]) rows[row] = value_of(held, *codes[row], chunk, name);
        }
        if (held.held == Held::Plain) return string_array(rows);
        Strings values(held.values);
        for (uint64_t v = 0; v < held.values; ++v) values[v] = value_of(held, v, chunk, name);
        auto dict = DictArray::try_new(codes_array(codes, held.codes, held.null_codes), string_array(values));
        EXPECT_TRUE(dict.ok()) << dict.error();
        return *dict;
      };
      ArrayRef s_array = column(c, "s", s);
      ArrayRef t_array = column(narrower, "t", t);
      for (uint64_t row = 0; row < c.rows; ++row) {
        ids[row] = id++;
        appender.BeginRow();
        appender.Append<int64_t>(ids[row]);
        for (const Strings* strings : {&s, &t}) {
          if ((*strings)[row]) {
            appender.Append(duckdb::Value(*(*strings)[row]));
          } else {
            appender.Append(duckdb::Value());
          }
        }
        appender.EndRow();
      }
      ArrayRef id_array = PrimitiveArray::from_values(std::span<const int64_t>(ids), Validity::non_nullable()).into_array();
      written.push_back(StructArray::try_new_with_fields({std::move(id_array), std::move(s_array), std::move(t_array)},
                                                         fields, c.rows, Validity::non_nullable()));
    }
    appender.Close();
    // Chunks as given: the default strategy would compress them afresh.
    auto flat = std::make_shared<FlatLayoutStrategy>();
    auto as_given = std::make_shared<TableStrategy>(flat, std::make_shared<ChunkedLayoutStrategy>(flat));
    return write_chunks("dictionaries", DType::struct_(fields, Nullability::NonNullable), std::move(written),
                        std::move(as_given));
  }

  void expect_native_answers(const std::string& path) {
    const char* queries[] = {
        "SELECT * FROM {t}",
        "SELECT s, count(*) FROM {t} GROUP BY s",
        "SELECT s, t, count(*), min(id) FROM {t} GROUP BY s, t",
        "SELECT t, count(DISTINCT s), count(s) FROM {t} GROUP BY t",
        "SELECT s IS NULL, count(*) FROM {t} GROUP BY 1",
        "SELECT id FROM {t} WHERE s = 's-3-2'",
        "SELECT s, t FROM {t} WHERE id % 10 = 3",
        "SELECT s, id FROM {t} ORDER BY s DESC NULLS FIRST, id LIMIT 50",
        "SELECT count(*) FROM {t} AS a JOIN (SELECT DISTINCT t FROM {t}) AS b USING (t)",
    };
    for (int threads : {1, 4}) {
      ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
      for (const char* query : queries) {
        EXPECT_EQ(differing_rows(query, "native", path), 0u) << query << " on " << threads << " threads";
      }
    }
  }
};

TEST_F(DictionaryExportTest, MixedChunksAnswerAsTheNativeTable) {
  // Units are slices of a chunk, 2,048 rows and more: the larger chunks reach
  // DuckDB in several units and several vectors each.
  const std::vector<ChunkCase> chunks = {
      {Held::Dictionary, PType::U8, 5000, 7},
      {Held::Plain, PType::U8, 3000, 5},
      {Held::Dictionary, PType::U16, 4500, 12, /*null_codes=*/true},
      {Held::Dictionary, PType::U8, 2100, 5, false, /*null_value=*/true},
      {Held::Dictionary, PType::U8, 0, 3},
      {Held::Plain, PType::U8, 0, 3},
      {Held::Dictionary, PType::U32, 50, 100},  // more values than rows: plain
      {Held::Dictionary, PType::I16, 9000, 40, true, true},
      {Held::Plain, PType::U8, 100, 3},
      {Held::Dictionary, PType::U8, 6000, 9},
      {Held::Dictionary, PType::U64, 3000, 9},
  };
  expect_native_answers(write_cases(chunks));
}

TEST_F(DictionaryExportTest, DictionariesOfManySmallChunksStayApart) {
  // One dictionary per chunk, each read in one unit, after a plain chunk
  // every other time: whatever DuckDB keeps of a dictionary must not serve
  // the next one's rows.
  std::vector<ChunkCase> chunks;
  for (int chunk = 0; chunk < 24; ++chunk) {
    chunks.push_back(chunk % 3 == 2 ? ChunkCase{Held::Plain, PType::U8, 700, 4}
                                    : ChunkCase{Held::Dictionary, PType::U8, 1500, 6});
  }
  expect_native_answers(write_cases(chunks));
}

}  // namespace
}  // namespace tarnel::sql
