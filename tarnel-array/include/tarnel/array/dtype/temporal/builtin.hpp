#pragma once
// Registration of the built-in extension kinds.

namespace tarnel {

struct DTypeSession;

// Date, time, timestamp, uuid: in this order.
void register_builtin_ext_dtypes(const DTypeSession& session);

}  // namespace tarnel
