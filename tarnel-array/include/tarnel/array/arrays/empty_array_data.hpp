#pragma once
// The data record of encodings that keep everything in their slots (struct,
// null, extension, masked, list, variant): no fields, no buffers.

namespace tarnel {

struct EmptyArrayData {};

}  // namespace tarnel
