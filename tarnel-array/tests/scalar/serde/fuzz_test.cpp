// Hostile scalar messages: mutations of valid bytes, read with matching and
// unrelated types. Reading must end in a value or an error, never a stop.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tarnel/array/scalar/serde/proto.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

// Encodes three valid scalars, overwrites one byte at a time and reads the result back. A message
// that still decodes goes through scalar_from_proto, and its value, if present, is also read
// against every type in readers, most of them unrelated to it. Results are dropped because errors
// are fine; a crash or a process exit is what fails the test.
TEST(ScalarSerdeFuzz, MutatedMessagesGiveScalarsOrErrors) {
  const DType element = DType::decimal(DecimalDType(9, 2), Y);
  const Scalar list = Scalar::list(element,
                                   {Scalar::decimal(DecimalValue(int32_t{-1234}), DecimalDType(9, 2), Y),
                                    Scalar::null(element)},
                                   N);
  const Scalar scalars[] = {list, Scalar::variant(Scalar::from_str("text")), Scalar::from_u64(1u << 20)};
  const DType readers[] = {list.dtype(), DType::variant(N), DType::primitive(PType::U16, Y), DType::utf8(N),
                           DType::primitive(PType::F16, N)};

  // A fixed seed repeats the same mutations on each run with a given standard library.
  std::mt19937 rng(99);
  for (const Scalar& scalar : scalars) {
    const std::vector<uint8_t> valid = proto::encode_to_vec(scalar_to_proto(scalar));
    for (int i = 0; i < 1500; ++i) {
      // Starts from the valid bytes each time, so mutations do not pile up.
      std::vector<uint8_t> bytes = valid;
      const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng);
      bytes[at] = static_cast<uint8_t>(rng());
      if (auto message = proto::ScalarProto::decode(bytes); message.ok()) {
        (void)scalar_from_proto(*message, TarnelSession::empty());
        if (message->value) {
          for (const DType& dtype : readers) (void)scalar_from_proto_value(*message->value, dtype, TarnelSession::empty());
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnel
