#pragma once
// `ByteBufferMut` is `BufferMut<uint8_t>`, with the byte-only operations
// `align_empty` and `split_off`.

#include "tarnel/buffer/buffer_mut.hpp"
