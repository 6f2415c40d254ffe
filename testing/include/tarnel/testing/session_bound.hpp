#pragma once
// A leaf that only a test's own session can read, so a test shows whose
// session a library operation used: the caller's, or some default one.
//
//     TarnelSession mine = some_session().with(test::CallerOnly{});
//     ArrayRef leaf = test::SessionBound::make(payload);  // executes only in `mine`

#include <string_view>

#include "tarnel/array/array/adapter_impl.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::test {

// A session part that only a test's own session holds.
struct CallerOnly {
  static constexpr std::string_view type_path = "test::CallerOnly";
  void fmt_debug(DebugWriter& w) const { w.unit("CallerOnly"); }
};

// "test.session_bound": a leaf standing for `payload`, which it yields only
// when executed in a session that holds `CallerOnly`.
struct SessionBoundData {
  ArrayRef payload;
  void fmt_debug(DebugWriter& w) const { w.unit("SessionBoundData"); }
};
struct SessionBound {
  using Data = SessionBoundData;
  static constexpr std::string_view type_name = "test::SessionBound";
  static Id id() { return Id("test.session_bound"); }
  static TarnelResult<void> check(const ExecutionCtx& ctx) {
    if (ctx.session().get_opt<CallerOnly>()) return ok();
    return TarnelError::other("executed outside the caller's session");
  }
  static TarnelResult<Validity> validity(const Data& d, const ArrayRef&) { return d.payload.validity(); }
  static TarnelResult<Scalar> scalar_at(const Data& d, const ArrayRef&, uint64_t i, ExecutionCtx& ctx) {
    TN_TRY(check(ctx));
    return d.payload.scalar_at(i, ctx);
  }
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx) {
    TN_TRY(check(ctx));
    return ExecutionStep::finished(array.data<SessionBound>().payload);
  }
  static ArrayRef make(ArrayRef payload) {
    DType dtype = payload.dtype();
    const uint64_t len = payload.len();
    return into_array<SessionBound>({SessionBoundData{std::move(payload)}, std::move(dtype), len, {}, std::nullopt});
  }
};

}  // namespace tarnel::test
