#pragma once
// What a family's registration put into a session, by the kernels' debug
// names: the kernels tried for a parent of an encoding's array, and the
// aggregate kernel of a function over it.

#include <string>
#include <vector>

#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::test {

// In the order they are tried; empty when there are none.
inline std::vector<std::string> parent_kernels(const TarnelSession& session, Id parent, Id encoding) {
  const ExecuteParentSnapshot snapshot =
      session.get_or_insert_default<KernelSession>()->kernels.execute_parent_snapshot();
  std::vector<std::string> names;
  if (const auto* list = snapshot.find(ExecuteParentFnId::of(parent, encoding))) {
    for (const auto& kernel : *list) names.push_back(to_debug_string(*kernel));
  }
  return names;
}

// Empty when there is none.
inline std::string aggregate_kernel(const TarnelSession& session, Id function, Id encoding) {
  const auto kernels = session.get_or_insert_default<AggregateFnSession>()->kernels.load_snapshot();
  const auto* kernel = kernels.find(AggregateKernelKey{encoding, function});
  return kernel == nullptr ? std::string() : to_debug_string(*kernel);
}

}  // namespace tarnel::test
