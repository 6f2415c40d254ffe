// The dictionary layout has the default schemes compress a column only where
// its root may become a dictionary. A "no" must never hide a dictionary that
// compressing would have chosen, or a column would lose its dictionary
// layout; a "yes" is the compression itself.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/encodings/builtin_session.hpp"

namespace tarnel::btrblocks {
namespace {

ArrayRef ints(uint64_t n, uint64_t distinct, std::optional<uint64_t> null_every = std::nullopt) {
  std::vector<int64_t> values(n);
  for (uint64_t i = 0; i < n; ++i) values[i] = static_cast<int64_t>((i * 7919) % distinct) * 1000003;
  if (!null_every) return PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(values), Validity::non_nullable()).into_array();
  std::unique_ptr<bool[]> valid(new bool[n]);
  for (uint64_t i = 0; i < n; ++i) valid[i] = i % *null_every != 0;
  const Validity validity = Validity::from_array(
      BoolArray::from_bools(std::span<const bool>(valid.get(), n), Validity::non_nullable()).into_array());
  return PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(values), validity).into_array();
}

ArrayRef strings(uint64_t n, uint64_t distinct, const std::string& prefix) {
  std::vector<std::string> owned(n);
  std::vector<std::optional<std::string_view>> values(n);
  for (uint64_t i = 0; i < n; ++i) {
    owned[i] = prefix + std::to_string((i * 31) % distinct);
    values[i] = owned[i];
  }
  return VarBinViewArray::from_values(values, DType::utf8(Nullability::NonNullable)).into_array();
}

TEST(RootChoice, NoSaysCompressionGivesNoDictionary) {
  ExecutionCtx exec(builtin_session());
  const auto compressor = default_compressor();
  struct Case {
    const char* name;
    ArrayRef array;
    std::optional<bool> may;  // what the answer must be, when it is certain
  };
  const std::vector<Case> cases = {
      {"empty", ints(0, 1), false},
      {"every row null", ints(100, 1, 1), false},
      {"constant", ints(100, 1), false},
      {"distinct integers", ints(100, 100), false},
      {"few distinct integers", ints(5000, 12), true},
      {"few distinct integers, some null", ints(5000, 12, 7), true},
      // The string estimate keys on a view's length and first bytes: a
      // shared prefix makes distinct values look few.
      {"distinct strings, shared prefix", strings(100, 100, "name-"), std::nullopt},
      {"distinct strings", strings(100, 100, ""), std::nullopt},
      {"few distinct strings", strings(5000, 9, "city "), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto probed = compressor->compress_if_root_may_be(c.array, compressor::kDictSchemeIds, exec);
    ASSERT_TRUE(probed.ok()) << probed.error().to_string();
    const bool may = probed->has_value();
    if (c.may) {
      EXPECT_EQ(may, *c.may);
    }
    auto compressed = compressor->compress(c.array, exec);
    ASSERT_TRUE(compressed.ok()) << compressed.error().to_string();
    if (!may) {
      EXPECT_FALSE(compressed->is<Dict>());
    } else {
      // What the probe compressed is what compressing gives.
      EXPECT_EQ((*probed)->encoding_id(), compressed->encoding_id());
      EXPECT_EQ((*probed)->nbytes(), compressed->nbytes());
    }
    if (c.may == true) {
      EXPECT_TRUE(compressed->is<Dict>());
    }
  }
}

}  // namespace
}  // namespace tarnel::btrblocks
