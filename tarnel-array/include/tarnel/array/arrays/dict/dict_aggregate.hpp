#pragma once
// The dictionary's aggregate kernels: sortedness and constancy answered from
// the codes and the values, without decoding rows.

namespace tarnel {

class AggregateFnSession;

// Registers (tarnel.dict, tarnel.is_constant) and (tarnel.dict, tarnel.is_sorted).
void register_dict_aggregate_kernels(const AggregateFnSession& session);

}  // namespace tarnel
