#pragma once
// Field metadata as the C data interface encodes it: an int32 count, then per
// entry an int32 length and the key's bytes, an int32 length and the value's
// bytes, all in native byte order.

#include <string>

#include "tarnel/array/arrow/metadata.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow::detail {

// Empty metadata encodes as no blob at all (an empty string here).
TarnelResult<std::string> encode_metadata(const Metadata& metadata);

// Reads a producer's blob; null means no metadata. The blob carries no
// overall length, so only negative or absurd counts can be caught.
TarnelResult<Metadata> decode_metadata(const char* blob);

}  // namespace tarnel::arrow::detail
