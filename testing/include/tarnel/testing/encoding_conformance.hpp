#pragma once
// The conformance suite every encoding family runs over its samples. Each
// test builds a sample with the family's session and checks it against its
// canonical form (the sample executed to canonical), which the array
// library's own kernels then answer for:
//   - Registered: every node's encoding is known to the family's session, the
//     root's only through the family;
//   - SerializationRoundTripsByteExact: written, read back equal and written
//     again to the same bytes;
//   - MutatedMessagesGiveErrorsNeverStops: every node's metadata, every buffer
//     and the whole message damaged at random (cut, grown, overwritten, bits
//     flipped); each read gives a value or an error, never a stop or a
//     sanitizer report;
//   - AValidityChildUnderANonNullableTypeIsRefused: a root that stores its
//     validity as a child, read back under its type made non-nullable, is
//     the rebuild's error: the sample's `non_nullable_error` where the
//     encoding's own checks refuse it, else the shared refusal;
//   - Decode, ScalarAt, Slice, Filter, Take, Compare, Between, MinMax,
//     Aggregates, Casts, ListContains: the rows (or values) the family gives
//     equal those of the canonical form, for tables of ranges (some inside a
//     block), masks, indices (null ones too), the six comparisons and the
//     between bounds against constants of the type (its extremes, the rows'
//     values and their neighbours, values between and outside the rows, the
//     special floats and the sample's own constants), casts to wider,
//     narrower and other-nullability types, sum, null and NaN counts,
//     is-constant, and list-contains over lists of the sample's rows (see
//     kernel_checks.hpp); a test listed in pending_faults.hpp is skipped
//     while its fault lasts;
//   - RowFetch: where every node of the sample has a row-fetch hook, rows
//     read by parts equal the sample's take of them, and damaged fetched
//     bytes or node metadata give errors, never stops.
//
// The tests are compiled once (testing/src/encoding_conformance.cpp) and
// linked into the test binary of every family, which instantiates them in
// one test file, from its samples header
// (encodings/<family>/tests/<family>_samples.hpp, see encoding_sample.hpp):
//
//     // encodings/sequence/tests/sequence_conformance_test.cpp
//     #include <tarnel/sequence/sequence_plugin.hpp>
//     #include "tarnel/testing/encoding_conformance.hpp"
//     #include "sequence_samples.hpp"
//
//     TARNEL_ENCODING_CONFORMANCE(Sequence, tarnel::add_sequence_session_parts,
//                                 tarnel::sequence::conformance_samples());
//
// The session is the array library's parts plus what the given function
// supplies. The tests are then named
// "tarnel-sequence.Sequence/EncodingConformance.<Test>/<sample name>". Keep
// samples small (tens of rows, a little over one 1,024-row block where the
// sample must cross one): every test walks every row.

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/testing/case_names.hpp"
#include "tarnel/testing/encoding_sample.hpp"
#include "tarnel/testing/family_session.hpp"

namespace tarnel::test {
struct MessageEdits;
}  // namespace tarnel::test

namespace tarnel::conformance {

using test::SessionParts;

struct ConformanceCase {
  SessionParts parts;
  Sample sample;
};

// GoogleTest shows a case by its sample's name.
inline void PrintTo(const ConformanceCase& c, std::ostream* out) { *out << c.sample.name; }

inline std::vector<ConformanceCase> cases(SessionParts parts, std::vector<Sample> samples) {
  std::vector<ConformanceCase> out;
  for (Sample& s : samples) out.push_back({parts, std::move(s)});
  return out;
}

// The sample's name as a test name: letters, digits and underscores.
inline std::string case_name(const ::testing::TestParamInfo<ConformanceCase>& info) {
  return test::test_name_of(info.param.sample.name);
}

// ---- the suite ---------------------------------------------------------------------------

class EncodingConformance : public ::testing::TestWithParam<ConformanceCase> {
 protected:
  EncodingConformance();

  // A fresh sample (no statistics cached by an earlier check).
  ArrayRef sample();
  ArrayRef canonical(const ArrayRef& array);
  // A builder of fresh samples, for the kernel checks.
  std::function<ArrayRef()> fresh();
  // A decoded array read in every way a reader might: errors are fine, stops are not.
  void use(const ArrayRef& array);
  // The message of `array` with edits, read back with the family's session.
  TarnelResult<ArrayRef> read_edited(const ArrayRef& array, test::MessageEdits edits);

  TarnelSession session_;
  ExecutionCtx ctx_;
};

}  // namespace tarnel::conformance

// Runs the suite over `samples` (a vector of `conformance::Sample`) in the
// array library's session with the parts `session_parts` supplies.
#define TARNEL_ENCODING_CONFORMANCE(family, session_parts, samples)                                      \
  using ::tarnel::conformance::EncodingConformance;                                                      \
  INSTANTIATE_TEST_SUITE_P(family, EncodingConformance,                                                  \
                           ::testing::ValuesIn(::tarnel::conformance::cases(&session_parts, samples)), \
                           ::tarnel::conformance::case_name)
