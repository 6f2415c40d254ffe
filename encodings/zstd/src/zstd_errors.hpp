#pragma once
// libzstd's size-or-error results as our results: an error code becomes an
// I/O error carrying the library's name for it.

#include <cstddef>

#include <zstd.h>

#include <tarnel/error/error.hpp>

namespace tarnel::zstd {

inline TarnelResult<size_t> zstd_check(size_t code) {
  if (ZSTD_isError(code)) return TarnelError::io_message(ZSTD_getErrorName(code));
  return code;
}

}  // namespace tarnel::zstd
