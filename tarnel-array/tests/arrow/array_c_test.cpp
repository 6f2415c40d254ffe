/*
 * Exercises the Arrow C data interface in both directions. Node data built in memory goes out
 * through export_array and back through import_array, while arrays laid out the way another
 * producer might hand them over go straight into import_array. The round trips look at what import
 * derives from the data type and the row counts, such as buffer lengths, null counts and child
 * rows. The refusal tables pair a malformed array with its exact error text, so a reworded message
 * fails here too. A live array is taken over even when its import fails, and a shared release
 * counter checks that.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arrow/array_data.hpp"
#include "arrow/foreign_c.hpp"
#include "tarnel/array/arrow/c_array.hpp"

namespace tarnel::arrow {
namespace {

using test::ArraySpec;
using test::bits;
using test::bits_of;
using test::buf;
using test::Bytes;
using test::bytes_of;
using test::data;
using test::f;
using test::round_trip;
using test::text;
using test::with_children;

// Copies the element out with memcpy, because an ArrowBuffer hands out plain bytes and reading
// through a cast pointer would depend on their alignment. The index counts elements of T, not
// bytes, and is not checked against b.len, so the caller must know that the element exists.
template <class T>
T at(const ArrowBuffer& b, size_t i) {
  T v;
  std::memcpy(&v, b.data + i * sizeof(T), sizeof(T));
  return v;
}

TEST(ArrowArrayC, PrimitiveSharesBuffersAndCountsNulls) {
  std::optional<ByteBuffer> values = buf<int32_t>({1, 2, 3, 4});
  // The address is noted before the buffer goes into the node. Finding the same address after the
  // import shows that neither direction copied the values.
  const uint8_t* address = values->data();
  // Rows 1..3 of four, row 2 null; the producer left the null count unknown.
  ImportedArray a = round_trip(DataType::int32(), data(3, {bits({true, true, false, true}), values}, -1, 1));
  EXPECT_EQ(a.length(), 3);
  EXPECT_EQ(a.offset(), 1);
  // The count covers only the rows in view: bits 1 to 3 are true, false, true, which makes one
  // null in place of the -1 that was passed in.
  EXPECT_EQ(a.null_count(), 1);
  EXPECT_EQ(a.buffer(1).data, address);
  // Buffer lengths run from the start of the allocation and include the rows skipped by the
  // offset. Offset 1 plus length 3 gives four slots, so the values take 4 x 4 = 16 bytes and the
  // bitmap needs four bits, rounded up to 1 byte. The validity view keeps the offset as a bit
  // position instead of moving the pointer.
  EXPECT_EQ(a.buffer(1).len, 16u);
  ASSERT_TRUE(a.validity());
  EXPECT_EQ(a.validity()->offset, 1u);
  EXPECT_EQ(a.validity()->len, 3u);
  EXPECT_EQ(a.validity()->buffer.len, 1u);

  // With no bitmap there is no validity view at all, so a reader has to treat its absence as every
  // row being valid.
  ImportedArray no_nulls = round_trip(DataType::float64(), data(2, {std::nullopt, buf<double>({0.5, 1.5})}));
  EXPECT_FALSE(no_nulls.validity());
  EXPECT_EQ(no_nulls.null_count(), 0);
}

TEST(ArrowArrayC, BinaryLengthsFollowTheOffsets) {
  // Three rows need four offsets, 4 x 4 = 16 bytes. The C struct carries no buffer lengths, so the
  // importer has to work out the size of the data buffer from the offsets: 6 here, although the
  // text is 8 bytes long.
  ImportedArray s = round_trip(DataType::utf8(), data(3, {std::nullopt, buf<int32_t>({0, 1, 3, 6}), text("abbccc!!")}));
  EXPECT_EQ(s.buffer(1).len, 16u);
  EXPECT_EQ(s.buffer(2).len, 6u);  // the last offset, not the allocation
  // The first offset need not be 0. The single row covers bytes 2 to 5, yet the buffer length is 5
  // and not 3, because it is measured from the start of the buffer and the offsets stay valid
  // against it.
  ImportedArray l = round_trip(DataType::large_binary(), data(1, {std::nullopt, buf<int64_t>({2, 5}), text("xxabc")}, 0, 0));
  EXPECT_EQ(l.buffer(2).len, 5u);
}

TEST(ArrowArrayC, ViewsGainTheirDataSizes) {
  // The first view is short enough to hold its text inline and refers to no data buffer. The
  // second gives length 18, the first four characters, data buffer 1 and position 2, which skips
  // the two dots: 2 + 18 = 20, exactly the size of that buffer.
  std::vector<uint8_t> views = test::view_of(5, "short");
  std::vector<uint8_t> long_view = test::view_of(18, "a lo", 1, 2);
  views.insert(views.end(), long_view.begin(), long_view.end());
  ImportedArray v = round_trip(DataType::utf8_view(), data(2, {std::nullopt, ByteBuffer::copy_from(std::span(views)),
                                                               text("unused"), text("..a long string here")}));
  // Four buffers went in and five come back, since the export appends one with the size of each
  // data buffer as int64. Two views of 16 bytes make 32, and the sizes are 6 for "unused" and 20
  // for the long text.
  ASSERT_EQ(v.num_buffers(), 5u);
  EXPECT_EQ(v.buffer(1).len, 32u);
  EXPECT_EQ(v.buffer(2).len, 6u);
  EXPECT_EQ(v.buffer(3).len, 20u);
  EXPECT_EQ(at<int64_t>(v.buffer(4), 0), 6);
  EXPECT_EQ(at<int64_t>(v.buffer(4), 1), 20);
}

TEST(ArrowArrayC, NestedTypesRoundTrip) {
  // Offsets 0, 2, 2, 5 describe rows of two, zero and three elements. The last offset is the
  // number of child rows needed, and the child has exactly 5.
  const DataType list = DataType::list(f("item", DataType::int32()));
  ImportedArray l = round_trip(list, with_children(data(3, {std::nullopt, buf<int32_t>({0, 2, 2, 5})}),
                                                   data(5, {std::nullopt, buf<int32_t>({1, 2, 3, 4, 5})})));
  ASSERT_EQ(l.children().size(), 1u);
  EXPECT_EQ(l.children()[0].length(), 5);

  // A list view stores a start and a size for each row, so rows may lie in any order: row 0 takes
  // elements 1 and 2, row 1 goes back to element 0. Unlike list offsets there is no extra closing
  // entry, so two rows give 2 x 4 = 8 bytes of sizes.
  const DataType view = DataType::list_view(f("item", DataType::int8()));
  ImportedArray lv = round_trip(view, with_children(data(2, {std::nullopt, buf<int32_t>({1, 0}), buf<int32_t>({2, 1})}),
                                                    data(3, {std::nullopt, buf<int8_t>({7, 8, 9})})));
  EXPECT_EQ(lv.buffer(2).len, 8u);

  // The list size belongs to the type, so the node has just its validity slot and the child must
  // hold 2 x 2 = 4 rows.
  const DataType fsl = DataType::fixed_size_list(f("item", DataType::int16()), 2);
  round_trip(fsl, with_children(data(2, {std::nullopt}), data(4, {std::nullopt, buf<int16_t>({1, 2, 3, 4})})));

  // Only the struct's own bitmap feeds its null count; the children are complete. The boolean
  // child packs its two values as bits, hence a values buffer of 1 byte.
  const DataType strct = DataType::struct_({f("a", DataType::int32()), f("b", DataType::boolean())});
  ImportedArray s = round_trip(strct, with_children(data(2, {bits({true, false})}, 1),
                                                    data(2, {std::nullopt, buf<int32_t>({1, 2})}),
                                                    data(2, {std::nullopt, bits({true, true})})));
  EXPECT_EQ(s.null_count(), 1);
  EXPECT_EQ(s.children()[1].buffer(1).len, 1u);

  // The parent node holds the int8 codes, and the values "a" and "bc" hang off it as a separate
  // node with its own length. Its 2 rows are unrelated to the 3 codes.
  const DataType dict = DataType::dictionary(DataType::int8(), DataType::utf8(), false);
  ArrowArrayData codes = data(3, {std::nullopt, buf<int8_t>({1, 0, 1})});
  codes.dictionary = std::make_unique<ArrowArrayData>(data(2, {std::nullopt, buf<int32_t>({0, 1, 3}), text("abc")}));
  ImportedArray d = round_trip(dict, std::move(codes));
  ASSERT_NE(d.dictionary(), nullptr);
  EXPECT_EQ(d.dictionary()->length(), 2);

  // The parent has a length but no buffers, not even a validity slot. Run ends 2 and 5 are
  // exclusive, so rows 0 and 1 read "x", rows 2 to 4 read "y", and the last run end reaches the
  // parent's length of 5.
  const DataType ree = DataType::run_end_encoded(f("run_ends", DataType::int32(), false), f("values", DataType::utf8()));
  round_trip(ree, with_children(data(5, {}), data(2, {std::nullopt, buf<int32_t>({2, 5})}),
                                              data(2, {std::nullopt, buf<int32_t>({0, 1, 2}), text("xy")})));

  // A null array has no buffers to count from; its null count equals its length.
  ImportedArray n = round_trip(DataType::null(), data(4, {}, 4));
  EXPECT_EQ(n.null_count(), 4);

  // The type id buffer holds the declared id 3, not the child's position 0. The second buffer
  // gives the row within that child, and there is no validity slot in front of the two.
  const DataType dense = DataType::union_(UnionMode::Dense, {f("a", DataType::int8())}, {3});
  round_trip(dense, with_children(data(2, {buf<int8_t>({3, 3}), buf<int32_t>({0, 1})}),
                                  data(2, {std::nullopt, buf<int8_t>({5, 6})})));
}

TEST(ArrowArrayC, ExportChecksTheShapeAgainstTheType) {
  struct Case {
    DataType type;
    // Builds fresh node data when the case runs, so that export_array can consume it without
    // touching the table.
    std::function<ArrowArrayData()> make;
    const char* error;
  };
  // View types accept two or more buffers because the number of data buffers varies, whereas the
  // other types shown need a fixed number. Rows with length 0 still fail, so the shape is checked
  // even when there is nothing to read.
  const Case cases[] = {
      {DataType::int32(), [] { return data(1, {std::nullopt}); },
       "Arrow error: Cannot export an array of type Int32: 1 buffers, expected 2"},
      {DataType::utf8_view(), [] { return data(0, {std::nullopt}); },
       "Arrow error: Cannot export an array of type Utf8View: 1 buffers, expected 2 or more"},
      {DataType::struct_({f("a", DataType::int8())}), [] { return data(0, {std::nullopt}); },
       "Arrow error: Cannot export an array of type Struct(a: Int8?): 0 children, expected 1"},
      {DataType::dictionary(DataType::int8(), DataType::int8(), false), [] { return data(0, {std::nullopt, buf<int8_t>({})}); },
       "Arrow error: Cannot export an array of type Dictionary(Int8, Int8): no dictionary"},
      {DataType::int8(), [] { return data(-1, {std::nullopt, buf<int8_t>({})}); },
       "Arrow error: Cannot export an array of type Int8: length -1, offset 0, null count 0"},
  };
  for (const auto& c : cases) {
    ArrowArray out;
    TarnelResult<void> r = export_array(c.type, c.make(), &out);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // A bad child deep down releases the part already built (ASan checks).
  ArrowArray out;
  // Child a is well formed and child b has no buffers, so the failure comes after part of the tree
  // exists. The message names Int8, the type of the failing node, and not the struct around it.
  const DataType strct = DataType::struct_({f("a", DataType::int8()), f("b", DataType::int8())});
  TarnelResult<void> r = export_array(
      strct, with_children(data(1, {std::nullopt}), data(1, {std::nullopt, buf<int8_t>({1})}), data(1, {})), &out);
  EXPECT_EQ(r.error().to_string(), "Arrow error: Cannot export an array of type Int8: 0 buffers, expected 2");
}

TEST(ArrowArrayC, ProducerReleasedOnceWhenTheLastBufferGoes) {
  // One counter serves both halves of the test, which is why the second half expects it to go from
  // 1 to 2.
  test::ReleaseCount released = test::release_count();
  ArrowArray c = test::foreign_array(ArraySpec{3, 0, 0, {std::nullopt, bytes_of<int16_t>({1, 2, 3})}, {}, nullptr}, released);
  TarnelResult<ImportedArray> imported = import_array(&c, DataType::int16());
  ASSERT_TRUE(imported.ok());
  // A null release pointer marks the struct as moved from: ownership now lies with the imported
  // array.
  EXPECT_EQ(c.release, nullptr);
  // The copied buffer shares ownership of the whole producer array. Overwriting the result with an
  // error destroys the imported array, but the count stays at 0 and the value 3 is still readable
  // until this last handle is cleared.
  ArrowBuffer kept = imported->buffer(1);
  imported = TarnelError::other("dropped");
  EXPECT_EQ(*released, 0);
  EXPECT_EQ(at<int16_t>(kept, 2), 3);
  kept = ArrowBuffer();
  EXPECT_EQ(*released, 1);

  // The C struct and the temporary import result are both gone once the lambda returns, so the
  // ByteBuffer is the only owner left. Alignment(2) matches the int16 values.
  TarnelResult<ByteBuffer> wrapped = [&] {
    ArrowArray again = test::foreign_array(ArraySpec{2, 0, 0, {std::nullopt, bytes_of<int16_t>({4, 5})}, {}, nullptr}, released);
    return ByteBuffer::from_arrow_buffer(import_array(&again, DataType::int16())->buffer(1), Alignment(2));
  }();
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(*released, 1);  // the ByteBuffer holds the producer's memory
  wrapped = TarnelError::other("dropped");
  EXPECT_EQ(*released, 2);
}

// Arrays that a broken or hostile producer could hand over: each is refused
// before any value is read through a bad offset, and released exactly once.
TEST(ArrowArrayC, RefusesMalformedArrays) {
  const DataType i32 = DataType::int32();
  const DataType utf8 = DataType::utf8();
  const DataType list = DataType::list(f("item", DataType::int8()));
  const DataType ree = DataType::run_end_encoded(f("run_ends", DataType::int16(), false), f("values", DataType::int8()));
  // Zero-filled Int8 rows for use as a child or dictionary whose length is what matters. ArraySpec
  // takes length, null count and offset before the buffers, unlike data(), where the buffers come
  // second.
  auto ints = [](int64_t n) { return ArraySpec{n, 0, 0, {std::nullopt, bytes_of(std::vector<int8_t>(n))}, {}, nullptr}; };
  auto views = [](std::vector<std::vector<uint8_t>> vs) {
    std::vector<uint8_t> all;
    for (auto& v : vs) all.insert(all.end(), v.begin(), v.end());
    return Bytes(all);
  };
  // The dictionary has 2 values, so 0 and 1 are the only codes in range.
  auto dict_of = [&](Bytes codes, int64_t n) {
    ArraySpec s{n, 0, 0, {std::nullopt, std::move(codes)}, {}, nullptr};
    s.dictionary = std::make_shared<ArraySpec>(ints(2));
    return s;
  };

  // The corrupt hook damages the C struct after it has been built, for faults that a spec cannot
  // express, such as a null child pointer. It is null where the spec alone is already malformed.
  struct Case {
    const char* what;
    DataType type;
    ArraySpec spec;
    std::function<void(ArrowArray&)> corrupt;
    const char* error;
  };
  // Limits are tested just past the edge. INT64_MAX / 2 + 1 is 2^62 rows, which fits in int64, but
  // times 4 bytes it does not. A view of 20 bytes at 5 ends at 25 in a 24 byte buffer. A list view
  // row with 2 elements at 2 ends at 4 of 3. A struct with offset 1 and length 2 needs 3 child
  // rows, and runs ending at 4 miss row 5 for offset 1 and length 4. Here the sizes buffer of view
  // types is required, so import wants 3 or more buffers where export wants 2.
  const Case cases[] = {
      {"buffer count", i32, ArraySpec{1, 0, 0, {std::nullopt}, {}, nullptr}, nullptr,
       "Arrow error: Invalid ArrowArray of type Int32: 1 buffers, expected 2"},
      {"negative length", i32, ArraySpec{-1, 0, 0, {std::nullopt, bytes_of<int32_t>({})}, {}, nullptr}, nullptr,
       "Arrow error: Invalid ArrowArray of type Int32: length -1 and offset 0"},
      {"offset overflow", i32, ArraySpec{1, 0, INT64_MAX, {std::nullopt, bytes_of<int32_t>({1})}, {}, nullptr}, nullptr,
       "Arrow error: Invalid ArrowArray of type Int32: offset + length overflows"},
      {"rows overflow the width", i32, ArraySpec{1, 0, INT64_MAX / 2, {std::nullopt, bytes_of<int32_t>({1})}, {}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type Int32: 4611686018427387904 rows of 4 bytes overflow"},
      {"null count above length", i32, ArraySpec{1, 2, 0, {bits_of({false}), bytes_of<int32_t>({1})}, {}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type Int32: null count 2 for length 1"},
      {"null count disagrees with bitmap", i32,
       ArraySpec{3, 2, 0, {bits_of({true, false, true}), bytes_of<int32_t>({1, 2, 3})}, {}, nullptr}, nullptr,
       "Arrow error: Invalid ArrowArray of type Int32: null count 2 but the validity bitmap has 1 nulls"},
      {"nulls without bitmap", i32, ArraySpec{1, 1, 0, {std::nullopt, bytes_of<int32_t>({1})}, {}, nullptr}, nullptr,
       "Arrow error: Invalid ArrowArray of type Int32: 1 nulls but no validity bitmap"},
      {"values missing", i32, ArraySpec{2, 0, 0, {std::nullopt, std::nullopt}, {}, nullptr}, nullptr,
       "Arrow error: Invalid ArrowArray of type Int32: buffer 1 is null but must hold 8 bytes"},
      {"buffer array missing", i32, ArraySpec{1, 0, 0, {std::nullopt, bytes_of<int32_t>({1})}, {}, nullptr},
       [](ArrowArray& a) { a.buffers = nullptr; }, "Arrow error: Invalid ArrowArray of type Int32: buffer array is null"},
      {"decreasing offsets", utf8, ArraySpec{2, 0, 0, {std::nullopt, bytes_of<int32_t>({0, 3, 1}), Bytes(std::vector<uint8_t>(3))}, {}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type Utf8: offsets decrease from 3 to 1 at row 2"},
      {"negative first offset", utf8, ArraySpec{1, 0, 1, {std::nullopt, bytes_of<int32_t>({0, -4, 0}), Bytes(std::vector<uint8_t>(1))}, {}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type Utf8: offset -4 at row 1"},
      {"data missing", utf8, ArraySpec{1, 0, 0, {std::nullopt, bytes_of<int32_t>({0, 4}), std::nullopt}, {}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type Utf8: buffer 2 is null but must hold 4 bytes"},
      {"view into a missing buffer", DataType::binary_view(),
       ArraySpec{1, 0, 0, {std::nullopt, views({test::view_of(20, "abcd", 1, 0)}), Bytes(std::vector<uint8_t>(20)), bytes_of<int64_t>({20})}, {}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type BinaryView: row 0 views 20 bytes at 0 of data buffer 1"},
      {"view past its buffer", DataType::binary_view(),
       ArraySpec{1, 0, 0, {std::nullopt, views({test::view_of(20, "abcd", 0, 5)}), Bytes(std::vector<uint8_t>(24)), bytes_of<int64_t>({24})}, {}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type BinaryView: row 0 views 20 bytes at 5 of data buffer 0"},
      {"negative view length", DataType::binary_view(),
       ArraySpec{1, 0, 0, {std::nullopt, views({test::view_of(-1, "")}), bytes_of<int64_t>({})}, {}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type BinaryView: row 0 has length -1"},
      {"negative data size", DataType::utf8_view(),
       ArraySpec{0, 0, 0, {std::nullopt, views({}), Bytes(std::vector<uint8_t>()), bytes_of<int64_t>({-8})}, {}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type Utf8View: data buffer 0 has size -8"},
      {"views without sizes", DataType::utf8_view(), ArraySpec{0, 0, 0, {std::nullopt, views({})}, {}, nullptr}, nullptr,
       "Arrow error: Invalid ArrowArray of type Utf8View: 2 buffers, expected 3 or more"},
      {"list past its elements", list, ArraySpec{1, 0, 0, {std::nullopt, bytes_of<int32_t>({0, 4})}, {ints(3)}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type List(Int8?): child 0 has 3 rows, needs 4"},
      {"list view past its elements", DataType::list_view(f("item", DataType::int8())),
       ArraySpec{2, 0, 0, {std::nullopt, bytes_of<int32_t>({0, 2}), bytes_of<int32_t>({1, 2})}, {ints(3)}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type ListView(Int8?): row 1 views 2 elements at 2 of 3"},
      {"fixed-size list short", DataType::fixed_size_list(f("item", DataType::int8()), 3),
       ArraySpec{2, 0, 0, {std::nullopt}, {ints(5)}, nullptr}, nullptr,
       "Arrow error: Invalid ArrowArray of type FixedSizeList(3 x Int8?): child 0 has 5 rows, needs 6"},
      {"struct child short", DataType::struct_({f("a", DataType::int8())}),
       ArraySpec{2, 0, 1, {std::nullopt}, {ints(2)}, nullptr}, nullptr,
       "Arrow error: Invalid ArrowArray of type Struct(a: Int8?): child 0 has 2 rows, needs 3"},
      {"children array missing", list, ArraySpec{0, 0, 0, {std::nullopt, std::nullopt}, {ints(0)}, nullptr},
       [](ArrowArray& a) { a.children = nullptr; }, "Arrow error: Invalid ArrowArray of type List(Int8?): child array is null"},
      {"child missing", list, ArraySpec{0, 0, 0, {std::nullopt, std::nullopt}, {ints(0)}, nullptr},
       [](ArrowArray& a) { a.children[0] = nullptr; }, "Arrow error: Invalid ArrowArray of type List(Int8?): child 0 is null"},
      {"child released", list, ArraySpec{0, 0, 0, {std::nullopt, std::nullopt}, {ints(0)}, nullptr},
       [](ArrowArray& a) { a.children[0]->release = nullptr; }, "Arrow error: Invalid ArrowArray of type Int8: node was already released"},
      {"absurd child count", list, ArraySpec{0, 0, 0, {std::nullopt, std::nullopt}, {ints(0)}, nullptr},
       [](ArrowArray& a) { a.n_children = int64_t{1} << 50; },
       "Arrow error: Invalid ArrowArray of type List(Int8?): 1125899906842624 children, expected 1"},
      {"code past the dictionary", DataType::dictionary(DataType::uint8(), DataType::int8(), false),
       dict_of(bytes_of<uint8_t>({1, 2}), 2), nullptr,
       "Arrow error: Invalid ArrowArray of type Dictionary(UInt8, Int8): row 1 has code 2 for 2 dictionary values"},
      {"negative code", DataType::dictionary(DataType::int16(), DataType::int8(), false),
       dict_of(bytes_of<int16_t>({-1}), 1), nullptr,
       "Arrow error: Invalid ArrowArray of type Dictionary(Int16, Int8): row 0 has code -1 for 2 dictionary values"},
      {"dictionary missing", DataType::dictionary(DataType::int8(), DataType::int8(), false),
       dict_of(bytes_of<int8_t>({0}), 1), [](ArrowArray& a) { a.dictionary = nullptr; },
       "Arrow error: Invalid ArrowArray of type Dictionary(Int8, Int8): no dictionary"},
      {"run ends not ascending", ree,
       ArraySpec{3, 0, 0, {}, {ArraySpec{2, 0, 0, {std::nullopt, bytes_of<int16_t>({2, 2})}, {}, nullptr}, ints(2)}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type RunEndEncoded(Int16, Int8?): run end 2 after 2"},
      {"runs too short", ree,
       ArraySpec{4, 0, 1, {}, {ArraySpec{2, 0, 0, {std::nullopt, bytes_of<int16_t>({2, 4})}, {}, nullptr}, ints(2)}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type RunEndEncoded(Int16, Int8?): runs end at 4 before row 5"},
      {"values fewer than runs", ree,
       ArraySpec{3, 0, 0, {}, {ArraySpec{2, 0, 0, {std::nullopt, bytes_of<int16_t>({1, 3})}, {}, nullptr}, ints(1)}, nullptr},
       nullptr, "Arrow error: Invalid ArrowArray of type RunEndEncoded(Int16, Int8?): 2 run ends but 1 values"},
  };
  for (const auto& c : cases) {
    test::ReleaseCount released = test::release_count();
    ArrowArray a = test::foreign_array(c.spec, released);
    if (c.corrupt) c.corrupt(a);
    TarnelResult<ImportedArray> r = import_array(&a, c.type);
    // An accepted array has no error to read, so the test ends here instead of going on to the
    // comparison.
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().to_string(), c.error) << c.what;
    // The struct is still in scope at this point, so the release must come from import_array and
    // not from later cleanup. Nested arrays expect 1 as well: the count is for the whole tree, not
    // for each node.
    EXPECT_EQ(*released, 1) << c.what;
  }
}

TEST(ArrowArrayC, AcceptsWhatProducersCommonlyLeaveOut) {
  // An empty string array may come without offsets; a validity bitmap may be
  // absent when there are no nulls; null arrays count every row null.
  struct Case {
    DataType type;
    ArraySpec spec;
    int64_t null_count;
  };
  // A null count of -1 asks the importer to count. Without a bitmap that gives 0, for the null
  // type it gives the length, and nine cleared bits give 9, which reaches into a second bitmap
  // byte.
  const Case cases[] = {
      {DataType::utf8(), ArraySpec{0, 0, 0, {std::nullopt, std::nullopt, std::nullopt}, {}, nullptr}, 0},
      {DataType::int64(), ArraySpec{0, -1, 0, {std::nullopt, std::nullopt}, {}, nullptr}, 0},
      {DataType::null(), ArraySpec{3, -1, 0, {}, {}, nullptr}, 3},
      {DataType::boolean(), ArraySpec{9, -1, 0, {bits_of(std::vector<bool>(9, false)), bits_of(std::vector<bool>(9, true))}, {}, nullptr}, 9},
  };
  for (const auto& c : cases) {
    // This test does not look at releases, so it passes no counter.
    ArrowArray a = test::foreign_array(c.spec, nullptr);
    TarnelResult<ImportedArray> r = import_array(&a, c.type);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->null_count(), c.null_count) << c.type.to_string();
  }
}

TEST(ArrowArrayC, RefusesWhatCannotBeTakenOver) {
  EXPECT_EQ(import_array(nullptr, DataType::int8()).error().to_string(), "Arrow error: ArrowArray pointer is null");
  // Value initialization leaves the release pointer null, which is how the C interface marks a
  // released array. It gets its own message, distinct from the one for a null pointer.
  ArrowArray released{};
  EXPECT_EQ(import_array(&released, DataType::int8()).error().to_string(), "Arrow error: ArrowArray was already released");
}

}  // namespace
}  // namespace tarnel::arrow
