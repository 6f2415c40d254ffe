/*
 * Registers the Date, Time, Timestamp and Uuid extension kinds as plugins on the session passed
 * in. A kind added beside them needs its own line here to be registered by this call.
 */
#include "tarnel/array/dtype/temporal/builtin.hpp"

#include "tarnel/array/dtype/serde/dtype_session.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/dtype/temporal/uuid.hpp"

namespace tarnel {

void register_builtin_ext_dtypes(const DTypeSession& session) {
  session.register_plugin(ext_dtype_plugin<Date>());
  session.register_plugin(ext_dtype_plugin<Time>());
  session.register_plugin(ext_dtype_plugin<Timestamp>());
  session.register_plugin(ext_dtype_plugin<Uuid>());
}

}  // namespace tarnel
