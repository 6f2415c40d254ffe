#pragma once
// `ByteBuffer` is `Buffer<uint8_t>`: the shared, aligned byte region that
// arrays, bit buffers and file segments are made of.

#include "tarnel/buffer/buffer.hpp"
