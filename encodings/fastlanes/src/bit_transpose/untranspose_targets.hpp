#pragma once
// The instruction sets of each vector block kernel, in one place: each
// kernel's target attribute and the check before it is chosen read the same
// string, so the two cannot drift apart.

#define TN_UNTRANSPOSE_VBMI_TARGET "avx512f,avx512bw,avx512vbmi"
#define TN_UNTRANSPOSE_BMI2_TARGET "bmi2"
