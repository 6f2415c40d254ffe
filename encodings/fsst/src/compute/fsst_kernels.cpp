// The execute-parent kernels of the encoding, registered in their documented order.
#include <tarnel/array/array/encoding_tables.hpp>

#include "fsst_registration.hpp"

namespace tarnel::fsst {

void register_fsst_kernels(const EncodingTables&) {}

}  // namespace tarnel::fsst
