// Reading the footer through the file format's open.
#include "inspect/footer_summary.hpp"

namespace tarnel::tui::inspect {

TarnelResult<FooterSummary> read_footer_summary(const TarnelSession&, const std::string&) {
  return TarnelError::not_implemented("opening a file's footer", "this build of tn");
}

}  // namespace tarnel::tui::inspect
