// Delta arrays: decoding against values encoded here from the layout's
// rules, the position order inside lanes, validity in row order, slices on
// whole blocks, the node's metadata and checks; and the three validity
// transposition kernels.
#include <gtest/gtest.h>

#include <random>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/testing/array_message_writer.hpp>

#include "fastlanes_test_env.hpp"
#include "tarnel/fastlanes/bit_transpose.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

// Takes ints so that byte literals above 0x7F can be written without casts; each is then cut down
// to one byte, so values must stay below 256.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// Encodes whole blocks from the rules alone: the element at transposed
// index t = r * LANES + l sits at position fl_transpose(t); a lane's
// elements, taken by increasing position, are differences from the one
// before (the first from the lane's base).
template <class T>
std::pair<std::vector<T>, std::vector<T>> encode(const std::vector<T>& values, std::mt19937_64& rng) {
  using U = std::make_unsigned_t<T>;
  // Lanes times rows is always 1024: u8 has 128 lanes of 8 rows, u32 has 32 lanes of 32 rows. A
  // block therefore needs as many bases as the type has lanes.
  constexpr size_t lanes = fl_lanes<U>;
  constexpr unsigned rows = fl_bits<U>;
  std::vector<T> bases;
  std::vector<T> deltas(values.size());
  // The division drops a partial block at the end, whose deltas would stay 0 with no bases, so
  // callers pass a multiple of 1024 values.
  for (size_t block = 0; block < values.size() / 1024; ++block) {
    const T* v = values.data() + block * 1024;
    for (size_t l = 0; l < lanes; ++l) {
      std::vector<std::pair<size_t, size_t>> by_position;  // (position, transposed index)
      for (unsigned r = 0; r < rows; ++r) by_position.emplace_back(fl_transpose(r * lanes + l), r * lanes + l);
      // Pairs sort by position first. The deltas must be formed in this order because decoding
      // adds them up along the lane in the same order; each delta is still stored at its
      // transposed index.
      std::sort(by_position.begin(), by_position.end());
      // A random base forces the decoder to use the bases: had they been 0, ignoring them would go
      // unnoticed.
      U previous = static_cast<U>(rng());
      bases.push_back(static_cast<T>(previous));
      for (const auto& [position, t] : by_position) {
        // The difference is taken in the unsigned type, where wrapping is defined: from 250 to 3
        // in u8 it is 9, and adding 9 wraps back to 3. The casts are needed because narrow types
        // are promoted to int before the subtraction.
        deltas[block * 1024 + t] = static_cast<T>(static_cast<U>(static_cast<U>(v[position]) - previous));
        previous = static_cast<U>(v[position]);
      }
    }
  }
  return {bases, deltas};
}

// Offset and length select the visible rows within the encoded blocks and do not change the
// children.
template <class T>
ArrayRef delta_of(const std::vector<T>& values, std::mt19937_64& rng, uint64_t offset, uint64_t len) {
  auto [bases, deltas] = encode<T>(values, rng);
  return *DeltaArray::try_new(prim<T>(bases).into_array(), prim<T>(deltas).into_array(), offset, len);
}

template <class T>
void check_round_trip(std::mt19937_64& rng) {
  ExecutionCtx ctx(session());
  // Three blocks hold 3072 rows, enough for the largest slice below, which ends at 1023 + 2000 =
  // 3023.
  std::vector<T> values(3 * 1024);
  // Values cover the whole range of the type, so many differences wrap and signed types meet
  // negative values.
  for (T& v : values) v = static_cast<T>(rng());
  const Rows all = rows_of(prim<T>(values).array());
  const ArrayRef array = delta_of<T>(values, rng, 0, values.size());
  for (uint64_t offset : {0, 1, 1023}) {
    for (uint64_t len : {0, 1, 1024, 1025, 2000}) {
      SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits, offset " << offset << " len " << len);
      const Rows expected(all.begin() + static_cast<ptrdiff_t>(offset), all.begin() + static_cast<ptrdiff_t>(offset + len));
      // The encoding's own slice is tested directly here, and the general slice of the array a few
      // lines below; both must give the same rows.
      const ArrayRef sliced = *DeltaArray::from_array(array)->slice(offset, offset + len);
      EXPECT_EQ(decoded_rows(sliced), expected);
      EXPECT_EQ(decoded_rows(*array.slice(offset, offset + len)), expected);
      // An empty slice has no last row, and calling back() on an empty vector is undefined.
      if (len > 0) {
        // Slicing the slice down to its last row checks that the offsets add up and that a single
        // value decodes properly from the middle of a lane.
        EXPECT_EQ(rows_of(*sliced.slice(len - 1, len)), Rows{expected.back()});
      }
    }
  }
}

TEST(DeltaDecompress, RoundTripsEveryIntegerType) {
  std::mt19937_64 rng(40);
  check_round_trip<uint8_t>(rng);
  check_round_trip<int8_t>(rng);
  check_round_trip<uint16_t>(rng);
  check_round_trip<int16_t>(rng);
  check_round_trip<uint32_t>(rng);
  check_round_trip<int32_t>(rng);
  check_round_trip<uint64_t>(rng);
  check_round_trip<int64_t>(rng);
}

// Bases 0 and every delta 1: each lane is a run of B consecutive positions,
// so position p holds (p mod B) + 1 whatever the row order of the lane.
template <class T>
void check_unit_deltas() {
  // For u8, positions 0 to 7 hold 1 to 8 and position 8 starts again at 1 in another lane. The
  // largest sum equals the type's bits, so nothing wraps.
  constexpr size_t B = sizeof(T) * 8;
  const ArrayRef array = *DeltaArray::try_new(prim<T>(std::vector<T>(fl_lanes<T>, 0)).into_array(),
                                              prim<T>(std::vector<T>(1024, 1)).into_array(), 0, 1024);
  const Rows rows = decoded_rows(array);
  for (size_t p = 0; p < 1024; ++p) ASSERT_EQ(rows[p], static_cast<int64_t>(p % B + 1)) << B << " bits, position " << p;
}

TEST(DeltaDecompress, UnitDeltasCountWithinEachLane) {
  check_unit_deltas<uint8_t>();
  check_unit_deltas<uint16_t>();
  check_unit_deltas<uint32_t>();
  check_unit_deltas<uint64_t>();
}

TEST(DeltaDecompress, SignedTypesWrapByBits) {
  // A 16-bit type has 64 lanes, hence 64 bases for the single block.
  std::vector<int16_t> bases(64, 0);
  bases[0] = -1;
  std::vector<int16_t> deltas(1024, 0);
  // Transposed index 0 is row 0, whose value is -1 + 1 = 0, a carry out of all 16 bits. Row 1
  // follows in the same lane with delta 0 and must repeat that 0, not the base.
  deltas[0] = 1;
  const ArrayRef array = *DeltaArray::try_new(prim<int16_t>(bases).into_array(), prim<int16_t>(deltas).into_array(), 0, 2);
  EXPECT_EQ(decoded_rows(array), (Rows{0, 0}));
}

TEST(DeltaArray, ValidityComesBackInRowOrder) {
  // Deltas' validity bit 64 holds row 1, bit 8 holds row 64.
  std::vector<bool> bits(1024, false);
  // Validity is stored in the transposed order of the deltas, so these three bits mark rows 0, 1
  // and 64 and not rows 0, 64 and 8.
  bits[0] = true;
  bits[64] = true;
  bits[8] = true;
  const PrimitiveArray deltas =
      PrimitiveArray::from_values(std::span<const uint8_t>(std::vector<uint8_t>(1024, 0)), Validity::from_array(bools(bits)));
  // With bases of 7 and deltas of 0 each valid row reads 7, so what the test distinguishes is the
  // validity alone.
  const ArrayRef array = *DeltaArray::try_new(prim<uint8_t>(std::vector<uint8_t>(128, 7)).into_array(),
                                              deltas.array(), 0, 1024);
  // Non-nullable bases under nullable deltas: the array takes the deltas' nullability.
  EXPECT_EQ(array.dtype(), DType::primitive(PType::U8, Nullability::Nullable));
  const Rows rows = decoded_rows(array);
  for (size_t r = 0; r < 1024; ++r) {
    const bool valid = r == 0 || r == 1 || r == 64;
    EXPECT_EQ(rows[r].has_value(), valid) << r;
  }
  // Slices of one row check that the validity is brought into row order before it is cut: bit 1 of
  // the stored validity is clear, though row 1 is valid.
  EXPECT_EQ(rows_of(*array.slice(1, 2)), (Rows{7}));
  EXPECT_EQ(rows_of(*array.slice(2, 3)), (Rows{std::nullopt}));
}

TEST(DeltaArray, SlicesKeepWholeBlocks) {
  // Three blocks of u32 need 3 x 32 = 96 bases. The length of 3000 is shorter than the 3072
  // deltas, so the last block is only partly visible.
  const TarnelResult<ArrayRef> made = DeltaArray::try_new(prim<uint32_t>(std::vector<uint32_t>(96, 0)).into_array(),
                                                          prim<uint32_t>(std::vector<uint32_t>(3072, 0)).into_array(), 0, 3000);
  ASSERT_TRUE(made.ok()) << error_text(made);
  const ArrayRef array = *made;
  // Rows 1500 to 2099 touch the blocks starting at 1024 and 2048. Both are kept whole, since a
  // lane decodes only from its base, and the offset becomes 1500 - 1024 = 476.
  const TarnelResult<ArrayRef> first = DeltaArray::from_array(array)->slice(1500, 2100);
  ASSERT_TRUE(first.ok()) << error_text(first);
  const DeltaArray sliced = *DeltaArray::from_array(*first);
  EXPECT_EQ(sliced.bases().len(), 64U);
  EXPECT_EQ(sliced.deltas().len(), 2048U);
  EXPECT_EQ(sliced.offset(), 476U);
  EXPECT_EQ(sliced.len(), 600U);
  // Slices compose: rows 100..200 of the slice lie in its first block only.
  const DeltaArray again = *DeltaArray::from_array(*sliced.slice(100, 200));
  // The new start is 476 + 100 = 576 and the end 676, both below 1024, so the second block and its
  // 32 bases can be dropped.
  EXPECT_EQ(again.deltas().len(), 1024U);
  EXPECT_EQ(again.offset(), 576U);
  EXPECT_EQ(again.len(), 100U);
  // The bound is the slice's own length of 600, not the 2048 deltas that it still holds.
  EXPECT_FALSE(sliced.slice(600, 700).ok());
}

TEST(DeltaPlugin, MetadataAndChecks) {
  const ArrayRef two_blocks = *DeltaArray::try_new(prim<uint8_t>(std::vector<uint8_t>(256, 0)).into_array(),
                                                   prim<uint8_t>(std::vector<uint8_t>(2048, 0)).into_array(), 5, 10);
  // The serialized form is compared byte for byte, as files already written depend on it.
  EXPECT_EQ(*array_plugin<DeltaPlugin>().serialize_metadata(two_blocks), hex({0x08, 0x80, 0x10, 0x10, 0x05}));
  const ArrayPluginRef plugin = array_plugin<DeltaPlugin>();
  // Calls the plugin as a reader would, with the type, the length and the metadata given
  // separately from the children. The node has no buffers of its own.
  const auto rebuild = [&](const DType& dtype, uint64_t len, std::vector<uint8_t> metadata,
                           std::vector<ArrayRef> children) {
    return plugin.deserialize(dtype, len, metadata, {}, ArrayChildrenVec(std::move(children)), session());
  };
  const DType u8 = DType::primitive(PType::U8, Nullability::NonNullable);
  const ArrayRef bases = prim<uint8_t>(std::vector<uint8_t>(128, 0)).into_array();
  const ArrayRef deltas = prim<uint8_t>(std::vector<uint8_t>(1024, 0)).into_array();
  const ArrayRef bases_3000 = prim<uint8_t>(std::vector<uint8_t>(375, 0)).into_array();
  const ArrayRef deltas_3000 = prim<uint8_t>(std::vector<uint8_t>(3000, 0)).into_array();
  // The unaltered parts must be accepted first, so that each refusal below can be put down to the
  // one thing its case changes.
  EXPECT_TRUE(rebuild(u8, 1024, hex({0x08, 0x80, 0x08}), {bases, deltas}).ok());
  // All cases are deserialized while the table is built, and the loop only compares messages. The
  // text matters as much as the failure, because it shows which check answered first when several
  // would refuse.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"offset of a whole block", rebuild(u8, 0, hex({0x08, 0x80, 0x08, 0x10, 0x80, 0x08}), {bases, deltas}),
       "offset must be less than 1024: 1024"},
      // 3000 deltas read with 128 x 3000 / 1024 = 375 bases; the array's checks refuse them.
      {"deltas of part of a block", rebuild(u8, 10, hex({0x08, 0xB8, 0x17}), {bases_3000, deltas_3000}),
       "deltas length (3000) must be a multiple of 1024"},
      {"the offset before the array's checks",
       rebuild(u8, 10, hex({0x08, 0xB8, 0x17, 0x10, 0x80, 0x08}), {bases_3000, deltas_3000}),
       "offset must be less than 1024: 1024"},
      {"a text node", rebuild(DType::utf8(Nullability::NonNullable), 1024, hex({0x08, 0x80, 0x08}), {bases, deltas}),
       "Other error: Cannot convert DType utf8 into PType"},
      {"rows past the deltas", rebuild(u8, 1025, hex({0x08, 0x80, 0x08}), {bases, deltas}), "offset + len, 0 + 1025"},
      {"a float node", rebuild(DType::primitive(PType::F32, Nullability::NonNullable), 1024, hex({0x08, 0x80, 0x08}),
                               {prim<float>(std::vector<float>(32, 0)).into_array(),
                                prim<float>(std::vector<float>(1024, 0)).into_array()}),
       "Unsupported ptype f32"},
      {"one child", rebuild(u8, 1024, hex({0x08, 0x80, 0x08}), {bases}), "DeltaArray expects 2 children, got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is searched for within the message, so context around it may change
    // without breaking the case.
    EXPECT_TRUE(has(error_text(c.result), c.expected)) << error_text(c.result);
  }
  // Both children are 32 bits wide and differ only in sign, which is already enough to refuse
  // them.
  EXPECT_TRUE(has(error_text(DeltaArray::try_new(prim<int32_t>(std::vector<int32_t>(32, 0)).into_array(),
                                                 prim<uint32_t>(std::vector<uint32_t>(1024, 0)).into_array(), 0, 1)),
                  "DeltaArray: bases and deltas must have the same dtype"));
}

// A u8 node written whole, then given other metadata and other buffer
// lengths, as a damaged file would hold it, and read back.
TEST(DeltaPlugin, CraftedNodesReadTheirBasesByTheProductOfLanesAndDeltas) {
  const ArrayRef three_blocks = *DeltaArray::try_new(prim<uint8_t>(std::vector<uint8_t>(384, 0)).into_array(),
                                                     prim<uint8_t>(std::vector<uint8_t>(3072, 0)).into_array(), 0, 10);
  // The two sizes are in bytes; for u8 they equal the number of elements left in each child.
  struct Case {
    const char* name;
    std::vector<uint8_t> metadata;
    size_t bases_bytes;
    size_t deltas_bytes;
    const char* expected;
  };
  // In the first case sizes and metadata agree with each other, so only the rule of whole blocks
  // can refuse it. In the second the product would wrap to 0 in 64 bits, so the length must be
  // refused before it is used to size the bases.
  const Case cases[] = {
      {"deltas of part of a block", hex({0x08, 0xB8, 0x17}), 375, 3000,
       "deltas length (3000) must be a multiple of 1024"},
      // 128 lanes x 2^57 deltas is 2^64.
      {"a product past 64 bits", hex({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}), 384, 3072,
       "DeltaArray deltas length 144115188075855872 is too long"},
  };
  const auto arrays = session().get_or_insert_default<ArraySession>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ArrayMessageWriter writer(*arrays, {},
                                    test::MessageEdits{
                                        .metadata = [&](size_t node, std::vector<uint8_t>& metadata) {
                                          // Node 0 is the delta array itself; the nodes of its
                                          // children keep the metadata they were written with.
                                          if (node == 0) metadata = c.metadata;
                                        },
                                        .buffer = [&](size_t index, std::vector<uint8_t>& bytes) {
                                          // Buffer 0 belongs to the bases and the other one to the
                                          // deltas, following the order of the children.
                                          bytes.resize(index == 0 ? c.bases_bytes : c.deltas_bytes);
                                        }});
    const ByteBuffer message = writer.write(three_blocks);
    const TarnelResult<SerializedArray> read = SerializedArray::try_from_buffer(message);
    // The message itself must still parse, so the error below comes from decoding the node and not
    // from a broken message.
    ASSERT_TRUE(read.ok()) << read.error().to_string();
    const TarnelResult<ArrayRef> decoded =
        read->decode(three_blocks.dtype(), three_blocks.len(), ReadContext(writer.ids()), session());
    EXPECT_TRUE(has(error_text(decoded), c.expected)) << error_text(decoded);
  }
}

// Output bit O of a block is input bit fl_transpose(O).
std::vector<uint8_t> reference_untranspose(const std::vector<uint8_t>& in) {
  // A slow bit-by-bit model that rests only on fl_transpose, so the kernels are compared with the
  // layout rule and not with each other.
  std::vector<uint8_t> out(in.size(), 0);
  for (size_t block = 0; block < in.size() / 128; ++block) {
    for (size_t o = 0; o < 1024; ++o) {
      const size_t from = block * 1024 + fl_transpose(o);
      // Bits count from the lowest of each byte. Output bit 1, for example, comes from input bit
      // 64, the lowest bit of byte 8. The output starts as zeros, so only set bits need to be
      // written.
      if ((in[from / 8] >> (from % 8)) & 1) out[(block * 1024 + o) / 8] |= static_cast<uint8_t>(1U << (o % 8));
    }
  }
  return out;
}

TEST(BitTranspose, EveryKernelGivesTheSameBits) {
  std::mt19937_64 rng(112);
  // The portable kernel runs on each machine; the others are added only when the processor reports
  // the instructions they use, as calling them elsewhere would end the test with an illegal
  // instruction.
  std::vector<UntransposeBitsFn> kernels{&untranspose_bits_portable};
  const CpuFeatures& cpu = detected_cpu_features();
  if (cpu.bmi2) kernels.push_back(&untranspose_bits_bmi2);
  if (cpu.avx512f && cpu.avx512bw && cpu.avx512_vbmi) kernels.push_back(&untranspose_bits_vbmi);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> in(128);
    for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
    // The first two rounds replace the random block with all zeros and all ones, where a stray or
    // a lost bit shows at once.
    if (round == 0) std::fill(in.begin(), in.end(), 0);
    if (round == 1) std::fill(in.begin(), in.end(), 0xFF);
    const std::vector<uint8_t> expected = reference_untranspose(in);
    for (UntransposeBitsFn kernel : kernels) {
      // Each kernel writes to a fresh buffer, so it cannot pass on bytes left behind by the one
      // before.
      std::vector<uint8_t> out(128);
      kernel(in.data(), out.data());
      EXPECT_EQ(out, expected);
    }
  }
}

TEST(BitTranspose, SingleBitsMoveAsDocumented) {
  // Fixed pairs pin the direction of the move: bit 8 goes to 64, but bit 64 goes to 1, so a kernel
  // that applied the inverse order would fail.
  const struct {
    size_t in;
    size_t out;
  } cases[] = {{0, 0}, {64, 1}, {8, 64}, {1, 128}};
  for (const auto& c : cases) {
    BitBufferMut bits = BitBufferMut::with_capacity(1024);
    bits.append_n(false, 1024);
    bits.set(c.in);
    const BitBuffer out = *untranspose_bit_buffer(std::move(bits).freeze());
    // All 1024 positions are checked, so the bit must arrive at its place and must not be copied
    // anywhere else.
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(out.value(i), i == c.out) << c.in << " -> " << i;
  }
}

TEST(BitTranspose, HonoursTheBitOffsetAndRefusesPartialBlocks) {
  std::mt19937_64 rng(7);
  BitBufferMut bits = BitBufferMut::with_capacity(1024 + 3);
  std::vector<bool> logical(1024);
  // The three leading bits are set so that a kernel reading from the start of the byte mixes them
  // into its result and fails.
  bits.append_n(true, 3);  // bits before the buffer's window
  for (size_t i = 0; i < 1024; ++i) {
    logical[i] = rng() % 2 == 0;
    bits.append_n(logical[i], 1);
  }
  // The window holds exactly 1024 bits but starts at bit 3 of a byte, so its bits must be shifted
  // into place before a kernel that works on bytes can use them.
  const BitBuffer window = std::move(bits).freeze().slice(3, 1027);
  const BitBuffer out = *untranspose_bit_buffer(window);
  for (size_t o = 0; o < 1024; ++o) ASSERT_EQ(out.value(o), logical[fl_transpose(o)]) << o;
  // 1040 bits are 130 whole bytes but not a whole number of 1024-bit blocks, so a check for full
  // bytes alone would let them through.
  BitBufferMut partial = BitBufferMut::with_capacity(1040);
  partial.append_n(false, 1040);
  EXPECT_FALSE(untranspose_bit_buffer(std::move(partial).freeze()).ok());
}

}  // namespace
}  // namespace tarnel::fastlanes
