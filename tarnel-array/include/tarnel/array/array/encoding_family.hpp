#pragma once
// The head and the tail of every encoding family's registration: its plug-in
// and then each file's kernels into the tables, and the session part that
// runs that routine (and offers what else the family gives the session).
//
//     void register_runend(const EncodingTables& tables) {
//       register_encoding<RunEndPlugin>(tables, {&register_runend_compare, &register_runend_filter});
//     }
//     void add_runend_session_parts(SessionAssembly& assembly) {
//       provide_encoding_part<SessionPart::RunEnd, &register_runend, &offer_runend_forms>(assembly);
//     }

#include <initializer_list>

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/session/session_assembly.hpp"

namespace tarnel {

using EncodingRegistration = void (*)(const EncodingTables&);
using SessionOffer = void (*)(const TarnelSession&);

// The plug-in of `Plugin`, then `parts` in their order.
template <class Plugin>
void register_encoding(const EncodingTables& tables, std::initializer_list<EncodingRegistration> parts) {
  tables.plugin(array_plugin<Plugin>());
  for (const EncodingRegistration part : parts) part(tables);
}

// Supplies `Part`: `Register` into the whole session, then `Offer` (if any) with it.
template <SessionPart Part, EncodingRegistration Register, SessionOffer Offer = nullptr>
void provide_encoding_part(SessionAssembly& assembly) {
  assembly.provide(Part, [](const TarnelSession& session) {
    Register(EncodingTables::of(session));
    if constexpr (Offer != nullptr) Offer(session);
  });
}

}  // namespace tarnel
