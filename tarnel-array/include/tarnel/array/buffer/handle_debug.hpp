#pragma once
// The debug form of a `BufferHandle`: BufferHandle(Host(bytes)) for host
// memory, BufferHandle(Device(DeviceBuffer { len: n })) for a device
// allocation. Found by the debug writer for any field of that type.

#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

void fmt_debug(DebugWriter& w, const BufferHandle& handle);

}  // namespace tarnel
