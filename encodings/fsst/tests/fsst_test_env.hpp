#pragma once
// A session holding the array library and the FSST encoding, and builders of
// string arrays and FSST arrays from them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/fsst/fsst.hpp"
#include "tarnel/fsst/fsst_compress.hpp"
#include "tarnel/fsst/fsst_plugin.hpp"

namespace tarnel::fsst::testing {

inline TarnelSession fsst_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_fsst_session_parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

inline const TarnelSession& session() {
  static const TarnelSession s = fsst_session();
  return s;
}

using Rows = std::vector<std::optional<std::string>>;

inline ArrayRef strings(const Rows& rows, DType dtype = DType::utf8(Nullability::Nullable)) {
  std::vector<std::optional<std::string_view>> views;
  for (const auto& r : rows) views.push_back(r ? std::optional<std::string_view>(*r) : std::nullopt);
  return VarBinViewArray::from_values(views, std::move(dtype)).into_array();
}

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
inline Rows rows_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  ArrayRef canonical = tarnel_expect(execute_until_canonical(array, ctx), "canonical");
  const VarBinViewArray views = *VarBinViewArray::from_array(canonical);
  Mask valid = tarnel_expect(tarnel_expect(canonical.validity(), "validity").to_logical(canonical.len(), ctx), "mask");
  Rows out;
  for (uint64_t i = 0; i < views.len(); ++i) {
    const bool ok = valid.all_true() || (!valid.all_false() && valid.values()->bit_buffer().value(i));
    if (!ok) {
      out.emplace_back();
      continue;
    }
    const ByteBuffer b = views.bytes_at(i);
    out.emplace_back(std::string(reinterpret_cast<const char*>(b.as_slice().data()), b.len()));
  }
  return out;
}

}  // namespace tarnel::fsst::testing
