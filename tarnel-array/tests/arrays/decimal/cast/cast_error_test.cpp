// The report of a failed decimal cast: the first exact step that fails.
#include <gtest/gtest.h>

#include <string>

#include "tarnel/array/arrays/decimal/decimal_cast_error.hpp"

namespace tarnel {
namespace {

// Passes values to decimal_cast_error and compares the full text of the error it returns. The
// table covers the scale factor, the rescaling, the target precision and the storage, one failure
// per row. The function returns an error even for a value that would cast exactly, so such rows
// expect the general "cannot be represented" message.
struct Case {
  std::string name;
  i256 value;
  DecimalDType from;
  DecimalDType to;
  DecimalType storage;
  std::string message;
};

TEST(DecimalCastError, NamesTheFirstFailingStep) {
  // The product 5 * 10^76, which has 77 digits. The i256 maximum is about 5.79 * 10^76, so 5
  // survives rescaling by 76 digits and then exceeds precision 76, while 6 already overflows in
  // the multiplication.
  const std::string five_e76 = "5" + std::string(76, '0');
  const Case cases[] = {
      {"precision", i256(100), {3, 0}, {2, 0}, DecimalType::I8,
       "Other error: decimal value decimal256(100) does not fit in precision of decimal(2,0)"},
      {"lost digits", i256(12345), {5, 3}, {5, 1}, DecimalType::I32,
       "Other error: Rescaling decimal value 12345 from scale 3 to 1 would lose precision"},
      {"lost digits, negative", i256(-5), {2, 1}, {2, 0}, DecimalType::I8,
       "Other error: Rescaling decimal value -5 from scale 1 to 0 would lose precision"},
      {"rescale overflow", i256(6), {1, 0}, {76, 76}, DecimalType::I256,
       "Other error: Rescaling decimal from scale 0 to 76 overflows"},
      {"rescale fits, precision does not", i256(5), {1, 0}, {76, 76}, DecimalType::I256,
       "Other error: decimal value decimal256(" + five_e76 + ") does not fit in precision of decimal(76,76)"},
      {"scale factor", i256(1), {1, -1}, {76, 76}, DecimalType::I256,
       "Other error: decimal scale factor 10^77 cannot be represented in i256"},
      {"zero passes every step", i256(0), {1, -1}, {76, 76}, DecimalType::I256,
       "Other error: decimal value cannot be represented as i256 after casting from decimal(1,-1) to decimal(76,76)"},
      {"exact value", i256(7), {2, 0}, {4, 2}, DecimalType::I16,
       "Other error: decimal value cannot be represented as i16 after casting from decimal(2,0) to decimal(4,2)"},
      {"storage narrower than precision", i256(40000), {5, 0}, {5, 0}, DecimalType::I16,
       "Other error: decimal value cannot be represented as i16 after casting to decimal(5,0)"},
      {"storage holds it", i256(30000), {5, 0}, {5, 0}, DecimalType::I16,
       "Other error: decimal value cannot be represented as i16 after casting from decimal(5,0) to decimal(5,0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Storage comes before the two dtypes here, unlike in Case. The dtypes share one type, so
    // swapping them would still compile and only the messages would show it.
    const TarnelError error = decimal_cast_error(c.value, c.storage, c.from, c.to);
    EXPECT_EQ(error.kind(), ErrorKind::Other);
    EXPECT_EQ(error.to_string(), c.message);
  }
}

}  // namespace
}  // namespace tarnel
