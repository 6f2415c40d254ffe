#pragma once
// The Parquet file as the file writer's input: one non-nullable struct array
// per record batch, in file order. The batches are made by the reader's
// threads, a row group each, at most a bounded number of bytes ahead of the
// writer.

#include <memory>

#include "tarnel/file/writer/array_stream.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/sql/parquet_batch_reader.hpp"
#include "tarnel/tui/progress_bar.hpp"

namespace tarnel::tui {

using sql::ParquetBatchReader;

// How many of DuckDB's threads read the file beside `workers` runtime workers.
uint64_t parquet_reading_threads(size_t workers);

// The batches of `reader` as arrays of `dtype` (the file's logical type).
// `progress`, when given, advances by one for every item taken.
ArrayStreamPtr parquet_array_stream(std::shared_ptr<ParquetBatchReader> reader, DType dtype, TarnelSession session,
                                    std::shared_ptr<ProgressBar> progress);

}  // namespace tarnel::tui
