#pragma once
// One kernel function of one encoding, in the form the execute-parent adaptors
// read (`TakeExecuteAdaptor<K>`, `CastExecuteAdaptor<K>`, ...): the encoding,
// its short name for the debug form, and the function under every member name
// an adaptor calls. An encoding registers a kernel without a wrapper struct:
//
//     tables.execute_parent(ZipFn::id(), Bool::id(),
//                           execute_parent_kernel<ZipExecuteAdaptor<EncodingKernel<Bool, &bool_zip>>>());

#include <string_view>

namespace tarnel {

// "Bool" for the encoding whose type name is "tarnel_array::arrays::bool::vtable::Bool".
template <class E>
constexpr std::string_view encoding_short_name() {
  constexpr std::string_view full = E::type_name;
  constexpr size_t last = full.rfind("::");
  return last == std::string_view::npos ? full : full.substr(last + 2);
}

template <class E, auto Fn>
struct EncodingKernel {
  using Encoding = E;
  static constexpr std::string_view name = encoding_short_name<E>();
  static constexpr auto take = Fn;
  static constexpr auto filter = Fn;
  static constexpr auto slice = Fn;
  static constexpr auto cast = Fn;
  static constexpr auto compare = Fn;
  static constexpr auto boolean = Fn;
  static constexpr auto between = Fn;
  static constexpr auto fill_null = Fn;
  static constexpr auto zip = Fn;
};

}  // namespace tarnel
