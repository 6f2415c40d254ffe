#include "tarnel/compressor/scheme.hpp"

#include <algorithm>

#include "tarnel/utils/debug.hpp"

namespace tarnel::compressor {

void SchemeId::fmt_debug(DebugWriter& w) const { w.record("SchemeId").field("name", name).finish(); }

bool ChildSelector::covers(uint64_t child_index) const {
  switch (kind_) {
    case Kind::All:
      return true;
    case Kind::One:
    case Kind::Many:
      return std::find(indices_.begin(), indices_.end(), child_index) != indices_.end();
  }
  return false;
}

std::vector<SchemeExclusion> each_dict_scheme(const ChildSelector& children) {
  return {
      {SchemeId{"tarnel.int.dict"}, children},
      {SchemeId{"tarnel.float.dict"}, children},
      {SchemeId{"tarnel.string.dict"}, children},
      {SchemeId{"tarnel.binary.dict"}, children},
  };
}

void write_scheme_type_name(DebugWriter& w, std::string_view text) { w.write(text); }

}  // namespace tarnel::compressor
