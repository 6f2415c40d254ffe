#pragma once
// A random column for the packed-data benchmarks, decoded and bit-packed.

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {

struct PackedColumn {
  PrimitiveArray decoded;
  ArrayRef packed;
};

// `rows` values of `draw(rng)` from a generator seeded with `seed`, and the
// same values bit-packed at `bits` (wider ones kept as patches).
template <class T, class Draw>
PackedColumn packed_column(const TarnelSession& session, size_t rows, uint64_t seed, uint8_t bits, Draw draw) {
  std::mt19937_64 rng(seed);
  std::vector<T> values(rows);
  for (T& v : values) v = static_cast<T>(draw(rng));
  ExecutionCtx ctx(session);
  PrimitiveArray decoded = PrimitiveArray::from_values(std::span<const T>(values), Validity::non_nullable());
  ArrayRef packed = bitpack_encode(decoded, bits, std::nullopt, ctx).value();
  return PackedColumn{std::move(decoded), std::move(packed)};
}

}  // namespace tarnel::fastlanes
