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

namespace tarnel::conformance {

struct Sample {
  std::string name;
  std::function<TarnelResult<ArrayRef>(ExecutionCtx&)> build;
};

}  // namespace tarnel::conformance
