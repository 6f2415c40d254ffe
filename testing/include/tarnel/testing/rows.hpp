#pragma once
// Readers of test results: the rows of an array through scalar access, its
// canonical form, and the text of an error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/binary_scalar.hpp"
#include "tarnel/array/scalar/bool_scalar.hpp"
#include "tarnel/array/scalar/decimal_scalar.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar/utf8_scalar.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/testing/columns.hpp"

namespace tarnel::test {

using IntRows = std::vector<std::optional<int64_t>>;

// A boolean as 0 or 1, a decimal by its unscaled value, an integer widened
// to i64 (a u64 above i64's range keeps its bits); none for a null.
inline std::optional<int64_t> int_value(const Scalar& s) {
  if (s.is_null()) return std::nullopt;
  if (s.dtype().is_boolean()) return *s.as_bool().value() ? 1 : 0;
  if (s.dtype().is_decimal()) return *s.as_decimal().value()->to_i256().to_i64();
  const PValue v = *s.as_primitive().pvalue();
  if (v.ptype() == PType::U64) return static_cast<int64_t>(v.get<uint64_t>());
  return tarnel_expect(v.cast<int64_t>(), "an integer");
}

// Each row of a boolean, decimal or integer array, read through scalar access.
inline IntRows int_rows(const ArrayRef& array, const TarnelSession& session) {
  ExecutionCtx ctx(session);
  IntRows out;
  for (uint64_t i = 0; i < array.len(); ++i) out.push_back(int_value(tarnel_expect(array.scalar_at(i, ctx), "row")));
  return out;
}

// Each row of a Utf8 or Binary array, read through scalar access.
inline StringRows string_rows(const ArrayRef& array, const TarnelSession& session) {
  ExecutionCtx ctx(session);
  StringRows out;
  for (uint64_t i = 0; i < array.len(); ++i) {
    const Scalar s = tarnel_expect(array.scalar_at(i, ctx), "row");
    if (s.is_null()) {
      out.emplace_back();
    } else if (s.dtype().is_utf8()) {
      out.emplace_back(s.as_utf8().value()->as_str());
    } else {
      const ByteBuffer& bytes = *s.as_binary().value();
      out.emplace_back(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.len()));
    }
  }
  return out;
}

// The array executed to its canonical form.
inline ArrayRef canonical_of(const ArrayRef& array, const TarnelSession& session) {
  ExecutionCtx ctx(session);
  return tarnel_expect(Canonical::execute(array, ctx), "decodes").into_array();
}

inline std::string error_text(const TarnelResult<ArrayRef>& result) {
  return result.ok() ? std::string("ok") : result.error().to_string();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace tarnel::test
