/*
 * Builds a session from initialisers that are supplied one per part and run in an order the caller
 * gives. ProcessSession does this once: its contribute function fills a SessionAssembly, whose
 * build then runs the initialisers on an empty session.
 */
#include "tarnel/session/session_assembly.hpp"

#include <fmt/format.h>

namespace tarnel {

std::string_view session_part_name(SessionPart part) {
  switch (part) {
    case SessionPart::DType: return "DTypeSession";
    case SessionPart::Array: return "ArraySession";
    case SessionPart::Kernel: return "KernelSession";
    case SessionPart::Layout: return "LayoutSession";
    case SessionPart::ScalarFn: return "ScalarFnSession";
    case SessionPart::Stats: return "StatsSession";
    case SessionPart::AggregateFn: return "AggregateFnSession";
    case SessionPart::Arrow: return "ArrowSession";
    case SessionPart::Memory: return "MemorySession";
    case SessionPart::Runtime: return "RuntimeSession";
    case SessionPart::MultiFile: return "MultiFileSession";
    case SessionPart::ByteBool: return "bytebool encodings";
    case SessionPart::Fsst: return "fsst encodings";
    case SessionPart::ZigZag: return "zigzag encodings";
    case SessionPart::Pco: return "pco encodings";
    case SessionPart::Zstd: return "zstd encodings";
    case SessionPart::Patched: return "patched encodings";
    case SessionPart::Alp: return "alp encodings";
    case SessionPart::DateTimeParts: return "datetime-parts encodings";
    case SessionPart::DecimalByteParts: return "decimal-byte-parts encodings";
    case SessionPart::FastLanes: return "fastlanes encodings";
    case SessionPart::RunEnd: return "runend encodings";
    case SessionPart::Sequence: return "sequence encodings";
    case SessionPart::Sparse: return "sparse encodings";
    // Count and values outside the enumeration end at the fallback name below. Without a default
    // label the compiler can warn about a new part that has no name here.
    case SessionPart::Count: break;
  }
  return "unknown session part";
}

void SessionAssembly::provide(SessionPart part, SessionPartInit init) {
  // Must come before the array access. The message prints the number because such a value has no
  // name.
  if (static_cast<std::size_t>(part) >= kSessionPartCount) {
    tarnel_stop(fmt::format("session part {} is not a part", static_cast<int>(part)));
  }
  SessionPartInit& slot = inits_[static_cast<std::size_t>(part)];
  if (slot != nullptr) tarnel_stop(fmt::format("session part {} supplied twice", session_part_name(part)));
  slot = init;
}

TarnelSession SessionAssembly::build(std::span<const SessionPart> order) const {
  TarnelSession session = TarnelSession::empty();
  for (SessionPart part : order) {
    // Skips a bad value where provide stops. A part with no initialiser is skipped too, and a part
    // listed twice is initialised twice.
    if (static_cast<std::size_t>(part) >= kSessionPartCount) continue;
    if (SessionPartInit init = inits_[static_cast<std::size_t>(part)]) init(session);
  }
  return session;
}

const TarnelSession& ProcessSession::get() const {
  // Concurrent callers wait until the session is built, and if a step throws, the next call starts
  // over. The contribute function and the initialisers must not call get on the same object,
  // because call_once would then wait for itself.
  std::call_once(once_, [this] {
    SessionAssembly assembly;
    contribute_(assembly);
    session_ = new TarnelSession(assembly.build(order_));
  });
  return *session_;
}

}  // namespace tarnel
