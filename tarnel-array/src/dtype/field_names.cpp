#include "tarnel/array/dtype/field_names.hpp"

namespace tarnel {

FieldName::FieldName(std::string_view text) : node_(make_ref<Node>(text)) {}

FieldNames::FieldNames(std::vector<FieldName> names) : node_(make_ref<Node>(std::move(names))) {}

}  // namespace tarnel
