// Decimals DuckDB cannot hold (more than 38 digits, a negative scale) are
// read as DOUBLE at any depth, take no filters and answer every query.

#include <tarnel/array/arrays/decimal/decimal.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

// Builds a file whose decimal columns fall outside what DuckDB can hold, at the top level and
// inside a struct, and checks the types and answers DuckDB gives for it. The values follow from
// the row number alone, so the test can state the same rows in SQL as a native table and compare
// the two. The writer and that SQL must change together.
class WideDecimalTest : public ReadTarnelTest {
 protected:
  // i: 0..n-1; wide: i + 0.25 as decimal(50, 2); hundreds: i * 100 as
  // decimal(10, -2) (unscaled i); rec.w: -i as decimal(40, 0), rec.k: i.
  std::string write_wide(uint64_t rows) {
    // Precision 50 and 40 pass DuckDB's 38 digits; the 10 digits of `hundreds` would fit, and only
    // its negative scale rules it out.
    const DType wide = DType::decimal(DecimalDType(50, 2), Nullability::NonNullable);
    const DType hundreds = DType::decimal(DecimalDType(10, -2), Nullability::NonNullable);
    const DType rec_w = DType::decimal(DecimalDType(40, 0), Nullability::NonNullable);
    const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
    const StructFields rec_fields = StructFields::from_pairs({{"w", rec_w}, {"k", i64}});
    const StructFields fields = StructFields::from_pairs(
        {{"i", i64}, {"wide", wide}, {"hundreds", hundreds}, {"rec", DType::struct_(rec_fields, Nullability::NonNullable)}});
    std::vector<int64_t> i(rows), wide_values(rows), negated(rows);
    for (uint64_t r = 0; r < rows; ++r) {
      i[r] = static_cast<int64_t>(r);
      // Unscaled at scale 2: row 3 stores 325, which reads as 3.25.
      wide_values[r] = static_cast<int64_t>(r) * 100 + 25;
      negated[r] = -static_cast<int64_t>(r);
    }
    auto ints = [](const std::vector<int64_t>& values) {
      return PrimitiveArray::from_values(std::span<const int64_t>(values), Validity::non_nullable()).into_array();
    };
    // The declared precision makes a column wide, not its values: these all fit in 64-bit
    // integers.
    auto decimals = [](const std::vector<int64_t>& values, DecimalDType decimal) {
      return DecimalArray::new_i64(Buffer<int64_t>::copy_from(std::span<const int64_t>(values)), decimal,
                                   Validity::non_nullable());
    };
    // The children go in the order of `rec_fields`: w, then k.
    auto rec = StructArray::try_new_with_fields({decimals(negated, DecimalDType(40, 0)), ints(i)}, rec_fields, rows,
                                                Validity::non_nullable());
    EXPECT_TRUE(rec.ok()) << rec.error();
    auto table = StructArray::try_new_with_fields(
        {ints(i), decimals(wide_values, DecimalDType(50, 2)), decimals(i, DecimalDType(10, -2)), *rec}, fields, rows,
        Validity::non_nullable());
    EXPECT_TRUE(table.ok()) << table.error();
    std::vector<TarnelResult<ArrayRef>> chunks;
    // All rows go in as a single chunk.
    chunks.push_back(std::move(table).value());
    return write_chunks("wide", DType::struct_(fields, Nullability::NonNullable), std::move(chunks));
  }
};

TEST_F(WideDecimalTest, DecimalsDuckDBCannotHoldAreReadAsDouble) {
  const std::string path = write_wide(5000);
  auto types = con_->Query("SELECT typeof(wide), typeof(hundreds), typeof(rec) FROM read_tarnel('" + path + "') LIMIT 1");
  ASSERT_FALSE(types->HasError()) << types->GetError();
  EXPECT_EQ(types->GetValue(0, 0).ToString(), "DOUBLE");
  EXPECT_EQ(types->GetValue(1, 0).ToString(), "DOUBLE");
  // The field k keeps its BIGINT beside a converted w: the change is made per field, not for the
  // whole struct.
  EXPECT_EQ(types->GetValue(2, 0).ToString(), "STRUCT(w DOUBLE, k BIGINT)");

  // Whole numbers and quarters of this size are exact in binary floating point, so even the sum
  // compares without a tolerance.
  ASSERT_FALSE(con_->Query("CREATE TABLE native AS SELECT range AS i, range + 0.25 AS wide, range * 100.0 AS hundreds, "
                           "{'w': -range::DOUBLE, 'k': range} AS rec FROM range(5000)")
                   ->HasError());
  const std::string pushed = "read_tarnel('" + path + "')";
  const std::string kept = "read_tarnel('" + path + "', predicate_pushdown := false)";
  // The bounds pick known rows: `wide > 4000.1` starts at row 4000 (4000.25), `hundreds = 1200` is
  // row 12 alone, `rec.w < -4990` leaves rows 4991 to 4999, and the OR takes rows 0 and 7.
  for (const char* query : {"SELECT * FROM {t}", "SELECT i FROM {t} WHERE wide > 4000.1",
                            "SELECT i FROM {t} WHERE hundreds = 1200", "SELECT i FROM {t} WHERE rec.w < -4990",
                            "SELECT i FROM {t} WHERE rec.k = 7 OR wide < 1", "SELECT sum(wide), max(hundreds) FROM {t}"}) {
    EXPECT_EQ(differing_rows_between(query, pushed, "native"), 0u) << query;
    // Comparing with push-down turned off tells a filter's error from one in reading the values.
    EXPECT_EQ(differing_rows_between(query, pushed, kept), 0u) << query;
  }
}

}  // namespace
}  // namespace tarnel::sql
