#pragma once
// The Parquet file as the file writer's input: one non-nullable struct array
// per record batch, in file order. Batches are read on the runtime's workers,
// a few ranges of row groups at once, each at most a bounded number of bytes
// ahead of the writer.

#include <memory>

#include "tarnel/file/writer/array_stream.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/sql/parquet_batch_reader.hpp"
#include "tarnel/tui/progress_bar.hpp"

namespace tarnel::tui {

using sql::ParquetBatchReader;

// The batches of `reader` as arrays of `dtype` (the file's logical type).
// `progress`, when given, advances by one for every item taken.
ArrayStreamPtr parquet_array_stream(std::shared_ptr<ParquetBatchReader> reader, DType dtype, TarnelSession session,
                                    std::shared_ptr<ProgressBar> progress);

}  // namespace tarnel::tui
