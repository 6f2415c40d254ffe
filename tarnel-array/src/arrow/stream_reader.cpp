// Pulling batches from a producer's C stream.

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "tarnel/array/arrow/c_schema.hpp"
#include "tarnel/array/arrow/c_stream.hpp"

namespace tarnel::arrow {

namespace {

// Must run before the stream is released or called again, as the producer's message belongs to the
// stream. The callback is optional, and it may return null; the text then ends after the system's
// description of the code.
std::string stream_error(ArrowArrayStream& stream, const char* call, int code) {
  const char* detail = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
  return fmt::format("Arrow stream {} failed with code {} ({}){}{}", call, code, std::strerror(code),
                     detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
}

}  // namespace

TarnelResult<ArrowStreamReader> ArrowStreamReader::open(ArrowArrayStream* stream) {
  if (stream == nullptr) return TarnelError::from_arrow("ArrowArrayStream pointer is null");
  if (stream->release == nullptr) return TarnelError::from_arrow("ArrowArrayStream was already released");
  ArrowStreamReader reader;
  reader.stream_ = *stream;
  // Done before the checks below, so that each early return releases the stream through the
  // reader's destructor.
  stream->release = nullptr;  // moved: the reader releases it
  if (reader.stream_.get_schema == nullptr || reader.stream_.get_next == nullptr)
    return TarnelError::from_arrow("ArrowArrayStream lacks its get_schema or get_next callback");

  ArrowSchema schema{};
  const int code = reader.stream_.get_schema(&reader.stream_, &schema);
  if (code != 0) {
    // A producer may have filled the struct before it failed, so it is released here if it is
    // live.
    if (schema.release != nullptr) schema.release(&schema);
    return TarnelError::from_arrow(stream_error(reader.stream_, "get_schema", code));
  }
  // The import releases `schema` itself, whatever its outcome. A root that is not a struct fails
  // here, which is why batches can be read as structs of the columns.
  TN_ASSIGN_OR_RETURN(reader.schema_, import_schema(&schema));
  reader.batch_type_ = reader.schema_.struct_type();
  return reader;
}

// Leaves the other reader with an empty stream, so that its destructor releases nothing and the
// producer's callback runs once.
ArrowStreamReader::ArrowStreamReader(ArrowStreamReader&& other) noexcept
    : stream_(std::exchange(other.stream_, ArrowArrayStream{})),
      schema_(std::move(other.schema_)),
      batch_type_(std::move(other.batch_type_)),
      done_(other.done_),
      failure_(std::move(other.failure_)) {}

ArrowStreamReader& ArrowStreamReader::operator=(ArrowStreamReader&& other) noexcept {
  if (this != &other) {
    // The stream held so far must be released before it is overwritten, or it would leak.
    release();
    stream_ = std::exchange(other.stream_, ArrowArrayStream{});
    schema_ = std::move(other.schema_);
    batch_type_ = std::move(other.batch_type_);
    done_ = other.done_;
    failure_ = std::move(other.failure_);
  }
  return *this;
}

ArrowStreamReader::~ArrowStreamReader() { release(); }

// Can be called again without effect, since the stream is emptied afterwards.
void ArrowStreamReader::release() {
  if (stream_.release != nullptr) stream_.release(&stream_);
  stream_ = ArrowArrayStream{};
}

// Returns a batch, or nothing at the end of the stream. Both the end and a failure are final:
// later calls answer from the stored state and do not call the producer again.
TarnelResult<std::optional<ImportedArray>> ArrowStreamReader::next() {
  if (failure_) return TarnelError::from_arrow(fmt::format("Arrow stream failed earlier: {}", *failure_));
  if (done_) return std::optional<ImportedArray>();
  ArrowArray batch{};
  const int code = stream_.get_next(&stream_, &batch);
  if (code != 0) {
    if (batch.release != nullptr) batch.release(&batch);
    TarnelError error = TarnelError::from_arrow(stream_error(stream_, "get_next", code));
    failure_ = error.to_string();
    return error;
  }
  // Code 0 with a released array is how a stream signals its end. An empty batch still has a
  // release callback and is returned like any other.
  if (batch.release == nullptr) {
    done_ = true;
    return std::optional<ImportedArray>();
  }
  TarnelResult<ImportedArray> imported = import_array(&batch, batch_type_);
  if (!imported.ok()) {
    // A batch that cannot be imported ends the reading too, so a caller cannot skip it unnoticed
    // and go on with the next.
    failure_ = imported.error().to_string();
    return std::move(imported).take_error();
  }
  return std::optional<ImportedArray>(std::move(imported).value());
}

// Stops at the first error and drops the batches read until then; callers that want to keep them
// must use next().
TarnelResult<std::vector<ImportedArray>> ArrowStreamReader::read_all() {
  std::vector<ImportedArray> batches;
  while (true) {
    TN_ASSIGN_OR_RETURN(std::optional<ImportedArray> batch, next());
    if (!batch) return batches;
    batches.push_back(std::move(*batch));
  }
}

}  // namespace tarnel::arrow
