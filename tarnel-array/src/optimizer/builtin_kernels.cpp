#include "tarnel/array/optimizer/kernels.hpp"

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/scalar_fn/fns/binary/kernels.hpp"

namespace tarnel {

// Take, filter and slice adaptors per child encoding, and the scalar-function
// adaptors, join this list as their encodings gain the kernels.
void register_builtin_array_kernels(const TarnelSession& session) {
  [[maybe_unused]] const ArrayKernels kernels = session.get_or_insert_default<KernelSession>()->kernels;
  register_varbinview_kernels(kernels);
  register_varbin_kernels(kernels);
  register_binary_kernels(kernels);
  register_dict_kernels(kernels);
}

}  // namespace tarnel
