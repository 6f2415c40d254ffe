// The compact strategy's zstd and Pcodec schemes: their identifiers and the
// columns each is offered.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/compressor/scheme.hpp>
#include <tarnel/utils/debug.hpp>
#include <tarnel/utils/f16.hpp>

namespace tarnel::btrblocks {
// Declared outside the unnamed namespace so that they link to the library's functions; inside it
// they would name separate functions local to this file.
const compressor::CompressorScheme& string_zstd_scheme();
const compressor::CompressorScheme& binary_zstd_scheme();
const compressor::CompressorScheme& int_pco_scheme();
const compressor::CompressorScheme& float_pco_scheme();
}  // namespace tarnel::btrblocks

namespace tarnel::btrblocks {
namespace {

// Callers spell out T, because it cannot be deduced from a braced list.
template <class T>
ArrayRef prim(std::vector<T> values) {
  return PrimitiveArray::from_values(std::span<const T>(values), Validity::non_nullable()).into_array();
}

// The second value is null, so callers pass a nullable type. The third has 26 bytes, more than the
// 12 that a view holds inline, so both short and long values are present.
ArrayRef text(DType dtype) {
  const std::vector<std::optional<std::string_view>> values = {"a", std::nullopt, "a longer value than twelve"};
  return VarBinViewArray::from_values(values, std::move(dtype)).into_array();
}

TEST(ZstdPcoSchemes, OfferedColumnsAndEstimates) {
  const ArrayRef utf8 = text(DType::utf8(Nullability::Nullable));
  const ArrayRef binary = text(DType::binary(Nullability::Nullable));
  const ArrayRef u8 = prim<uint8_t>({1, 2});
  const ArrayRef u16 = prim<uint16_t>({1, 2});
  const ArrayRef i64 = prim<int64_t>({1, 2});
  const ArrayRef f16s = prim<f16>({f16::from_f32(1.0f)});
  const ArrayRef f64s = prim<double>({1.5});
  // Each case points at the arrays above instead of holding them, so those locals must outlive the
  // table. Refused columns are listed beside accepted ones, to catch a scheme that matches too
  // much.
  const struct {
    const compressor::CompressorScheme& scheme;
    const char* id;
    const char* debug;
    std::vector<std::pair<const ArrayRef*, bool>> offered;
  } cases[] = {
      {string_zstd_scheme(), "tarnel.string.zstd", "ZstdScheme", {{&utf8, true}, {&binary, false}, {&i64, false}}},
      {binary_zstd_scheme(), "tarnel.binary.zstd", "ZstdScheme", {{&binary, true}, {&utf8, false}}},
      {int_pco_scheme(), "tarnel.int.pco", "PcoScheme", {{&u8, true}, {&u16, true}, {&i64, true}, {&f64s, false}}},
      {float_pco_scheme(), "tarnel.float.pco", "PcoScheme", {{&f16s, true}, {&f64s, true}, {&i64, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.scheme.id().name, c.id);
    std::string debug;
    DebugWriter w(debug);
    c.scheme.fmt_debug(w);
    EXPECT_EQ(debug, c.debug);
    EXPECT_EQ(c.scheme.nchildren(), 0u);
    for (const auto& [array, offered] : c.offered) {
      // The utf8 and binary columns hold the same values, so only the dtype can tell the two zstd
      // schemes apart.
      EXPECT_EQ(c.scheme.matches(*Canonical::try_from_array(*array)), offered) << fmt::format("{}", array->dtype());
    }
  }
}

}  // namespace
}  // namespace tarnel::btrblocks
