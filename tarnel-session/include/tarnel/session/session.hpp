#pragma once
// `TarnelSession`: the context every reader, writer, scan and command receives,
// a set of session variables with at most one per type. The variables live in
// an immutable map behind one swappable pointer: readers take a snapshot
// without locking, and every change publishes a whole new map by compare-and-
// swap. Variables are never changed through the session; one whose contents
// must grow (a registry) holds a concurrent container of its own.
//
// A session variable type is a movable class with a debug form and a fixed
// type path, the name its duplicate-insertion stop prints:
//
//     struct LayoutSession {
//       static constexpr std::string_view type_path = "tarnel_layout::session::LayoutSession";
//       Registry<LayoutEncodingRef> registry;
//       void fmt_debug(DebugWriter& w) const;
//     };

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tarnel/error/error.hpp"
#include "tarnel/session/arc_swap.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

template <class V>
concept SessionVariable = std::is_class_v<V> && std::move_constructible<V> && (DebugMember<V> || DebugFree<V>) &&
                          requires {
                            { V::type_path } -> std::convertible_to<std::string_view>;
                          };

// The 128-bit identity of a session variable type, fixed for the run.
struct SessionVarKey {
  std::uint64_t tag;   // address of a per-type object: distinct for every type
  std::uint64_t hash;  // mixed from the type path; the map uses it unchanged as the hash
  friend bool operator==(const SessionVarKey&, const SessionVarKey&) = default;
};

namespace session_detail {

constexpr std::uint64_t hash_type_path(std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a, then a finaliser so every bit mixes
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

template <class V>
inline constexpr char type_tag = 0;

struct VarBox {
  SessionVarKey key;
  std::string_view type_path;
  void (*fmt_debug)(const VarBox&, DebugWriter&);
};

template <class V>
struct VarOf final : VarBox {
  explicit VarOf(V v);
  V value;
};

struct KeyHash {
  std::size_t operator()(const SessionVarKey& key) const noexcept { return key.hash; }
};

using VarMap = std::unordered_map<SessionVarKey, std::shared_ptr<const VarBox>, KeyHash>;
using Snapshot = ArcSwap<VarMap>::Guard;

struct SessionState {
  ArcSwap<VarMap> vars{VarMap{}};
};

[[noreturn]] void duplicate_variable(std::string_view type_path);
[[noreturn]] void variable_missing_from_snapshot();
[[noreturn]] void variable_type_mismatch();

}  // namespace session_detail

template <SessionVariable V>
SessionVarKey session_var_key() noexcept {
  static constexpr std::uint64_t hash = session_detail::hash_type_path(V::type_path);
  return {reinterpret_cast<std::uintptr_t>(&session_detail::type_tag<V>), hash};
}

// A consistent snapshot of the session's variables through which the variable
// of type V is read. It keeps its map (and so V) alive after newer maps are
// published, and looks V up again on every access.
template <SessionVariable V>
class SessionGuard {
 public:
  const V& operator*() const {
    const session_detail::VarMap& map = *snapshot_;
    const SessionVarKey key = session_var_key<V>();
    const auto it = map.find(key);
    if (it == map.end()) [[unlikely]]
      session_detail::variable_missing_from_snapshot();
    if (it->second->key != key) [[unlikely]]
      session_detail::variable_type_mismatch();
    return static_cast<const session_detail::VarOf<V>&>(*it->second).value;
  }
  const V* operator->() const { return &**this; }

 private:
  friend class TarnelSession;
  explicit SessionGuard(session_detail::Snapshot snapshot) : snapshot_(std::move(snapshot)) {}
  session_detail::Snapshot snapshot_;
};

// A shared handle: copies see the same variables.
class TarnelSession {
 public:
  static TarnelSession empty();

  // Adds the variable of type V, builder style. A V already present is a bug
  // of the caller and stops the program.
  template <SessionVariable V>
  TarnelSession with(V value) const {
    if (contains(session_var_key<V>())) session_detail::duplicate_variable(V::type_path);
    publish(box(std::move(value)), Publish::InsertOrReplace);
    return *this;
  }

  // Inserts or replaces the variable of type V. Guards taken earlier keep the old one.
  template <SessionVariable V>
  void replace(V value) const {
    publish(box(std::move(value)), Publish::InsertOrReplace);
  }

  template <SessionVariable V>
  std::optional<SessionGuard<V>> get_opt() const {
    session_detail::Snapshot snapshot = state_->vars.load();
    if (!snapshot->contains(session_var_key<V>())) return std::nullopt;
    return SessionGuard<V>(std::move(snapshot));
  }

  // The way every subsystem fetches its part: V's default value is built and
  // inserted only when the session has no V. When threads race, one default
  // survives and every caller reaches it.
  template <SessionVariable V>
    requires std::default_initializable<V>
  SessionGuard<V> get_or_insert_default() const {
    if (auto guard = get_opt<V>()) return std::move(*guard);
    publish(box(V()), Publish::InsertIfAbsent);
    return tarnel_expect(get_opt<V>(), "variable was just inserted");
  }

  // Whether readers turn unknown identifiers into foreign plug-ins; false when
  // the session has no policy (and none is inserted).
  bool allow_unknown() const;
  void set_allow_unknown() const;

  // TarnelSession({type path: variable, ...}) in the map's iteration order.
  void fmt_debug(DebugWriter& w) const;

 private:
  enum class Publish { InsertOrReplace, InsertIfAbsent };
  explicit TarnelSession(std::shared_ptr<session_detail::SessionState> state) : state_(std::move(state)) {}

  template <SessionVariable V>
  static std::shared_ptr<const session_detail::VarBox> box(V value) {
    return std::make_shared<const session_detail::VarOf<V>>(std::move(value));
  }
  bool contains(SessionVarKey key) const;
  void publish(std::shared_ptr<const session_detail::VarBox> var, Publish mode) const;

  std::shared_ptr<session_detail::SessionState> state_;
};

template <class V>
session_detail::VarOf<V>::VarOf(V v) : VarBox{session_var_key<V>(), V::type_path, nullptr}, value(std::move(v)) {
  fmt_debug = [](const VarBox& b, DebugWriter& w) { w.value(static_cast<const VarOf&>(b).value); };
}

}  // namespace tarnel
