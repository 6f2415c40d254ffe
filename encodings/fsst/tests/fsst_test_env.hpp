#pragma once
// A session holding the array library and the FSST encoding, and builders of
// string arrays and FSST arrays from them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>

#include "tarnel/fsst/fsst.hpp"
#include "tarnel/fsst/fsst_compress.hpp"
#include "tarnel/fsst/fsst_plugin.hpp"

namespace tarnel::fsst::testing {

inline const TarnelSession& session() { return test::shared_family_session<add_fsst_session_parts>(); }

using Rows = test::StringRows;
using test::strings;

// Trained on the rows themselves, then compressed.
inline ArrayRef compressed(const ArrayRef& input) {
  ExecutionCtx ctx(session());
  FsstCompressor c = tarnel_expect(fsst_train_compressor(input, ctx), "train");
  return tarnel_expect(fsst_compress(input, c, ctx), "compress");
}

inline ArrayRef compressed(const Rows& rows, DType dtype = DType::utf8(Nullability::Nullable)) {
  return compressed(strings(rows, std::move(dtype)));
}

// Every row read back from the canonical form.
inline Rows rows_of(const ArrayRef& array) { return test::string_rows(test::canonical_of(array, session()), session()); }

}  // namespace tarnel::fsst::testing
