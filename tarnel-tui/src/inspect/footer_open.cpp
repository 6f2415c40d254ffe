// Reading the footer through the file format's open.
#include "inspect/footer_summary.hpp"
#include "open_file.hpp"

namespace tarnel::tui::inspect {

TarnelResult<FooterSummary> read_footer_summary(const TarnelSession& session, const std::string& path) {
  TN_ASSIGN_OR_RETURN(TarnelFile file, open_tarnel_file(session, path));
  return summarize_footer(file.footer().root, *file.footer().segment_specs);
}

}  // namespace tarnel::tui::inspect
