#pragma once
// Small builders shared by the scalar tests.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/utils/hasher.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {

// Readable values in test failure messages.
inline void PrintTo(const Scalar& s, std::ostream* os) { *os << s.to_string() << " : " << s.dtype().to_string(); }
inline void PrintTo(const ScalarValue& v, std::ostream* os) { *os << v.to_string(); }
}  // namespace tarnel

namespace tarnel::scalar_test {

using test::N;
using test::Y;
using test::prim;
using test::i32;
using test::i64;
using test::utf8;
using test::strct;

inline ScalarValue pv(PValue v) { return ScalarValue::primitive(v); }
inline ScalarValue text(std::string_view s) { return ScalarValue::utf8(BufferString::try_from_slice(s).value()); }
inline ScalarValue bytes(std::vector<uint8_t> b) { return ScalarValue::binary(ByteBuffer::copy_from(b)); }
inline ScalarValue tuple(ScalarValue::Tuple elements) { return ScalarValue::tuple(std::move(elements)); }

// Unwraps a result that the test expects to succeed.
template <class T>
T ok(TarnelResult<T> r) {
  if (!r.ok()) ADD_FAILURE() << r.error().to_string();
  return std::move(r).value();
}

// The display of a result's error, or "ok".
template <class T>
std::string err(const TarnelResult<T>& r) {
  return r.ok() ? std::string("ok") : r.error().to_string();
}

// An extension over i64 whose values must be even; its metadata is a label,
// and it displays values as "even(N)".
struct EvenExt {
  using Metadata = std::string;
  static Id id() { return Id("test.even"); }
  static void fmt_metadata(const Metadata& m, std::string& out) { out += m; }
  static void hash_metadata(const Metadata& m, Hasher& h) { h.write_str(m); }
  static TarnelResult<void> validate_value(const ExtDTypeOf<EvenExt>&, const ScalarValue& value) {
    const PValue* p = value.get_if<PValue>();
    if (p == nullptr) return TarnelError::other("even values are primitive");
    if (p->as_i64().value_or(1) % 2 != 0) return TarnelError::other(fmt::format("{} is odd", p->to_string()));
    return {};
  }
  static void fmt_value(const ExtDTypeOf<EvenExt>&, const ScalarValue& value, std::string& out) {
    out += fmt::format("even({})", value.as_primitive().as_i64().value_or(0));
  }
};

inline DType even_ext(DType storage = i64(), std::string label = "") {
  return DType::extension(ExtDTypeOf<EvenExt>::make(std::move(storage), std::move(label)));
}

// An extension with neither a check nor a display of its own.
struct PlainExt {
  using Metadata = int;
  static Id id() { return Id("test.plain"); }
};

inline DType plain_ext(DType storage) { return DType::extension(ExtDTypeOf<PlainExt>::make(std::move(storage), 0)); }

}  // namespace tarnel::scalar_test
