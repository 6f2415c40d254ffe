#pragma once
// Sound Tarnel files for the file target: the seeds its mutations start from,
// and the files its tests check reach the filters.

#include <cstdint>
#include <vector>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/btrblocks/builder.hpp>

namespace tarnel::fuzz {

// `table` written as one file, compressed with `schemes`.
TarnelResult<std::vector<uint8_t>> write_file(const ArrayRef& table, btrblocks::CompressorBuilder schemes);

// `column` as the one field "c" of a table.
TarnelResult<ArrayRef> one_column(const ArrayRef& column);

// Columns the compressor gives different encodings: sequences, runs, mostly
// one value, floats with few decimals, repeated words, booleans, nulls, and a
// struct of a number and a word.
ArrayRef mixed_table(size_t n);

}  // namespace tarnel::fuzz
