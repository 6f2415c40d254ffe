#pragma once
// `TarnelWrite`: the write target of the file writer.
//
// - `write_all(buffer)` writes every byte of `buffer` after the bytes of the
//   earlier calls and hands `buffer` back.
// - `flush()` completes when every byte handed over so far has left the
//   writer (reached the operating system or the store).
// Calls are made one after the other by one owner. Writers never close or
// finish their target; its creator does (`commit`, `shutdown`).

#include <asio/awaitable.hpp>
#include <tarnel/buffer/byte_buffer.hpp>
#include <tarnel/error/error.hpp>

namespace tarnel {

class TarnelWrite {
 public:
  virtual ~TarnelWrite() = default;
  virtual asio::awaitable<TarnelResult<ByteBuffer>> write_all(ByteBuffer buffer) = 0;
  virtual asio::awaitable<TarnelResult<void>> flush() = 0;
};

}  // namespace tarnel
