// Slices of bit-packed columns whose packed buffer declares a larger
// alignment than a block boundary has, as a file may: the cut records the
// alignment it has and the rows read back as before.
#include <gtest/gtest.h>

#include "bitpacked_cases.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

TEST(BitPackedSlice, CutsKeepTheAlignmentTheyHave) {
  ExecutionCtx ctx(session());
  const struct {
    unsigned width;
    uint64_t alignment, start, end;
  } cuts[] = {{5, 1024, 1500, 2500}, {3, 4096, 1024, 3000}, {1, 256, 2048, 2049}, {32, 8192, 1100, 2000}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(fmt::format("width {}, alignment {}, rows [{}, {})", c.width, c.alignment, c.start, c.end));
    const cases::Column<uint32_t> column =
        cases::packed_column<uint32_t>(c.width, 3000, 0, 3000, c.width, 0, PType::U8, cases::ValidityForm::NonNullable);
    const BitPackedArray packed = *BitPackedArray::from_array(column.array);
    ByteBuffer wide = ByteBuffer(*packed.packed().as_host()).aligned(Alignment(c.alignment));
    const ArrayRef declared = *BitPackedArray::try_new(BufferHandle(std::move(wide)), PType::U32,
                                                       Validity::non_nullable(), std::nullopt, c.width, 3000, 0);
    const TarnelResult<ArrayRef> cut = bitpacked_slice(*BitPackedArray::from_array(declared), c.start, c.end, ctx);
    ASSERT_TRUE(cut.ok()) << cut.error().to_string();
    const Rows rows = decoded_rows(*cut);
    ASSERT_EQ(rows.size(), c.end - c.start);
    for (uint64_t i = 0; i < rows.size(); ++i) ASSERT_EQ(*rows[i], column.values[c.start + i]) << "row " << i;
  }
}

}  // namespace
}  // namespace tarnel::fastlanes
