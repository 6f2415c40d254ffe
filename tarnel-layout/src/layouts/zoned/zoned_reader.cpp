#include "tarnel/layout/layouts/zoned/zoned_layout.hpp"

namespace tarnel {

TarnelResult<LayoutReaderRef> ZonedLayout::new_reader(ReaderArgs) const {
  return TarnelError::not_implemented("new_reader", "tarnel.zoned");
}

}  // namespace tarnel
