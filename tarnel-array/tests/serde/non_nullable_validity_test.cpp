// A stored node whose type admits no nulls and which carries a validity
// child: a row would read as valid through `scalar_at` and as null through
// a take, so the rebuild refuses it, in every plug-in that stores one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tarnel/array/serde/serialize.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/testing/encoding_samples.hpp"
#include "tarnel/testing/serialized_bytes.hpp"

namespace tarnel {
namespace {

using namespace serde_samples;

// The sample's message, read back through the session's registry under
// `dtype`.
TarnelResult<ArrayRef> read_as(const ArrayRef& array, const DType& dtype, const TarnelSession& session) {
  const ArrayContext context;
  TN_ASSIGN_OR_RETURN(std::vector<ByteBuffer> parts, array.serialize(context, session, SerializeOptions{}));
  TN_ASSIGN_OR_RETURN(SerializedArray message, SerializedArray::try_from_buffer(test::aligned(test::flat(parts))));
  return message.decode(dtype, array.len(), ReadContext(context.ids()), session);
}

TEST(NonNullableNode, AValidityChildIsRefusedAtRebuild) {
  // Samples whose root stores its validity as a child, and that validity.
  const std::map<std::string, std::string> cases = {
      {"bool with validity", "SomeValid([true, false, true])"},
      {"primitive i32 with validity", "SomeValid([true, false, true, true])"},
      {"decimal i32", "SomeValid([true, false, true])"},
      {"varbin", "SomeValid([true, false])"},
      {"varbinview", "SomeValid([true, true, false, true])"},
      {"list", "SomeValid([true, false])"},
      {"listview", "SomeValid([true, true, false])"},
      {"fixed_size_list", "SomeValid([true, false])"},
      {"struct", "SomeValid([true, false])"},
      {"masked", "SomeValid([false, true])"},
  };
  const TarnelSession session = session_with_every_encoding();
  const std::vector<Sample> all = samples();
  for (const auto& entry : cases) {
    // Named, not bound: clang-tidy's compiler refuses a captured structured binding.
    const std::string& name = entry.first;
    const std::string& validity = entry.second;
    SCOPED_TRACE(name);
    const auto sample = std::find_if(all.begin(), all.end(), [&](const Sample& s) { return s.name == name; });
    ASSERT_NE(sample, all.end()) << "no such sample";
    const ArrayRef array = sample->build();
    ASSERT_TRUE(array.dtype().is_nullable());
    // Under its own type it reads back; made non-nullable, it is refused.
    const TarnelResult<ArrayRef> as_written = read_as(array, array.dtype(), session);
    EXPECT_TRUE(as_written.ok()) << as_written.error().to_string();
    const TarnelResult<ArrayRef> refused = read_as(array, array.dtype().as_nonnullable(), session);
    EXPECT_EQ(refused.ok() ? "ok" : refused.error().to_string(),
              "Invalid argument error: validity " + validity + " incompatible with nullability NonNullable");
  }
}

}  // namespace
}  // namespace tarnel
