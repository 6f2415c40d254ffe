// The family's one registration routine and its session part.
#include <tarnel/array/array/encoding_tables.hpp>

#include "alp/alp_registration.hpp"
#include "alp_rd/alp_rd_registration.hpp"
#include "tarnel/alp/alp_plugin.hpp"

namespace tarnel::alp {

// Gives the tables the plugins of both encodings, then the kernels and the row-fetch entries of
// each, ALP before ALP-RD; the session part below calls it with the tables taken from the session
// it is handed.
void register_alp(const EncodingTables& tables) {
  tables.plugin(array_plugin<ALPPlugin>());
  tables.plugin(array_plugin<ALPRDPlugin>());
  register_alp_kernels(tables);
  register_alp_rd_kernels(tables);
  register_alp_row_fetch(tables);
  register_alp_rd_row_fetch(tables);
}

void add_alp_session_parts(SessionAssembly& assembly) {
  assembly.provide(SessionPart::Alp, [](const TarnelSession& session) { register_alp(EncodingTables::of(session)); });
}

}  // namespace tarnel::alp
