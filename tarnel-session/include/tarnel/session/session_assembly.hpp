#pragma once
// Assembly of the program's default session and of process-wide sessions.
//
// Each component exports one function that supplies its session parts or its
// plug-in registrations, e.g.
//     void tarnel::layout::add_session_parts(SessionAssembly& a) {
//       a.provide(SessionPart::Layout, [](const TarnelSession& s) { s.with(LayoutSession()); });
//     }
// and the program's entry calls those functions (explicitly, in any order)
// before `build`. The order in which the parts are then inserted is fixed
// here, whoever supplied them; a part nobody supplied is simply absent.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "tarnel/session/session.hpp"

namespace tarnel {

enum class SessionPart : std::uint8_t {
  // Session variables.
  DType,
  Array,
  Kernel,
  Layout,
  ScalarFn,
  Stats,
  AggregateFn,
  Arrow,
  Memory,
  Runtime,
  MultiFile,
  // Encoding modules, registering into the parts above.
  ByteBool,
  Fsst,
  ZigZag,
  Pco,
  Zstd,
  Patched,
  Alp,
  DateTimeParts,
  DecimalByteParts,
  FastLanes,
  RunEnd,
  Sequence,
  Sparse,
  // Not a part: the number of parts. New parts go above it.
  Count,
};
inline constexpr std::size_t kSessionPartCount = static_cast<std::size_t>(SessionPart::Count);

std::string_view session_part_name(SessionPart part);

// The program's default session: the eleven variables, then the encoding modules.
inline constexpr std::array<SessionPart, kSessionPartCount> kDefaultSessionOrder = {
    SessionPart::DType,         SessionPart::Array,     SessionPart::Kernel,           SessionPart::Layout,
    SessionPart::ScalarFn,      SessionPart::Stats,     SessionPart::AggregateFn,      SessionPart::Arrow,
    SessionPart::Memory,        SessionPart::Runtime,   SessionPart::MultiFile,        SessionPart::ByteBool,
    SessionPart::Fsst,          SessionPart::ZigZag,    SessionPart::Pco,              SessionPart::Zstd,
    SessionPart::Patched,       SessionPart::Alp,       SessionPart::DateTimeParts,    SessionPart::DecimalByteParts,
    SessionPart::FastLanes,     SessionPart::RunEnd,    SessionPart::Sequence,         SessionPart::Sparse,
};

// Each part at most once, and none past the last (so `SessionAssembly`'s
// table is never read out of bounds and no part runs twice).
template <std::size_t N>
constexpr bool parts_distinct_and_known(const std::array<SessionPart, N>& order) {
  std::array<bool, kSessionPartCount> seen{};
  for (SessionPart part : order) {
    const auto index = static_cast<std::size_t>(part);
    if (index >= kSessionPartCount || seen[index]) return false;
    seen[index] = true;
  }
  return true;
}
// The default order holds every part: a part left out of it would fill its
// place with the first enumerator (and run that part twice).
static_assert(parts_distinct_and_known(kDefaultSessionOrder), "kDefaultSessionOrder must list every part once");

// The array library's own session: eight variables and no encoding modules.
inline constexpr std::array<SessionPart, 8> kArrayLibrarySessionOrder = {
    SessionPart::Array, SessionPart::Kernel,      SessionPart::DType, SessionPart::ScalarFn,
    SessionPart::Stats, SessionPart::AggregateFn, SessionPart::Arrow, SessionPart::Memory,
};
static_assert(parts_distinct_and_known(kArrayLibrarySessionOrder), "kArrayLibrarySessionOrder lists a part twice");

// Inserts one variable, or registers one module's plug-ins, into the session.
using SessionPartInit = void (*)(const TarnelSession&);

class SessionAssembly {
 public:
  // Supplying a part twice, or `SessionPart::Count`, is a bug of the
  // components and stops the program.
  void provide(SessionPart part, SessionPartInit init);

  // An empty session, then each supplied part of `order`, in that order.
  // Parts supplied but not in `order` are left out.
  TarnelSession build(std::span<const SessionPart> order) const;

 private:
  std::array<SessionPartInit, kSessionPartCount> inits_{};
};

// A session built once per process, on first use, from the parts that
// `contribute` supplies. Threads arriving during the build wait for it.
// Constant-initialised, so it can be a constinit global:
//     inline constinit ProcessSession ARRAY_LIBRARY_SESSION{&add_array_library_parts, kArrayLibrarySessionOrder};
class ProcessSession {
 public:
  using Contribute = void (*)(SessionAssembly&);

  constexpr ProcessSession(Contribute contribute, std::span<const SessionPart> order) noexcept
      : contribute_(contribute), order_(order) {}
  ProcessSession(const ProcessSession&) = delete;
  ProcessSession& operator=(const ProcessSession&) = delete;

  const TarnelSession& get() const;

 private:
  Contribute contribute_;
  std::span<const SessionPart> order_;
  mutable std::once_flag once_;
  mutable const TarnelSession* session_ = nullptr;  // never freed: lives until exit
};

}  // namespace tarnel
