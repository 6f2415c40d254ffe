/*
 * Gives tests a plain ordered map to compare real patches against. build turns a model into index,
 * value and optional chunk offset arrays, adding the layout's offset to each row, and read
 * subtracts that offset again, so a test can compare two models with ==. An empty model and absent
 * patches stand for each other in both directions. read reports a broken invariant as a non-fatal
 * gtest failure and keeps walking.
 */
#pragma once
// A naive model of patches for tests: a map from row to an optional i32
// value over `len` rows. Builds real `Patches` in any index type, with an
// offset and chunk offsets, and reads `Patches` back into the model.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::testing_patches {

struct Model {
  uint64_t len = 0;
  // A row missing here is unpatched, while a row mapped to nullopt is patched with null; the two
  // do not compare equal. The map's order gives build its indices already increasing.
  std::map<uint64_t, std::optional<int32_t>> rows;

  bool operator==(const Model&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Model& m) {
  os << "len " << m.len << " {";
  for (const auto& [row, value] : m.rows) {
    os << " " << row << ":";
    if (value) {
      os << *value;
    } else {
      os << "null";
    }
  }
  return os << " }";
}

struct Layout {
  PType index_type = PType::U32;
  uint64_t offset = 0;
  bool chunked = false;
  uint64_t chunk_base = 0;  // added to every chunk offset
  // Must be true if the model holds a null: otherwise i32_values drops the validity and the null
  // is stored as a valid 0.
  bool nullable_values = false;
};

template <class T>
ArrayRef typed_array(const std::vector<uint64_t>& values) {
  // The conversion is silent, so every value must fit T: 260 in a U8 array would become 4.
  std::vector<T> narrowed(values.begin(), values.end());
  return PrimitiveArray::from_values<T>(std::span<const T>(narrowed), Validity::non_nullable()).into_array();
}

inline ArrayRef unsigned_array(PType type, const std::vector<uint64_t>& values) {
  return match_each_unsigned_integer_ptype(type, [&]<class T>() { return typed_array<T>(values); });
}

inline ArrayRef i32_values(const std::vector<std::optional<int32_t>>& values, bool nullable) {
  std::vector<int32_t> plain;
  std::vector<bool> valid;
  for (const auto& v : values) {
    plain.push_back(v.value_or(0));
    valid.push_back(v.has_value());
  }
  Validity validity = Validity::non_nullable();
  if (nullable) {
    BitBufferMut bits = BitBufferMut::with_capacity(valid.size());
    for (bool b : valid) bits.append(b);
    validity = Validity::from_array(BoolArray::from_bit_buffer(std::move(bits).freeze()).into_array());
  }
  return PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(plain), std::move(validity)).into_array();
}

// The chunk offsets of patches built with offset_within_chunk 0: entry j is
// chunk_base plus the number of patches stored below chunk c(0) + j.
inline std::vector<uint64_t> chunk_offsets_for(const std::vector<uint64_t>& stored, uint64_t offset, uint64_t len,
                                               uint64_t base) {
  std::vector<uint64_t> out;
  if (len == 0) return out;
  // Chunks are counted over stored indices, not rows. With chunks of 1024, offset 1000 and len 100
  // touch chunks 0 and 1, though 100 rows would fit in one.
  const uint64_t first_chunk = offset / Patches::kChunkLen;
  const uint64_t last_chunk = (offset + len - 1) / Patches::kChunkLen;
  for (uint64_t c = first_chunk; c <= last_chunk; ++c) {
    const uint64_t chunk_start = c * Patches::kChunkLen;
    // Stopping at the first index not below the chunk start relies on stored being sorted. A chunk
    // without patches repeats its neighbour's count: stored 3 and 2050 give 0, 1, 1.
    uint64_t below = 0;
    while (below < stored.size() && stored[below] < chunk_start) ++below;
    out.push_back(base + below);
  }
  return out;
}

inline std::optional<Patches> build(const Model& model, const Layout& layout) {
  // The constructor refuses empty indices, so a model without rows has no patches at all.
  if (model.rows.empty()) return std::nullopt;
  std::vector<uint64_t> stored;
  std::vector<std::optional<int32_t>> values;
  for (const auto& [row, value] : model.rows) {
    stored.push_back(row + layout.offset);
    values.push_back(value);
  }
  std::optional<ArrayRef> chunks;
  if (layout.chunked) {
    chunks = unsigned_array(PType::U64, chunk_offsets_for(stored, layout.offset, model.len, layout.chunk_base));
  }
  TarnelResult<Patches> built = Patches::try_new(model.len, layout.offset, unsigned_array(layout.index_type, stored),
                                                 i32_values(values, layout.nullable_values), chunks);
  EXPECT_TRUE(built.ok()) << built.error().to_string();
  return std::move(built).value();
}

// Reads patches back, checking their invariants on the way.
inline Model read(const std::optional<Patches>& patches, uint64_t expected_len, ExecutionCtx& ctx) {
  // Absent patches carry no length, so the model takes the caller's.
  Model out{expected_len, {}};
  if (!patches) return out;
  EXPECT_EQ(patches->array_len(), expected_len);
  EXPECT_GT(patches->num_patches(), 0u) << "patches never hold zero entries";
  EXPECT_FALSE(patches->indices().dtype().is_nullable());
  PrimitiveArray at = *to_primitive(patches->indices(), ctx);
  PrimitiveArray values = *to_primitive(patches->values(), ctx);
  EXPECT_EQ(values.ptype(), PType::I32);
  const Mask valid = *values.validity().to_logical(values.len(), ctx);
  std::vector<uint64_t> stored = match_each_unsigned_integer_ptype(at.ptype(), [&]<class T>() {
    const auto s = at.as_slice<T>();
    return std::vector<uint64_t>(s.begin(), s.end());
  });
  for (size_t i = 0; i < stored.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(stored[i - 1], stored[i]) << "indices strictly increase";
    }
    // An index below the offset wraps to a huge unsigned row, which the next check then reports.
    const uint64_t row = stored[i] - patches->offset();
    EXPECT_LT(row, expected_len);
    // The bit buffer is asked for only when the mask is mixed; the two uniform cases are settled
    // first.
    const bool is_valid = valid.all_true() || (!valid.all_false() && valid.values()->bit_buffer().value(i));
    out.rows[row] = is_valid ? std::optional<int32_t>(values.as_slice<int32_t>()[i]) : std::nullopt;
  }
  return out;
}

// Patches each row with probability density and never with null; density 0 gives an empty model.
inline Model random_model(std::mt19937_64& rng, uint64_t len, double density) {
  Model m{len, {}};
  std::bernoulli_distribution pick(density);
  std::uniform_int_distribution<int32_t> value(-1000, 1000);
  for (uint64_t r = 0; r < len; ++r) {
    if (pick(rng)) m.rows[r] = value(rng);
  }
  return m;
}

}  // namespace tarnel::testing_patches
