#pragma once
// For tests of a COPY held in the middle: its rows come from a FIFO that the
// test feeds only when it is ready.

#include <cstdint>
#include <functional>
#include <string>

namespace tarnel::tui::testing {

// The rows the test feeds the FIFO `rows.csv`, as one VARCHAR column `s`:
// read by one thread in small buffers, they reach the COPY's file as they
// come, and its temporary holds bytes after some 450,000 of them (its first
// 8 MiB write). As DuckDB reads a CSV by default, its 32 MB buffers and the
// parts that its other threads wait on hold the lowest part read back: the
// COPY kept its bound of 16 MB a thread, 15M rows on 16 processors, first.
inline constexpr const char* kFedRows =
    "SELECT * FROM read_csv('rows.csv', columns = {'s': 'VARCHAR'}, header = false, auto_detect = false, "
    "parallel = false, buffer_size = 65536, max_line_size = 64)";

// `count` lines for the FIFO from row `next` on, which it moves past them:
// text that compresses little, so that a COPY of it writes some soon.
std::string rows_that_compress_little(uint64_t& next, uint64_t count);

// Until `done` says so, or a minute has passed; whether it did.
bool waited_for(const std::function<bool()>& done);

// The FIFO at `path` opened for blocking writes once it has a reader (-1
// when none came within a minute).
int opened_for_writing(const std::string& path);

// Hands `text` to the reader of the FIFO at `path` once it has one, and
// closes it: the reader's end of its rows.
bool fed(const std::string& path, const std::string& text);

}  // namespace tarnel::tui::testing
