#include "tarnel/sql/copy_leftovers.hpp"

#include "persistent/tmp_file_claim.hpp"

namespace tarnel::sql {

void remove_copy_leftovers_of(const std::string& target) { TmpFileClaim::remove_left_over_of(target); }

}  // namespace tarnel::sql
