#pragma once
// The fuzz targets: each reads one input in its own layout (input_layouts.hpp
// for the two message targets, the head of its source for the others) and
// uses what it reads as far as it goes. The result is the first error met; hostile input must end in one,
// never in a stop, a hang or a sanitizer report. The libFuzzer harnesses,
// the seed generator and the regression tests of the inputs the fuzzers
// found (fuzz/fixtures/<target>/) all run these.

#include <cstdint>
#include <span>
#include <string_view>

#include <tarnel/error/result.hpp>
#include <tarnel/session/session.hpp>

namespace tarnel::fuzz {

// The whole input as a file: opened, then every column read through the
// scan (all of them at once, then each field and each field of a struct
// field on its own), each split executed to canonical form; then the file
// filtered by the kinds of filter the SQL layer hands the scan (comparisons,
// between, IS NULL, LIKE), with a value of the first columns as constants.
TarnelResult<void> run_file_scan(std::span<const uint8_t> input);
// One array message of a logical type and row count, decoded and executed
// to canonical form.
TarnelResult<void> run_array_message(std::span<const uint8_t> input);
// Some rows of one array message fetched by parts through the row-fetch
// hooks of its encodings, then executed to canonical form.
TarnelResult<void> run_row_fetch(std::span<const uint8_t> input);
// A Pcodec standalone file, or one chunk's metadata and a page.
TarnelResult<void> run_pco_decode(std::span<const uint8_t> input);
// An FSST symbol table and a code stream.
TarnelResult<void> run_fsst_decode(std::span<const uint8_t> input);

struct Target {
  std::string_view name;
  TarnelResult<void> (*run)(std::span<const uint8_t>);
};
// Every target, by the name of its harness and of its corpus directory.
std::span<const Target> targets();

// The session every target reads with: every encoding family, the
// experimental patched array, unknown extension types allowed, and a small
// runtime of its own.
const TarnelSession& fuzz_session();

// A target saw a result that contradicts what the reader promises (not an
// error of the input): prints `what` and aborts, which the fuzzer reports as
// a crash.
[[noreturn]] void broken_promise(const char* what);

}  // namespace tarnel::fuzz
