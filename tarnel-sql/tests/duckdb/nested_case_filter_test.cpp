// Boolean CASEs nested in each other's conditions and branches, over
// columns that can hold nulls and over twins of them that cannot: the
// scan's rewrites (pairs of constant branches as And and Or, conditions a
// dictionary or the statistics decide, comparisons of two literals, empty
// ranges, IS NULL of a CASE, a nullable struct's field filter), alone and
// together and at each depth, keep the rows that DuckDB keeps evaluating
// the filter itself over the same file, with each strategy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/testing/columns.hpp>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

constexpr uint64_t kRows = 20000;
constexpr uint64_t kChunkRows = 8192;

// The names of one column of each kind, nullable or not.
struct Columns {
  std::string flag, few, number, text, record;
};
const Columns kNullable{"b", "k", "n", "s", "st"};
const Columns kNonNullable{"g", "kk", "nn", "ss", "sv"};

// Strings of 4 to 33 bytes, one for each row.
std::string hex_of(uint64_t row) {
  const std::string digits = fmt::format("{:016x}{:016x}", row * 0x9E3779B97F4A7C15ULL, ~row * 0xC2B2AE3D27D4EB4FULL);
  return digits.substr(0, 4 + row % 30);
}

// The rows [start, start + len): i; each kind of column nullable and not.
ArrayRef chunk(uint64_t start, uint64_t len) {
  std::vector<int64_t> ids;
  std::vector<std::optional<int32_t>> n;
  std::vector<int32_t> nn;
  std::vector<bool> b_values, b_valid, g, st_valid;
  test::StringRows k, kk, s, ss, y, yy;
  for (uint64_t r = start; r < start + len; ++r) {
    const std::string few = "v" + std::to_string(r % 3);
    ids.push_back(static_cast<int64_t>(r));
    n.push_back(r % 5 == 0 ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(r)));
    nn.push_back(static_cast<int32_t>(r));
    b_values.push_back(r % 2 == 0);
    b_valid.push_back(r % 3 != 0);
    g.push_back(r % 2 == 0);
    k.push_back(r % 4 == 1 ? std::nullopt : std::optional<std::string>(few));
    kk.push_back(few);
    s.push_back(r % 4 == 0 ? std::nullopt : std::optional<std::string>(hex_of(r)));
    ss.push_back(hex_of(r));
    st_valid.push_back(r % 6 != 0);
    y.push_back(r % 4 == 2 ? std::nullopt : std::optional<std::string>("y" + std::to_string(r % 5)));
    yy.push_back("y" + std::to_string(r % 5));
  }
  const DType text = DType::utf8(Nullability::Nullable);
  const DType text_nn = DType::utf8(Nullability::NonNullable);
  const StructFields y_field = StructFields::from_pairs({{"y", text}});
  const StructFields yy_field = StructFields::from_pairs({{"y", text_nn}});
  const ArrayRef st =
      StructArray::try_new_with_fields({test::strings(y, text)}, y_field, len, test::validity_of(st_valid)).value();
  const ArrayRef sv =
      StructArray::try_new_with_fields({test::strings(yy, text_nn)}, yy_field, len, Validity::non_nullable()).value();
  const std::vector<std::pair<FieldName, ArrayRef>> columns = {
      {"i", test::prim(ids)},
      {"n", test::nullable(n)},
      {"nn", test::prim(nn)},
      {"b", BoolArray::make(test::bits_of(b_values), test::validity_of(b_valid)).into_array()},
      {"g", test::bools(g)},
      {"k", test::strings(k, text)},
      {"kk", test::strings(kk, text_nn)},
      {"s", test::strings(s, text)},
      {"ss", test::strings(ss, text_nn)},
      {"st", st},
      {"sv", sv},
  };
  std::vector<std::pair<FieldName, DType>> fields;
  std::vector<ArrayRef> arrays;
  for (const auto& [name, array] : columns) {
    fields.emplace_back(name, array.dtype());
    arrays.push_back(array);
  }
  return StructArray::try_new_with_fields(std::move(arrays), StructFields::from_pairs(std::move(fields)), len,
                                          Validity::non_nullable())
      .value();
}

// The innermost CASE: a condition no row passes that gives the flag, a
// decided one that gives a constant, a constant ELSE; inside a CASE on the
// byte length of a string, which is cast to compare (a branch that may fail
// is evaluated on its own rows); inside the outer shapes.
std::vector<std::string> filters(const Columns& c, const Columns& flag_of) {
  const std::string& flag = flag_of.flag;
  const std::vector<std::string> none_passes = {c.few + " = 'zz'", c.few + " IN ('v7', 'v5')", c.record + ".y = 'zz'"};
  const std::vector<std::string> decided = {c.number + " > 100", c.number + " BETWEEN 5 AND 3",
                                            c.number + " > 100000",
                                            "(CASE WHEN " + flag + " THEN 1 ELSE 2 END) = 3"};
  std::vector<std::string> out;
  for (const std::string& none : none_passes) {
    for (const std::string& d : decided) {
      const std::string inner = "CASE WHEN " + none + " THEN " + flag + " WHEN " + d + " THEN FALSE ELSE TRUE END";
      const std::string by_length = "CASE WHEN strlen(" + c.text + ") > 10 THEN " + inner + " ELSE " + flag + " END";
      for (const std::string& shape :
           {inner, by_length, "CASE WHEN " + flag + " THEN FALSE WHEN " + by_length + " THEN TRUE END",
            "CASE WHEN " + flag + " THEN FALSE ELSE " + by_length + " END",
            "CASE WHEN " + c.few + " = 'v1' THEN " + by_length + " END", "NOT (" + by_length + ")",
            "(" + by_length + ") IS NULL", "(" + by_length + ") = FALSE"}) {
        out.push_back(shape);
      }
    }
  }
  return out;
}

class NestedCaseFilter : public ReadTarnelTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    std::vector<TarnelResult<ArrayRef>> chunks;
    for (uint64_t start = 0; start < kRows; start += kChunkRows) chunks.emplace_back(chunk(start, std::min(kChunkRows, kRows - start)));
    const DType dtype = chunks.front()->dtype();
    path_ = write_chunks(GetParam(), dtype, std::move(chunks), testing::strategy_named(GetParam()));
  }

  std::string answer(const std::string& table, const std::string& where) {
    auto result = con_->Query("SELECT count(*) || '/' || coalesce(sum(hash(i)), 0) FROM " + table + " WHERE " + where);
    if (result->HasError()) return result->GetError();
    return result->GetValue(0, 0).ToString();
  }

  std::string path_;
};

TEST_P(NestedCaseFilter, KeepsTheRowsDuckDbKeepsOverTheSameFile) {
  const std::string pushed = "read_tarnel('" + path_ + "')";
  const std::string kept = "read_tarnel('" + path_ + "', predicate_pushdown := false)";
  // Every column nullable, none, and the flag of one kind among columns of the other.
  for (const auto& [columns, flag] : {std::pair{kNullable, kNullable}, std::pair{kNonNullable, kNonNullable},
                                      std::pair{kNonNullable, kNullable}, std::pair{kNullable, kNonNullable}}) {
    for (const std::string& where : filters(columns, flag)) {
      const std::string theirs = answer(kept, where);
      ASSERT_NE(theirs.find('/'), std::string::npos) << where << "\n" << theirs;
      EXPECT_EQ(answer(pushed, where), theirs) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Strategies, NestedCaseFilter, ::testing::Values("btrblocks", "compact"));

}  // namespace
}  // namespace tarnel::sql
