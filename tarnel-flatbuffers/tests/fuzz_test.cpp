// Hostile bytes: random buffers and mutations of valid ones. Verification
// must end with a verdict, and whatever it accepts must be fully readable
// through the generated accessors: every buffer sits in an exactly-sized
// block, so ASan reports any read that verification did not cover.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fb_test_support.hpp"
#include "tarnel/flatbuffers/array.hpp"
#include "tarnel/flatbuffers/dtype.hpp"

namespace tarnel::fb {
namespace {

using testing::AlignedBytes;
using testing::finish;
namespace a = array;
namespace d = dtype;
using ::flatbuffers::FlatBufferBuilder;
using ::flatbuffers::Offset;

// Adding up the elements forces a read of each one, and those reads are the point: the total means
// nothing. A null vector, which is what an accessor gives for an absent field, counts as zero.
uint64_t sum_bytes(const ::flatbuffers::Vector<uint8_t>* v) {
  uint64_t sum = 0;
  if (v != nullptr) {
    for (uint8_t x : *v) sum += x;
  }
  return sum;
}

// The cast to unsigned keeps bytes above 0x7f from being sign-extended where char is signed: 0xCE
// adds 206, not -50.
uint64_t sum_string(const ::flatbuffers::String* s) {
  uint64_t sum = 0;
  if (s != nullptr) {
    for (char c : s->string_view()) sum += static_cast<uint8_t>(c);
  }
  return sum;
}

// Reads every field of a logical type, as a decoder would.
uint64_t walk_dtype(const d::DType* t) {
  // An absent child type ends the recursion here, so callers pass accessor results on unchecked.
  if (t == nullptr) return 0;
  uint64_t sum = static_cast<uint8_t>(t->type_type());
  switch (t->type_type()) {
    case d::Type::Null:
      return sum + (t->type_as_Null() != nullptr);
    case d::Type::Bool:
      return sum + (t->type_as_Bool() ? t->type_as_Bool()->nullable() : 0);
    case d::Type::Primitive:
      if (auto p = t->type_as_Primitive()) sum += p->ptype() + p->nullable();
      return sum;
    case d::Type::Decimal:
      if (auto p = t->type_as_Decimal()) sum += p->precision() + static_cast<uint8_t>(p->scale()) + p->nullable();
      return sum;
    case d::Type::Utf8:
      return sum + (t->type_as_Utf8() ? t->type_as_Utf8()->nullable() : 0);
    case d::Type::Binary:
      return sum + (t->type_as_Binary() ? t->type_as_Binary()->nullable() : 0);
    case d::Type::Struct_:
      if (auto s = t->type_as_Struct_()) {
        if (s->names()) {
          for (auto name : *s->names()) sum += sum_string(name);
        }
        if (s->dtypes()) {
          // This recursion runs on the thread stack, so its depth relies on the nesting limit that
          // verification applied beforehand.
          for (auto field : *s->dtypes()) sum += walk_dtype(field);
        }
        sum += s->nullable();
      }
      return sum;
    case d::Type::List:
      if (auto l = t->type_as_List()) sum += walk_dtype(l->element_type()) + l->nullable();
      return sum;
    case d::Type::Extension:
      if (auto e = t->type_as_Extension()) {
        sum += sum_string(e->id()) + walk_dtype(e->storage_dtype()) + sum_bytes(e->metadata());
      }
      return sum;
    case d::Type::FixedSizeList:
      if (auto l = t->type_as_FixedSizeList()) sum += walk_dtype(l->element_type()) + l->size() + l->nullable();
      return sum;
    case d::Type::Variant:
      return sum + (t->type_as_Variant() ? t->type_as_Variant()->nullable() : 0);
    case d::Type::Union:
      return sum + (t->type_as_Union() ? t->type_as_Union()->nullable() : 0);
    case d::Type::NONE:
      // A tag outside the enumerators matches no case and leaves the switch the same way, adding
      // only its own value.
      break;
  }
  return sum;
}

// Absent optional statistics fall back to false or 0, and the unsigned total may wrap without
// harm.
uint64_t walk_stats(const a::ArrayStats* s) {
  if (s == nullptr) return 0;
  return sum_bytes(s->min()) + sum_bytes(s->max()) + sum_bytes(s->sum()) +
         static_cast<uint8_t>(s->min_precision()) + static_cast<uint8_t>(s->max_precision()) +
         s->is_sorted().value_or(false) + s->is_strict_sorted().value_or(false) + s->is_constant().value_or(false) +
         s->null_count().value_or(0) + s->uncompressed_size_in_bytes().value_or(0) + s->nan_count().value_or(0);
}

uint64_t walk_node(const a::ArrayNode* n) {
  if (n == nullptr) return 0;
  uint64_t sum = n->encoding() + sum_bytes(n->metadata()) + walk_stats(n->stats());
  // The indices are summed as plain numbers and never used to look up a descriptor, so one beyond
  // the descriptor list causes no extra read.
  if (n->buffers()) {
    for (uint16_t b : *n->buffers()) sum += b;
  }
  if (n->children()) {
    for (auto child : *n->children()) sum += walk_node(child);
  }
  return sum;
}

uint64_t walk_array(const a::Array* array) {
  uint64_t sum = walk_node(array->root());
  if (array->buffers()) {
    // Descriptors are structs stored inline in the vector, so the pointers need no null check,
    // unlike the table offsets elsewhere.
    for (auto descriptor : *array->buffers()) {
      sum += descriptor->padding() + descriptor->alignment_exponent() + descriptor->reserved() + descriptor->length();
    }
  }
  return sum;
}

// Two shapes: a wide struct whose six fields cover different type tags, and a deep chain of lists.
// FlatBufferBuilder cannot nest tables under construction, so children are always finished before
// their parent is started.
std::vector<std::vector<uint8_t>> dtype_seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  {
    FlatBufferBuilder b;
    auto dtype = [&b](d::Type tag, Offset<void> member) { return d::CreateDType(b, tag, member); };
    auto names = b.CreateVectorOfStrings(std::vector<std::string>{"alpha", "β", "", "list", "ext", "dec"});
    // Both list fields below refer to this one table, so the seed holds a subtree reached through
    // two offsets.
    auto i32 = dtype(d::Type::Primitive, d::CreatePrimitive(b, 6, true).Union());
    auto storage = dtype(d::Type::Primitive, d::CreatePrimitive(b, 7).Union());
    std::vector<uint8_t> meta = {0, 1, 2, 3, 4};
    std::vector<Offset<d::DType>> fields = {
        dtype(d::Type::Utf8, d::CreateUtf8(b, true).Union()),
        dtype(d::Type::FixedSizeList, d::CreateFixedSizeList(b, i32, 4, true).Union()),
        dtype(d::Type::Null, d::CreateNull(b).Union()),
        dtype(d::Type::List, d::CreateList(b, i32).Union()),
        dtype(d::Type::Extension, d::CreateExtensionDirect(b, "tarnel.timestamp", storage, &meta).Union()),
        dtype(d::Type::Decimal, d::CreateDecimal(b, 38, 4).Union()),
    };
    seeds.push_back(finish(b, dtype(d::Type::Struct_, d::CreateStruct_(b, names, b.CreateVector(fields)).Union())));
  }
  {
    FlatBufferBuilder b;
    auto inner = d::CreateDType(b, d::Type::Bool, d::CreateBool(b, true).Union());
    // Wraps the Bool in five lists; i % 2 makes nullable alternate, with the innermost and
    // outermost lists non-nullable.
    for (int i = 0; i < 5; ++i) inner = d::CreateDType(b, d::Type::List, d::CreateList(b, inner, i % 2).Union());
    seeds.push_back(finish(b, inner));
  }
  return seeds;
}

std::vector<std::vector<uint8_t>> array_seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  FlatBufferBuilder b;
  std::vector<uint8_t> min = {8, 2}, max = {8, 200};
  auto stats = a::CreateArrayStatsDirect(b, &min, a::StatPrecision::Exact, &max, a::StatPrecision::Inexact, nullptr,
                                         true, false, true, 3, 4096, 0);
  // The zero offset leaves the children out, and the stats table created without values takes the
  // walk through its fallbacks for absent fields.
  auto leaf = a::CreateArrayNode(b, 2, b.CreateVector(std::vector<uint8_t>{9, 9}), 0,
                                 b.CreateVector(std::vector<uint16_t>{1, 2}), a::CreateArrayStats(b));
  // The same leaf is listed twice, so one table is visited once per reference.
  std::vector<Offset<a::ArrayNode>> children = {leaf, leaf};
  std::vector<uint8_t> metadata = {1, 2, 3};
  std::vector<uint16_t> buffers = {0};
  auto root = a::CreateArrayNodeDirect(b, 1, &metadata, &children, &buffers, stats);
  std::vector<a::BufferDescriptor> descriptors = {a::BufferDescriptor(0, 3, 0, 64), a::BufferDescriptor(0, 0, 0, 5),
                                                  a::BufferDescriptor(3, 3, 0, 8)};
  seeds.push_back(finish(b, a::CreateArrayDirect(b, root, &descriptors)));
  return seeds;
}

// All draws come from one engine with a fixed seed, so a run repeats with the same standard
// library. Adding or reordering a draw changes every later candidate.
class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1. n must not be 0, since n - 1 would wrap to the largest size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Small values are the interesting ones: offsets, lengths and tags.
  uint32_t interesting() {
    static constexpr uint32_t kValues[] = {0, 1, 2, 3, 4, 7, 8, 12, 13, 16, 0x7f, 0x80, 0xff, 0xffff,
                                           0x7fffffff, 0x80000000, 0xfffffffc, 0xffffffff};
    // Half the draws come from the boundary table, the other half from 0 to 63.
    return below(2) == 0 ? kValues[below(std::size(kValues))] : static_cast<uint32_t>(below(64));
  }

  // Applies one to four edits in sequence, each to the result of the one before.
  void mutate(std::vector<uint8_t>& bytes) {
    for (size_t n = 1 + below(4); n > 0; --n) {
      // A truncation at position 0 can empty the buffer, and below(0) is not allowed, so this edit
      // adds one byte instead.
      if (bytes.empty()) {
        bytes.push_back(static_cast<uint8_t>(below(256)));
        continue;
      }
      size_t at = below(bytes.size());
      switch (below(6)) {
        case 0:
          bytes[at] ^= static_cast<uint8_t>(1u << below(8));
          break;
        case 1:
          bytes[at] = static_cast<uint8_t>(interesting());
          break;
        case 2: {
          // Rounds down to a multiple of four, where aligned 32-bit fields start: 7 becomes 4. In
          // a 10-byte buffer, position 9 becomes 8 and the loop writes just bytes 8 and 9.
          size_t aligned = at & ~size_t{3};
          uint32_t v = interesting();
          for (size_t i = 0; i < 4 && aligned + i < bytes.size(); ++i) bytes[aligned + i] = static_cast<uint8_t>(v >> (8 * i));
          break;
        }
        case 3: {
          size_t aligned = at & ~size_t{1};
          // Only the low 16 bits survive, so 0x80000000 becomes 0 and 0xfffffffc becomes 0xfffc.
          uint16_t v = static_cast<uint16_t>(interesting());
          for (size_t i = 0; i < 2 && aligned + i < bytes.size(); ++i) bytes[aligned + i] = static_cast<uint8_t>(v >> (8 * i));
          break;
        }
        case 4:
          // Since at is below the size, this drops at least one byte.
          bytes.resize(at);
          break;
        default:
          // Appends 0 to 15 bytes; a draw of 0 leaves the buffer unchanged.
          for (size_t i = below(16); i > 0; --i) bytes.push_back(static_cast<uint8_t>(interesting()));
          break;
      }
    }
  }

  std::vector<uint8_t> random_bytes() {
    std::vector<uint8_t> bytes(below(160));
    // Two bytes in three stay below 24, which favours small lengths, tags and offsets over uniform
    // noise.
    for (auto& b : bytes) b = static_cast<uint8_t>(below(3) == 0 ? below(256) : below(24));
    return bytes;
  }

 private:
  std::mt19937_64 rng_;
};

// Returns how many of the 9000 candidates were accepted, so that callers can tell whether the walk
// ran at all. The seeds must not be empty, because one is picked with below(seeds.size()).
template <class Walk>
size_t fuzz(const std::vector<std::vector<uint8_t>>& seeds, const TableSchema& schema, Walk walk, uint64_t seed) {
  Mutator m(seed);
  size_t accepted = 0;
  // Volatile keeps the compiler from discarding the walk, and its reads with it, as an unused
  // result.
  volatile uint64_t sink = 0;
  auto check = [&](const std::vector<uint8_t>& candidate) {
    // After a truncation the candidate vector can keep its larger capacity, so an overread there
    // could land in memory it still owns; the exact copy rules that out.
    AlignedBytes bytes(candidate);
    auto error = find_verify_error(bytes.span(), schema);
    // Rejected bytes are never walked, but their error is still rendered, so the text formatting
    // is exercised on arbitrary positions and traces.
    if (error) {
      (void)error->to_string();
      return;
    }
    ++accepted;
    sink = sink + walk(bytes.span());
  };
  for (int i = 0; i < 6000; ++i) {
    // Copies the seed, so edits do not build up across iterations.
    std::vector<uint8_t> candidate = seeds[m.below(seeds.size())];
    m.mutate(candidate);
    check(candidate);
  }
  for (int i = 0; i < 3000; ++i) check(m.random_bytes());
  return accepted;
}

TEST(Fuzz, LogicalTypeBuffers) {
  auto seeds = dtype_seeds();
  // Checks the unmutated seeds first, as mutants of an invalid seed would say little about
  // accepted buffers. The temporary block lives until the end of the full expression, so the span
  // stays valid during the call.
  for (const auto& seed : seeds) ASSERT_TRUE(verify_dtype_buffer(AlignedBytes(seed).span()).ok());
  size_t accepted = fuzz(
      seeds, dtype_table,
      [](std::span<const uint8_t> bytes) { return walk_dtype(::flatbuffers::GetRoot<d::DType>(bytes.data())); },
      0x5eed'0001);
  // Mutations of padding and values keep many buffers valid: the readers run.
  EXPECT_GT(accepted, 100u);
}

TEST(Fuzz, ArrayMessages) {
  auto seeds = array_seeds();
  for (const auto& seed : seeds) ASSERT_TRUE(verify_array_buffer(AlignedBytes(seed).span()).ok());
  size_t accepted = fuzz(
      seeds, array_table,
      [](std::span<const uint8_t> bytes) { return walk_array(::flatbuffers::GetRoot<a::Array>(bytes.data())); },
      0x5eed'0002);
  // Without this floor, a verifier that rejected everything would pass, with walk_array never
  // called.
  EXPECT_GT(accepted, 100u);
}

}  // namespace
}  // namespace tarnel::fb
