#pragma once
// Room in DuckDB's Arrow appender buffers, made before each append. Those
// buffers grow by malloc and realloc and are written through without a check
// of either: once memory has run out, the append writes through a null
// pointer. Grown here first, each allocation checked, the append finds its
// room and never grows one itself.

#include <duckdb.hpp>
#include <duckdb/common/arrow/appender/append_data.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace tarnel::sql {

class AppenderRoom {
 public:
  // For `data`, an appender of `type` made by `ArrowAppender::InitializeChild`
  // for batches of `batch_rows` rows.
  AppenderRoom(duckdb::ArrowAppendData& data, const duckdb::LogicalType& type, uint64_t batch_rows);

  // Room for rows [from, to) of `input` (of `input_size` rows): 0 when made,
  // else the bytes that could not be allocated (every buffer still whole).
  uint64_t make(duckdb::Vector& input, duckdb::idx_t from, duckdb::idx_t to, duckdb::idx_t input_size);

  // Whether the appender grew a buffer past the room made for it: by an
  // allocation of its own, unchecked, which a type this does not know takes.
  bool outgrown() const;

  // Whether string views' bytes passed what a view's 32-bit offset reaches:
  // the views past it would name other bytes.
  bool views_past_their_reach() const;

 private:
  struct Rows;
  uint64_t make_rows(duckdb::Vector& input, duckdb::idx_t input_size, const Rows& rows);
  // Grows buffer `index` to hold at least `bytes`, or says how many it could not get.
  uint64_t grow(size_t index, uint64_t bytes);
  // As `grow`, for `count` more values of `per_value` bytes and `extra` bytes.
  uint64_t grow_by(size_t index, uint64_t count, uint64_t per_value, uint64_t extra = 0);

  duckdb::ArrowAppendData* data_;
  duckdb::LogicalType type_;
  uint64_t batch_rows_;
  // What each buffer can hold, as grown here: 0 until then, since what the
  // appender's own set-up reserved (and whether it got it) is not known.
  std::array<uint64_t, 4> capacity_{};
  std::vector<AppenderRoom> children_;
};

}  // namespace tarnel::sql
