// Hostile Arrow arrays: valid arrays of every imported kind, corrupted at
// random (lengths, offsets, null counts, buffer and child counts, null
// pointers, offsets, views and codes inside the buffers) before the import.
// Every case must end in an error or in an array whose every value reads
// within its buffers; the sanitizers watch the reads.
//
// The C interface carries no buffer sizes: a consumer cannot tell a root that
// claims more rows than its buffers hold, nor a view data buffer smaller than
// its declared size. Buffers are therefore padded, so that the small row
// counts and offsets tried here stay inside them, and the declared data sizes
// of views are left alone; everything that one node says about another is
// corrupted freely, except the buffer count of views, which only the
// producer knows.

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "arrow/array_data.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/display/array_display.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel::arrow {
namespace {

using test::bits;
using test::buf;
using test::data;
using test::f;
using test::text;
using test::with_children;

// Every buffer copied with zeroed room after it.
void pad(ArrowArrayData& d) {
  for (std::optional<ByteBuffer>& b : d.buffers) {
    if (!b) continue;
    ByteBufferMut padded = ByteBufferMut::zeroed(b->len() + 512);
    std::memcpy(padded.data(), b->data(), b->len());
    b = std::move(padded).freeze();
  }
  for (ArrowArrayData& c : d.children) pad(c);
  if (d.dictionary) pad(*d.dictionary);
}

struct Sample {
  const char* name;
  DataType type;
  std::function<ArrowArrayData()> make;
};

std::vector<Sample> samples() {
  std::vector<uint8_t> views = test::view_of(5, "short");
  std::vector<uint8_t> long_view = test::view_of(18, "a lo", 0, 2);
  views.insert(views.end(), long_view.begin(), long_view.end());
  return {
      {"i32", DataType::int32(), [] { return data(3, {bits({1, 0, 1, 1}), buf<int32_t>({1, 2, 3, 4})}, 1, 1); }},
      {"bool", DataType::boolean(), [] { return data(4, {bits({1, 0, 1, 1}), bits({1, 1, 0, 1})}, 1); }},
      {"utf8", DataType::utf8(), [] { return data(3, {bits({1, 0, 1}), buf<int32_t>({0, 1, 3, 6}), text("abbccc")}, 1); }},
      {"large binary", DataType::large_binary(), [] { return data(2, {std::nullopt, buf<int64_t>({0, 2, 5}), text("hello")}); }},
      {"utf8 view", DataType::utf8_view(),
       [views] { return data(2, {bits({1, 1}), ByteBuffer::copy_from(std::span(views)), text("..a long string here")}); }},
      {"list", DataType::list(f("item", DataType::int16())),
       [] { return with_children(data(3, {bits({1, 0, 1}), buf<int32_t>({0, 2, 2, 4})}, 1),
                                 data(4, {std::nullopt, buf<int16_t>({1, 2, 3, 4})})); }},
      {"list view", DataType::large_list_view(f("item", DataType::int8(), false)),
       [] { return with_children(data(2, {std::nullopt, buf<int64_t>({2, 0}), buf<int64_t>({1, 2})}),
                                 data(3, {std::nullopt, buf<int8_t>({7, 8, 9})})); }},
      {"fixed-size list", DataType::fixed_size_list(f("item", DataType::int32()), 2),
       [] { return with_children(data(2, {bits({1, 0})}, 1), data(4, {bits({1, 1, 0, 1}), buf<int32_t>({1, 2, 3, 4})}, 1)); }},
      {"struct", DataType::struct_({f("a", DataType::int64(), false), f("b", DataType::utf8())}),
       [] { return with_children(data(2, {bits({1, 0})}, 1), data(2, {bits({1, 0}), buf<int64_t>({5, 6})}, 1),
                                 data(2, {std::nullopt, buf<int32_t>({0, 1, 2}), text("xy")})); }},
      {"dictionary", DataType::dictionary(DataType::int8(), DataType::utf8(), false),
       [] {
         ArrowArrayData codes = data(4, {bits({1, 1, 0, 1}), buf<int8_t>({1, 0, 100, 1})}, 1);
         codes.dictionary = std::make_unique<ArrowArrayData>(data(2, {std::nullopt, buf<int32_t>({0, 1, 3}), text("abc")}));
         return codes;
       }},
      {"decimal", DataType::decimal128(10, 2), [] { return data(2, {bits({1, 0}), buf<__int128>({12345, 0})}, 1); }},
      {"timestamp", DataType::timestamp(TimeUnit::Millisecond, "UTC"),
       [] { return data(2, {std::nullopt, buf<int64_t>({0, 86400000})}); }},
      {"uuid", DataType::fixed_size_binary(16), [] { return data(1, {std::nullopt, ByteBuffer::zeroed(16)}); }},
  };
}

bool is_view(const DataType& t) { return t.id() == TypeId::Utf8View || t.id() == TypeId::BinaryView; }

// Every node of a tree, depth first, the dictionary after the children.
void nodes(ArrowArray* a, std::vector<ArrowArray*>& out) {
  out.push_back(a);
  for (int64_t i = 0; i < a->n_children; ++i) nodes(a->children[i], out);
  if (a->dictionary != nullptr) nodes(a->dictionary, out);
}

// A node as exported, before any change.
struct Node {
  ArrowArray* array;
  int64_t n_buffers;
  int64_t n_children;
};

std::vector<Node> snapshot(ArrowArray* root) {
  std::vector<ArrowArray*> all;
  nodes(root, all);
  std::vector<Node> out;
  for (ArrowArray* a : all) out.push_back({a, a->n_buffers, a->n_children});
  return out;
}

// One random change to one node; buffers are ours (copies), so their bytes may be written.
void mutate(const std::vector<Node>& all, bool variadic, std::mt19937_64& rng) {
  const Node& node = all[rng() % all.size()];
  ArrowArray* n = node.array;
  const int64_t small[] = {-1, 0, 1, 2, 3, 7, INT64_MAX, INT64_MIN};
  const int64_t wild[] = {-1, 0, 1, 2, 3, 7, 16, 1000, int64_t{1} << 40, INT64_MAX, INT64_MIN};
  const int64_t s = small[rng() % std::size(small)];
  const int64_t w = wild[rng() % std::size(wild)];
  switch (rng() % 9) {
    case 0: n->length = s; break;
    case 1: n->offset = s; break;
    case 2: n->null_count = w; break;
    case 3:
      // A view array's buffer count is the producer's word alone (its data buffers are variadic).
      if (!variadic) n->n_buffers = n->n_buffers + static_cast<int64_t>(rng() % 3) - 1;
      break;
    case 4: n->n_children = n->n_children + static_cast<int64_t>(rng() % 3) - 1; break;
    case 5:
      if (node.n_buffers > 0) n->buffers[rng() % node.n_buffers] = nullptr;
      break;
    case 6:
      if (node.n_children > 0) n->children[rng() % node.n_children] = nullptr;
      break;
    default: {
      // A 32-bit word of a buffer (offsets, views, codes, values) overwritten.
      const bool views = node.n_buffers >= 3 && node.n_children == 0 && variadic;
      const int64_t usable = views ? node.n_buffers - 1 : node.n_buffers;  // not the declared data sizes
      if (usable < 2) break;
      const int64_t b = 1 + static_cast<int64_t>(rng() % (usable - 1));
      auto* bytes = static_cast<uint8_t*>(const_cast<void*>(n->buffers[b]));
      if (bytes == nullptr) break;
      const auto value = static_cast<int32_t>(w);
      std::memcpy(bytes + 4 * (rng() % 2), &value, 4);  // within the smallest buffer of the samples
      break;
    }
  }
}

TEST(ArrowImportMutation, CorruptArraysAreErrorsNeverBadReads) {
  const ArrowSession session;
  ExecutionCtx ctx(array_library_session());
  std::mt19937_64 rng(20261217);
  const Metadata uuid_name{{std::string(kExtensionNameKey), "arrow.uuid"}};
  int imported = 0;
  int refused = 0;
  for (const Sample& s : samples()) {
    for (int round = 0; round < 300; ++round) {
      ArrowArray c;
      ArrowArrayData d = s.make();
      pad(d);
      ASSERT_TRUE(export_array(s.type, std::move(d), &c).ok()) << s.name;
      const std::vector<Node> all = snapshot(&c);
      const int mutations = 1 + static_cast<int>(rng() % 2);
      for (int i = 0; i < mutations; ++i) mutate(all, is_view(s.type), rng);
      TarnelResult<ImportedArray> a = import_array(&c, s.type);
      if (!a.ok()) {
        ++refused;
        continue;
      }
      const Field field("c", s.type, true, s.type.id() == TypeId::FixedSizeBinary ? uuid_name : Metadata{});
      for (int by_field = 0; by_field < 2; ++by_field) {
        TarnelResult<ArrayRef> r = by_field ? from_arrow_field(session, *a, field) : from_arrow(*a, true);
        if (!r.ok()) {
          ++refused;
          continue;
        }
        ++imported;
        // Every value read, then the whole array executed.
        (void)ArrayDisplay(*r, ArrayDisplayMode::value_list(), ctx).to_string(DisplayOptions{.precision = 1000});
        (void)Canonical::execute(*r, ctx);
      }
    }
  }
  EXPECT_GT(imported, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace tarnel::arrow
