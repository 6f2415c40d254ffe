#pragma once
// Record-batch streams across the C stream interface.
//
// `export_stream` lets a consumer (an SQL engine) pull batches that a
// callback produces; `ArrowStreamReader` pulls the batches of a producer's
// stream, each checked against the stream's schema.

#include <functional>
#include <optional>
#include <vector>

#include "tarnel/array/arrow/c_abi.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/schema.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow {

// The next batch (a struct array of the schema's fields), or none at the end.
// Called on the consumer's thread, once per pull, never again after the end
// or an error.
using BatchProducer = std::function<TarnelResult<std::optional<ArrowArrayData>>()>;

// Fills `out` with a stream that owns `schema` and `next`. Fails when the
// schema cannot be exported.
TarnelResult<void> export_stream(Schema schema, BatchProducer next, ArrowArrayStream* out);

class ArrowStreamReader {
 public:
  // Takes over `stream` (the caller's struct is marked released) and reads its
  // schema, which must be a struct. On failure the stream is released at once.
  static TarnelResult<ArrowStreamReader> open(ArrowArrayStream* stream);

  ArrowStreamReader(ArrowStreamReader&& other) noexcept;
  ArrowStreamReader& operator=(ArrowStreamReader&& other) noexcept;
  ~ArrowStreamReader();

  const Schema& schema() const { return schema_; }

  // The next batch, checked against the schema; none at the end. After an
  // error the stream is not asked again: later calls fail, citing that error.
  TarnelResult<std::optional<ImportedArray>> next();

  // Every remaining batch.
  TarnelResult<std::vector<ImportedArray>> read_all();

 private:
  ArrowStreamReader() = default;
  void release();

  ArrowArrayStream stream_{};
  Schema schema_;
  DataType batch_type_;
  bool done_ = false;
  std::optional<std::string> failure_;  // display text of the first error
};

}  // namespace tarnel::arrow
