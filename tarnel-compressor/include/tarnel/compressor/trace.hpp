#pragma once
// The compressor's trace points: the shared trace facility, with the
// compressor's own target for the events and spans it emits.

#include <string_view>
#include <utility>

#include "tarnel/utils/trace.hpp"

namespace tarnel::compressor::trace {

using ::tarnel::trace::enabled;
using ::tarnel::trace::event;
using ::tarnel::trace::Field;
using ::tarnel::trace::Fields;
using ::tarnel::trace::Level;
using ::tarnel::trace::level_enabled;
using ::tarnel::trace::message;
using ::tarnel::trace::Receiver;
using ::tarnel::trace::set_receiver;
using ::tarnel::trace::span;
using ::tarnel::trace::Span;
using ::tarnel::trace::SpanInfo;
using ::tarnel::trace::Value;

inline constexpr std::string_view kTarget = "tarnel_compressor::encode";

// An event under the compressor's target.
template <class MakeFields>
void event(Level level, MakeFields&& make_fields) {
  ::tarnel::trace::event(kTarget, level, std::forward<MakeFields>(make_fields));
}

}  // namespace tarnel::compressor::trace
