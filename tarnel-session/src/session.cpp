/*
 * Keeps a session's variables in a map that is never changed in place. Readers load a snapshot,
 * while publishing copies the map, alters the copy and swaps it in through rcu. Copies of a
 * session made from the same shared state see each other's changes.
 */
#include "tarnel/session/session.hpp"

#include <fmt/format.h>

#include "tarnel/utils/debug_map.hpp"
#include "tarnel/session/unknown_plugin_policy.hpp"

namespace tarnel {

namespace session_detail {

void duplicate_variable(std::string_view type_path) {
  tarnel_panic(TarnelError::other(fmt::format("Session variable of type {} already exists", type_path)));
}

void variable_missing_from_snapshot() {
  tarnel_expect_failed("SessionGuard invariant: variable present in snapshot");
}

void variable_type_mismatch() { tarnel_expect_failed("Type mismatch - this is a bug"); }

}  // namespace session_detail

TarnelSession TarnelSession::empty() { return TarnelSession(std::make_shared<session_detail::SessionState>()); }

bool TarnelSession::contains(SessionVarKey key) const { return state_->vars.load()->contains(key); }

void TarnelSession::publish(std::shared_ptr<const session_detail::VarBox> var, Publish mode) const {
  const SessionVarKey key = var->key;
  // The function leaves `current` and `var` untouched, so it gives a correct result even when run
  // again on a newer map.
  state_->vars.rcu([&](const session_detail::VarMap& current) {
    session_detail::VarMap next = current;
    if (mode == Publish::InsertIfAbsent) {
      // emplace does nothing when the key is present, so the earlier variable stays and the caller
      // is not told.
      next.emplace(key, var);
    } else {
      next.insert_or_assign(key, var);
    }
    return next;
  });
}

bool TarnelSession::allow_unknown() const {
  // A session without a policy answers false, and asking does not insert one.
  const auto policy = get_opt<UnknownPluginPolicy>();
  return policy && (*policy)->allow_unknown;
}

void TarnelSession::set_allow_unknown() const {
  (void)get_or_insert_default<UnknownPluginPolicy>();
  replace(UnknownPluginPolicy{.allow_unknown = true});
}

void TarnelSession::fmt_debug(DebugWriter& w) const {
  // One snapshot serves the whole listing, so variables published meanwhile do not appear.
  const session_detail::Snapshot snapshot = state_->vars.load();
  w.write("TarnelSession(");
  DebugMap map(w);
  for (const auto& entry : *snapshot) {
    const auto& var = entry.second;  // a named copy: clang 14 lambdas cannot capture structured bindings
    map.entry_with([&](DebugWriter& kw) { kw.write(var->type_path); },
                   [&](DebugWriter& vw) { var->fmt_debug(*var, vw); });
  }
  map.finish();
  w.write(')');
}

}  // namespace tarnel
