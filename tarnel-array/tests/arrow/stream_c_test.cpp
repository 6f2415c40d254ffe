/*
 * Checks record batches crossing the Arrow C stream interface in both directions. In the first
 * tests a BatchProducer is wrapped by export_stream and read back through ArrowStreamReader, so
 * data and errors pass through the C callbacks. The last test gives the reader a hand-built
 * foreign stream and breaks one thing at a time. Opening a stream takes it over: the reader
 * becomes responsible for its release, also when opening fails. Call and release counters show
 * that a producer is not asked again after its end or its error.
 */
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arrow/foreign_c.hpp"
#include "tarnel/array/arrow/c_stream.hpp"

namespace tarnel::arrow {
namespace {

// One non-nullable column, so an array exported under it must have exactly one child; batch()
// builds that shape.
const Schema kSchema({Field("n", DataType::int64(), false)});

// A batch of `rows` consecutive numbers.
ArrowArrayData batch(int64_t rows) {
  std::vector<int64_t> values(static_cast<size_t>(rows));
  for (int64_t i = 0; i < rows; ++i) values[static_cast<size_t>(i)] = i;
  // The first buffer slot is the validity bitmap and stays empty for a column without nulls; the
  // values come second.
  ArrowArrayData column;
  column.length = rows;
  column.buffers = {std::nullopt, Buffer<int64_t>::from_vec(std::move(values)).into_byte_buffer()};
  ArrowArrayData root;
  root.length = rows;
  // A struct has a validity slot and no values of its own, so its rows live in the child, which
  // needs the same length.
  root.buffers = {std::nullopt};
  root.children.push_back(std::move(column));
  return root;
}

// Yields the given batch sizes, then the end; counts its calls.
BatchProducer batches(std::vector<int64_t> sizes, int* calls) {
  // The position is kept inside the closure, hence mutable. The counter is only pointed to and
  // must outlive the stream and its reader.
  return [sizes, calls, next = size_t{0}]() mutable -> TarnelResult<std::optional<ArrowArrayData>> {
    ++*calls;
    if (next == sizes.size()) return std::optional<ArrowArrayData>();
    return std::optional<ArrowArrayData>(batch(sizes[next++]));
  };
}

TEST(ArrowStreamC, ReadsEveryBatchThenStops) {
  int calls = 0;
  ArrowArrayStream stream;
  ASSERT_TRUE(export_stream(kSchema, batches({3, 0, 5}, &calls), &stream).ok());
  TarnelResult<ArrowStreamReader> reader = ArrowStreamReader::open(&stream);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  EXPECT_EQ(stream.release, nullptr);  // taken over
  EXPECT_EQ(reader->schema(), kSchema);

  TarnelResult<std::vector<ImportedArray>> all = reader->read_all();
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].length(), 5);
  // Five rows of 8-byte integers are 40 bytes.
  EXPECT_EQ((*all)[2].children()[0].buffer(1).len, 40u);
  // The end is remembered: the producer is not asked again.
  EXPECT_FALSE(reader->next()->has_value());
  // Three batches and one end signal make four calls. The batch of zero rows counts as a batch and
  // does not end the stream.
  EXPECT_EQ(calls, 4);
}

TEST(ArrowStreamC, ProducerErrorsReachTheReaderOnce) {
  int calls = 0;
  BatchProducer failing = [&calls]() -> TarnelResult<std::optional<ArrowArrayData>> {
    if (++calls == 2) return TarnelError::other("disk on fire");
    return std::optional<ArrowArrayData>(batch(1));
  };
  ArrowArrayStream stream;
  ASSERT_TRUE(export_stream(kSchema, failing, &stream).ok());
  ArrowStreamReader reader = std::move(ArrowStreamReader::open(&stream)).value();
  EXPECT_TRUE(reader.next().ok());
  TarnelResult<std::optional<ImportedArray>> second = reader.next();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().to_string(),
            "Arrow error: Arrow stream get_next failed with code 5 (Input/output error): Other error: disk on fire");
  // The failure is sticky: the reader repeats the stored error under a "failed earlier" prefix
  // without going back to the producer, so the count stays at 2.
  TarnelResult<std::optional<ImportedArray>> third = reader.next();
  EXPECT_EQ(third.error().to_string(),
            "Arrow error: Arrow stream failed earlier: Arrow error: Arrow stream get_next failed with code 5 "
            "(Input/output error): Other error: disk on fire");
  EXPECT_EQ(calls, 2);
}

TEST(ArrowStreamC, BatchThatDoesNotFitTheSchemaFails) {
  BatchProducer wrong = []() -> TarnelResult<std::optional<ArrowArrayData>> {
    ArrowArrayData root = batch(1);
    // The root still claims one row but has lost its column. The exporting side notices this
    // inside get_next and reports code 22, where an error from the producer itself gave code 5.
    root.children.clear();
    return std::optional<ArrowArrayData>(std::move(root));
  };
  ArrowArrayStream stream;
  ASSERT_TRUE(export_stream(kSchema, wrong, &stream).ok());
  ArrowStreamReader reader = std::move(ArrowStreamReader::open(&stream)).value();
  EXPECT_EQ(reader.next().error().to_string(),
            "Arrow error: Arrow stream get_next failed with code 22 (Invalid argument): Arrow error: Cannot export an "
            "array of type Struct(n: Int64): 0 children, expected 1");
}

TEST(ArrowStreamC, ExportRefusesASchemaThatCannotCross) {
  int calls = 0;
  // Zeroed first, so the null release checked below shows that a refused export left nothing to
  // release.
  ArrowArrayStream stream{};
  // The explicit length keeps the NUL byte in the name; a plain C string would end before it and
  // give an empty name.
  TarnelResult<void> r = export_stream(Schema({Field(std::string("\0", 1), DataType::int8(), true)}), batches({}, &calls), &stream);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(stream.release, nullptr);
}

// A foreign stream whose callbacks a test replaces; counts its releases.
struct FakeStream {
  test::ReleaseCount released = test::release_count();
  ArrowSchema schema;
  ArrowArray array;
  int schema_code = 0;
  int next_code = 0;

  // The stream points back at this object, so it must stay in place and outlive the stream. The
  // callbacks capture nothing, as C function pointers require, and reach their state through
  // private_data.
  ArrowArrayStream make() {
    ArrowArrayStream s{};
    s.get_schema = [](ArrowArrayStream* st, ArrowSchema* out) {
      auto* self = static_cast<FakeStream*>(st->private_data);
      if (self->schema_code != 0) return self->schema_code;
      *out = self->schema;
      // The struct copy handed over ownership. Clearing the release here keeps the destructor from
      // releasing the same schema twice.
      self->schema.release = nullptr;
      return 0;
    };
    s.get_next = [](ArrowArrayStream* st, ArrowArray* out) {
      auto* self = static_cast<FakeStream*>(st->private_data);
      if (self->next_code != 0) return self->next_code;
      *out = self->array;
      self->array.release = nullptr;
      return 0;
    };
    s.get_last_error = [](ArrowArrayStream*) -> const char* { return "the producer's own words"; };
    s.release = [](ArrowArrayStream* st) {
      ++*static_cast<FakeStream*>(st->private_data)->released;
      st->release = nullptr;
    };
    s.private_data = this;
    return s;
  }
  // Releases what was not handed over. It reads both release pointers, so each case assigns both
  // structs, with empty ones where it has nothing to give.
  ~FakeStream() {
    if (schema.release) schema.release(&schema);
    if (array.release) array.release(&array);
  }
};

TEST(ArrowStreamC, ForeignStreamFailuresAreErrors) {
  {
    FakeStream fake;
    fake.schema = test::foreign_schema(test::node("+s", {test::leaf("i", "x")}), nullptr);
    // Two rows over a column of one.
    fake.array = test::foreign_array(
        test::ArraySpec{2, 0, 0, {std::nullopt}, {test::ArraySpec{1, 0, 0, {std::nullopt, test::bytes_of<int32_t>({1})}, {}, nullptr}}, nullptr},
        nullptr);
    ArrowArrayStream s = fake.make();
    TarnelResult<ArrowStreamReader> reader = ArrowStreamReader::open(&s);
    ASSERT_TRUE(reader.ok()) << reader.error().to_string();
    // Opening succeeds because the schema is fine; the mismatch of 2 rows over a child of 1 is
    // found when the batch is imported.
    EXPECT_EQ(reader->next().error().to_string(),
              "Arrow error: Invalid ArrowArray of type Struct(x: Int32?): child 0 has 1 rows, needs 2");
  }
  {
    FakeStream fake;
    fake.schema = test::foreign_schema(test::leaf("i"), nullptr);
    fake.array = ArrowArray{};
    ArrowArrayStream s = fake.make();
    EXPECT_EQ(ArrowStreamReader::open(&s).error().to_string(), "Arrow error: Arrow schema root must be a struct, got Int32");
    // The reader had already taken the stream, so a failed open must release it, and exactly once.
    EXPECT_EQ(*fake.released, 1);
  }
  {
    FakeStream fake;
    fake.schema = ArrowSchema{};
    fake.array = ArrowArray{};
    fake.schema_code = EIO;
    ArrowArrayStream s = fake.make();
    EXPECT_EQ(ArrowStreamReader::open(&s).error().to_string(),
              "Arrow error: Arrow stream get_schema failed with code 5 (Input/output error): the producer's own words");
    EXPECT_EQ(*fake.released, 1);
  }
  {
    FakeStream fake;
    fake.schema = ArrowSchema{};
    fake.array = ArrowArray{};
    ArrowArrayStream s = fake.make();
    // Only this callback is removed. The release callback is still there and has to be called
    // although the stream cannot be read.
    s.get_next = nullptr;
    EXPECT_EQ(ArrowStreamReader::open(&s).error().to_string(),
              "Arrow error: ArrowArrayStream lacks its get_schema or get_next callback");
    EXPECT_EQ(*fake.released, 1);
  }
}

}  // namespace
}  // namespace tarnel::arrow
