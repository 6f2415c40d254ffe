// Hostile logical types: mutations of valid flatbuffer and protocol-buffer
// bytes. Reading must end in a type or an error, never a stop, and every
// field of what it accepts must resolve or fail cleanly.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/serde/flatbuffer.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/proto/dtype.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

// Mixes nested structs, lists, a decimal, an extension and both nullabilities, so that a changed
// byte can land in many different kinds of table.
DType rich_type() {
  std::vector<FieldName> names = {"id", "amount", "tags", "point", "geo"};
  std::vector<DType> types = {
      DType::primitive(PType::U64, N),
      DType::decimal(DecimalDType(18, 4), Y),
      DType::list(DType::utf8(Y), Y),
      DType::fixed_size_list(DType::primitive(PType::F32, N), 3, N),
      serde_test::tag(DType::primitive(PType::I64, Y), "wgs84"),
  };
  const DType inner = DType::struct_(StructFields::from_dtypes(FieldNames(std::move(names)), std::move(types)), Y);
  return DType::struct_(StructFields::from_dtypes(FieldNames({"row", "raw"}), {inner, DType::binary(N)}), N);
}

// Every viewed field resolved, however deep; the first failure is returned.
TarnelResult<void> resolve_all(const DType& dtype) {
  switch (dtype.kind()) {
    case DTypeKind::List:
    case DTypeKind::FixedSizeList:
      return resolve_all(dtype.element_type());
    case DTypeKind::Extension:
      return resolve_all(dtype.as_extension()->storage_dtype());
    case DTypeKind::Struct:
      for (const FieldDType& field : dtype.as_struct_fields().dtypes()) {
        // value() decodes a viewed field and may fail; the macro then returns that error at once.
        // The recursion is needed because a decoded struct holds undecoded fields of its own.
        TN_ASSIGN_OR_RETURN(DType resolved, field.value());
        TN_TRY(resolve_all(resolved));
      }
      return {};
    default:
      return {};
  }
}

// Overwrites one to four randomly chosen bytes in its own copy. A position can repeat and a byte
// can receive its old value, so the result may equal the input. The input must not be empty, since
// size() - 1 would wrap around.
std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, std::mt19937& rng) {
  std::uniform_int_distribution<int> flips(1, 4);
  for (int n = flips(rng); n > 0; --n) {
    const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng);
    bytes[at] = static_cast<uint8_t>(rng());
  }
  return bytes;
}

TEST(DTypeSerdeFuzz, MutatedFlatbuffersGiveTypesOrErrors) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(tarnel_expect(rich_type().write_flatbuffer(fbb), "writes"));
  const std::vector<uint8_t> valid(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  TarnelSession session = serde_test::tag_session();
  // With unknown identifiers allowed, a mutation inside an extension's name can still lead to an
  // accepted foreign type.
  session.set_allow_unknown();

  // A fixed seed gives the same mutations on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 rng(20240611);
  size_t accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    auto read = DType::from_flatbuffer(ByteBuffer::copy_from(mutate(valid, rng)), session);
    // An error is a valid outcome here; what the loop rules out is a crash or a stop.
    if (!read.ok()) continue;
    ++accepted;
    if (resolve_all(*read).ok()) {
      // A fully resolvable type writes again.
      flatbuffers::FlatBufferBuilder again;
      EXPECT_TRUE(read->write_flatbuffer(again).ok());
    }
  }
  // Without this check the loop would also pass if every input were refused and nothing were ever
  // resolved or written.
  EXPECT_GT(accepted, 0u);
}

TEST(DTypeSerdeFuzz, MutatedProtobufsGiveTypesOrErrors) {
  const std::vector<uint8_t> valid = proto::encode_to_vec(tarnel_expect(rich_type().to_proto(), "converts"));
  // Unlike the flatbuffer test, this session is not set to allow unknown identifiers.
  TarnelSession session = serde_test::tag_session();

  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    // Refusal can come at two stages: the wire format may not parse, or the parsed message may not
    // describe a valid type.
    auto message = proto::DTypeProto::decode(mutate(valid, rng));
    if (!message.ok()) continue;
    auto read = DType::from_proto(*message, session);
    if (read.ok()) {
      // Whatever was accepted must convert back, with no separate resolving step in between.
      EXPECT_TRUE(read->to_proto().ok());
    }
  }
}

}  // namespace
}  // namespace tarnel
