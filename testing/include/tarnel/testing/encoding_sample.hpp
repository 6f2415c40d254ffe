#pragma once
// A named sample array of an encoding family, built with the caller's
// execution context (whose session holds the family). Every family lists its
// samples in `encodings/<family>/tests/<family>_samples.hpp` as
//
//     namespace tarnel::<family> {
//     inline std::vector<conformance::Sample> conformance_samples() { return {{"name", [](ExecutionCtx& ctx) {…}}}; }
//     }
//
// from where both the family's conformance suite and the program's mutation
// test take them.

#include <functional>
#include <string>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel::conformance {

struct Sample {
  std::string name;
  std::function<TarnelResult<ArrayRef>(ExecutionCtx&)> build;
  // Values the comparisons should also meet beside those the suite draws
  // from the rows and the type: what the encoding stores that the rows do
  // not show (a reference that is not the minimum, a fill value).
  std::vector<Scalar> constants = {};
  // The error of reading the sample back under its type made non-nullable,
  // where its root stores its validity as a child and the encoding's own
  // checks refuse that in their words; empty where they accept it, so that
  // the rebuild's shared refusal ("validity … incompatible with nullability
  // NonNullable") is the answer.
  std::string non_nullable_error = {};
};

}  // namespace tarnel::conformance
