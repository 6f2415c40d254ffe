#pragma once
// Registration of the built-in extension kinds.

namespace tarnel {

struct DTypeSession;
class ArrowSession;

// Date, time, timestamp, uuid: in this order.
void register_builtin_ext_dtypes(const DTypeSession& session);
// The exporters of the kinds that leave as plain Arrow types (date, time,
// timestamp) and of the UUID as "arrow.uuid".
void register_builtin_arrow_exporters(const ArrowSession& session);

}  // namespace tarnel
