#pragma once
// The serialization checks of an encoding family's plug-in tests: a round
// trip that gives back the same array and the same bytes, and reads of
// damaged messages that give values or errors, never a stop or a sanitizer
// report.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/testing/serialized_bytes.hpp"

namespace tarnel::test {

// Written with `session`, read back and written again. The read array when
// it is of the same encoding and equal to `array` and the second write gives
// the first one's bytes; none otherwise, the test failed. The second write
// comes first: reading rows records statistics, which a later write carries.
inline std::optional<ArrayRef> round_trip(const ArrayRef& array, const TarnelSession& session) {
  const ArrayContext context;
  const TarnelResult<std::vector<ByteBuffer>> parts = array.serialize(context, session, SerializeOptions{});
  if (!parts.ok()) {
    ADD_FAILURE() << "does not write: " << parts.error().to_string();
    return std::nullopt;
  }
  const std::vector<uint8_t> bytes = flat(*parts);
  const TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(aligned(bytes));
  if (!read.ok()) {
    ADD_FAILURE() << "does not read: " << read.error().to_string();
    return std::nullopt;
  }
  const TarnelResult<ArrayRef> back = read->decode(array.dtype(), array.len(), ReadContext(context.ids()), session);
  if (!back.ok()) {
    ADD_FAILURE() << "does not decode: " << back.error().to_string();
    return std::nullopt;
  }
  const TarnelResult<std::vector<ByteBuffer>> again = back->serialize(context, session, SerializeOptions{});
  const bool same_bytes = again.ok() && flat(*again) == bytes;
  const bool same_encoding = back->encoding_id() == array.encoding_id();
  const bool same_array = back->array_eq(array, EqPrecision::Value);
  EXPECT_TRUE(same_bytes) << "written again, the bytes differ";
  EXPECT_TRUE(same_encoding) << "read back as " << back->encoding_id() << ", written as " << array.encoding_id();
  EXPECT_TRUE(same_array) << "read back unequal";
  if (!same_bytes || !same_encoding || !same_array) return std::nullopt;
  return *back;
}

// How a family's damaged messages are read: `rounds` of damage; a quarter
// of the reads claim a random length below `max_len` instead of the array's
// own (a reader's length is outside input too); `rows_read` rows are read one
// by one from the start (the last row is read too); `other_dtype`, where
// given, is claimed instead of the array's type by an eighth of the reads.
struct DamagedReads {
  DamagedReads(int rounds, uint64_t max_len, uint64_t rows_read, std::optional<DType> other_dtype = std::nullopt)
      : rounds(rounds), max_len(max_len), rows_read(rows_read), other_dtype(std::move(other_dtype)) {}

  int rounds;
  uint64_t max_len;
  uint64_t rows_read;
  std::optional<DType> other_dtype;
};

// `array`'s message damaged `how.rounds` times at random (cut, grown,
// overwritten, bits flipped). Each damaged message that still decodes is
// used as a reader would: rows one by one, the last row, the inner rows and
// the whole executed, then `use(decoded, ctx)`, the family's own kernels.
// Gives how many of the damaged messages decoded.
template <class Use>
size_t read_damaged(const ArrayRef& array, const TarnelSession& session, std::mt19937_64& rng,
                    const DamagedReads& how, Use&& use) {
  ExecutionCtx ctx(session);
  const ArrayContext context;
  const TarnelResult<std::vector<ByteBuffer>> parts = array.serialize(context, session, SerializeOptions{});
  if (!parts.ok()) {
    ADD_FAILURE() << "does not write: " << parts.error().to_string();
    return 0;
  }
  const std::vector<uint8_t> message = flat(*parts);
  size_t decoded = 0;
  for (int round = 0; round < how.rounds; ++round) {
    std::vector<uint8_t> bytes = message;
    damage(bytes, rng);
    const TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(aligned(bytes));
    if (!read.ok()) continue;
    const uint64_t len = round % 4 == 0 && how.max_len > 0 ? rng() % how.max_len : array.len();
    const DType& dtype = how.other_dtype && round % 8 == 1 ? *how.other_dtype : array.dtype();
    const TarnelResult<ArrayRef> back = read->decode(dtype, len, ReadContext(context.ids()), session);
    if (!back.ok()) continue;
    ++decoded;
    for (uint64_t i = 0; i < back->len() && i < how.rows_read; ++i) (void)back->scalar_at(i, ctx);
    if (back->len() > 0) (void)back->scalar_at(back->len() - 1, ctx);
    if (back->len() > 2) {
      const TarnelResult<ArrayRef> inner = back->slice(1, back->len() - 1);
      if (inner.ok()) (void)execute_until_canonical(*inner, ctx);
    }
    (void)execute_until_canonical(*back, ctx);
    use(*back, ctx);
  }
  return decoded;
}

inline size_t read_damaged(const ArrayRef& array, const TarnelSession& session, std::mt19937_64& rng,
                           const DamagedReads& how) {
  return read_damaged(array, session, rng, how, [](const ArrayRef&, ExecutionCtx&) {});
}

}  // namespace tarnel::test
