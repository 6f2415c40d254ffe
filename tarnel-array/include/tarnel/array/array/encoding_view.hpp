#pragma once
// The typed view of a handle of one encoding that every encoding family
// writes (`RunEndArray` over `RunEnd`, `SequenceArray` over `Sequence`): the
// handle, its length, the encoding's data record, and the checked view.
//
//     class RunEndArray : public EncodingView<RunEndArray, RunEnd> {
//      public:
//       using EncodingView::EncodingView;   // only for EncodingView's own use
//       const ArrayRef& ends() const;       // what is particular to the encoding
//     };
//     std::optional<RunEndArray> view = RunEndArray::from_array(handle);

#include <optional>
#include <utility>

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

template <class Self, class E>
class EncodingView {
 public:
  static Id id() { return E::id(); }

  // The handle viewed as `Self`, if it is of encoding E.
  static std::optional<Self> from_array(ArrayRef array) {
    if (!array.is<E>()) return std::nullopt;
    return Self(std::move(array));
  }

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const typename E::Data& data() const { return array_.data<E>(); }

 protected:
  explicit EncodingView(ArrayRef array) : array_(std::move(array)) {}

 private:
  ArrayRef array_;
};

}  // namespace tarnel
