#include "tarnel/array/optimizer/kernels.hpp"

#include "selection_kernels.hpp"
#include "tarnel/array/arrays/bool/bool_boolean.hpp"
#include "tarnel/array/arrays/bool/bool_fill_null.hpp"
#include "tarnel/array/arrays/bool/bool_zip.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/decimal/decimal_cast.hpp"
#include "tarnel/array/arrays/decimal/decimal_between.hpp"
#include "tarnel/array/arrays/decimal/decimal_fill_null.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/dict/dict_compare.hpp"
#include "tarnel/array/arrays/dict/dict_fill_null.hpp"
#include "tarnel/array/arrays/extension/extension_cast.hpp"
#include "tarnel/array/arrays/extension/extension_compare.hpp"
#include "tarnel/array/arrays/filter/filter_take_execute.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list_take.hpp"
#include "tarnel/array/arrays/list/list_cast.hpp"
#include "tarnel/array/arrays/list/list_take_filter.hpp"
#include "tarnel/array/arrays/listview/listview_cast.hpp"
#include "tarnel/array/arrays/listview/listview_zip.hpp"
#include "tarnel/array/arrays/patched/patched_compare.hpp"
#include "tarnel/array/arrays/patched/patched_take.hpp"
#include "tarnel/array/arrays/primitive/primitive_compute_kernels.hpp"
#include "tarnel/array/arrays/struct/struct_cast.hpp"
#include "tarnel/array/arrays/struct/struct_zip.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/scalar_fn/fns/binary/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/variant_get/variant_get.hpp"

namespace tarnel {

// Take, filter and slice adaptors per child encoding, and the scalar-function
// adaptors, join this list as their encodings gain the kernels.
//
// The full set of built-in (parent, child) execute-parent kernels, grouped by
// child encoding; each encoding's routine registers its own rows:
//   bool:        binary (boolean ops), cast, fill_null, dict (take), zip
//   chunked:     filter, mask, slice, dict (take), zip
//   decimal:     between, cast, fill_null, dict (take)
//   dict:        binary (compare), dict (take), fill_null
//   ext:         binary (compare), dict (take)
//   filter:      dict (take)
//   fixed_size_list: cast, dict (take)
//   list:        cast, filter, dict (take)
//   listview:    cast, zip
//   patched:     binary (compare), dict (take)
//   primitive:   between, cast, fill_null, dict (take), zip
//   struct:      cast (StructCastKernel), zip
//   varbin:      cast, binary (compare), filter, dict (take)
//   varbinview:  cast, dict (take), zip
//   variant:     variant_get (VariantGetKernel)
// Kernels of one pair are tried in registration order, so a routine that adds
// a second kernel for a pair puts it after the built-in one.
void register_builtin_array_kernels(const TarnelSession& session) {
  [[maybe_unused]] const ArrayKernels kernels = session.get_or_insert_default<KernelSession>()->kernels;
  register_bool_boolean_kernels(kernels);
  register_bool_selection_kernels(kernels);
  register_bool_fill_null_kernels(kernels);
  register_bool_zip_kernels(kernels);
  register_chunked_kernels(kernels);
  register_decimal_between_kernels(kernels);
  register_decimal_cast_kernels(kernels);
  register_decimal_fill_null_kernels(kernels);
  register_decimal_selection_kernels(kernels);
  register_dict_compare_kernels(kernels);
  register_extension_compare_kernels(kernels);
  register_extension_cast_kernels(kernels);
  register_extension_selection_kernels(kernels);
  register_filter_take_kernels(kernels);
  register_fixed_size_list_cast_kernels(kernels);
  register_fixed_size_list_take_kernels(kernels);
  register_list_cast_kernels(kernels);
  register_list_selection_kernels(kernels);
  register_listview_cast_kernels(kernels);
  register_listview_zip_kernels(kernels);
  register_patched_compare_kernels(kernels);
  register_patched_take_kernels(kernels);
  register_primitive_selection_kernels(kernels);
  register_primitive_compute_kernels(kernels);
  register_struct_cast_kernels(kernels);
  register_struct_zip_kernels(kernels);
  register_varbinview_kernels(kernels);
  register_varbin_kernels(kernels);
  register_binary_kernels(kernels);
  register_cast_kernels(kernels);
  register_dict_kernels(kernels);
  register_dict_fill_null_kernels(kernels);
  register_variant_get_kernels(kernels);
}

}  // namespace tarnel
