/*
 * Prints a buffer handle as nested tuples that tell where the bytes live; a device buffer shows
 * only its length, while a host buffer is handed to the writer itself.
 */
#include "tarnel/array/buffer/handle_debug.hpp"

namespace tarnel {

void fmt_debug(DebugWriter& w, const BufferHandle& handle) {
  w.tuple("BufferHandle")
      .field_with([&](DebugWriter& location) {
        if (const ByteBuffer* host = handle.as_host()) {
          location.tuple("Host").field(*host).finish();
        } else {
          const DeviceBufferRef& device = *handle.as_device();
          location.tuple("Device")
              .field_with([&](DebugWriter& d) { d.record("DeviceBuffer").field("len", uint64_t{device->len()}).finish(); })
              .finish();
        }
      })
      .finish();
}

}  // namespace tarnel
