#pragma once
// An Arrow schema: the fields of a record batch, with schema-level metadata.

#include <vector>

#include "tarnel/array/arrow/data_type.hpp"

namespace tarnel::arrow {

class Schema {
 public:
  Schema() = default;
  explicit Schema(std::vector<Field> fields, Metadata metadata = {})
      : fields_(std::move(fields)), metadata_(std::move(metadata)) {}

  const std::vector<Field>& fields() const { return fields_; }
  const Metadata& metadata() const { return metadata_; }

  // The struct type of a record batch of this schema.
  DataType struct_type() const { return DataType::struct_(fields_); }

  friend bool operator==(const Schema&, const Schema&) = default;

  // Schema { fields: [...], metadata: {...} }
  void fmt_debug(DebugWriter& w) const;

 private:
  std::vector<Field> fields_;
  Metadata metadata_;
};

}  // namespace tarnel::arrow
