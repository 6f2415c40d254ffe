#pragma once
// Small builders and readers of string columns for the varbin and view tests.

#include <optional>
#include <string>
#include <vector>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbin/varbin_builder.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel::test {

using Strings = std::vector<std::optional<std::string>>;

inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline ByteBuffer buffer_of(std::string_view s) { return ByteBuffer::copy_from(bytes_of(s)); }
inline std::string text_of(const ByteBuffer& b) { return {reinterpret_cast<const char*>(b.data()), b.len()}; }

template <class T>
ArrayRef ints(std::initializer_list<T> values) {
  return PrimitiveArray::from_values<T>(values, Validity::non_nullable()).into_array();
}

// An offset array of `values` with offsets of type O (through the builder).
template <class O = int32_t>
VarBinArray varbin(const Strings& values, const DType& dtype) {
  auto builder = VarBinBuilder<O>::with_capacity(values.size());
  for (const auto& v : values) {
    if (v) {
      builder.append_value(*v);
    } else {
      builder.append_null();
    }
  }
  return std::move(builder).finish(dtype);
}

inline VarBinViewArray views(const Strings& values, const DType& dtype) {
  std::vector<std::optional<std::string_view>> refs;
  for (const auto& v : values) refs.push_back(v ? std::optional<std::string_view>(*v) : std::nullopt);
  return VarBinViewArray::from_values(refs, dtype);
}

// The rows of any Utf8 or Binary array, read one by one.
inline Strings strings_of(const ArrayRef& array) {
  Strings out;
  for (uint64_t i = 0; i < array.len(); ++i) {
    Scalar s = array.scalar_at(i, test::LibraryCtx()).value();
    if (s.is_null()) {
      out.emplace_back();
    } else if (s.value()->is_utf8()) {
      out.emplace_back(std::string(s.value()->as_utf8().as_str()));
    } else {
      out.emplace_back(text_of(s.value()->as_binary()));
    }
  }
  return out;
}

}  // namespace tarnel::test
