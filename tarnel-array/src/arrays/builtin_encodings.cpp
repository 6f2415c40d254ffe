// The array library's encodings, each added by its own routine, one line
// each. The order is that of the default array registry; kernels of one
// (parent, child) pair run in the order they are added. A new encoding adds
// its line here and nothing elsewhere.
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/bool/bool_plugin.hpp"
#include "tarnel/array/arrays/chunked/chunked_plugin.hpp"
#include "tarnel/array/arrays/constant/constant_plugin.hpp"
#include "tarnel/array/arrays/decimal/decimal_plugin.hpp"
#include "tarnel/array/arrays/dict/dict_plugin.hpp"
#include "tarnel/array/arrays/extension/extension_plugin.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list_plugin.hpp"
#include "tarnel/array/arrays/listview/listview_plugin.hpp"
#include "tarnel/array/arrays/masked/masked_plugin.hpp"
#include "tarnel/array/arrays/null/null_plugin.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive_plugin.hpp"
#include "tarnel/array/arrays/struct/struct_plugin.hpp"
#include "tarnel/array/arrays/varbin/varbin_plugin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_plugin.hpp"
#include "tarnel/array/arrays/variant/variant_plugin.hpp"

namespace tarnel {

void register_builtin_encodings(const EncodingTables& tables) {
  register_null(tables);
  register_bool(tables);
  register_primitive(tables);
  register_decimal(tables);
  register_varbinview(tables);
  register_listview(tables);
  register_fixed_size_list(tables);
  register_struct(tables);
  register_variant(tables);
  register_extension(tables);
  register_chunked(tables);
  register_constant(tables);
  register_dict(tables);
  register_list(tables);
  register_masked(tables);
  register_varbin(tables);
  // Kernels only: no plug-in reads these from a file.
  register_filter(tables);
  register_patched(tables);
}

}  // namespace tarnel
