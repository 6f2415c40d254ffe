#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "fake_schemes.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/compressor/dict_schemes.hpp"
#include "tarnel/compressor/trace.hpp"
#include "tarnel/encodings/builtin_session.hpp"

namespace tarnel::compressor {
namespace {

class RecordingReceiver final : public trace::Receiver {
 public:
  bool enabled(trace::Level) const override { return true; }
  void span_opened(uint64_t, std::string_view name, const std::vector<trace::Field>& fields) override {
    std::lock_guard lock(mutex);
    spans.emplace_back(name);
    for (const auto& f : fields) {
      if (f.name == "stats_kind") stats_kinds.push_back(std::get<std::string>(f.value));
    }
  }
  void span_recorded(uint64_t, const trace::Field&) override {}
  void span_closed(uint64_t) override {}
  void event(std::string_view, trace::Level, const std::vector<trace::Field>& fields) override {
    std::lock_guard lock(mutex);
    for (const auto& f : fields) {
      if (f.name == "message") events.push_back(std::get<std::string>(f.value));
    }
  }
  std::mutex mutex;
  std::vector<std::string> spans, events, stats_kinds;
};

struct InstalledReceiver {
  RecordingReceiver receiver;
  InstalledReceiver() { trace::set_receiver(&receiver); }
  ~InstalledReceiver() { trace::set_receiver(nullptr); }
};

ArrayRef low_cardinality(uint64_t n) {
  std::vector<int64_t> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int64_t>((i * 7919) % 5) * 1000;
  return PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(v), Validity::non_nullable()).into_array();
}

TEST(Cascade, ChildAtDepthZeroComesBackUnchanged) {
  ExecutionCtx exec(builtin_session());
  InstalledReceiver installed;
  const CascadingCompressor compressor({&int_dict_scheme()});
  CompressorContext ctx;
  ctx.remaining_depth = 0;
  const ArrayRef child = low_cardinality(100);
  auto out = compressor.compress_child(child, ctx, "tarnel.int.dict", 1, exec);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->ptr_eq(child));
  EXPECT_EQ(installed.receiver.events, std::vector<std::string>{"cascade_exhausted"});
}

TEST(Cascade, StatisticsAreGeneratedOncePerArray) {
  ExecutionCtx exec(builtin_session());
  InstalledReceiver installed;
  const CascadingCompressor compressor({&int_dict_scheme()});
  auto out = compressor.compress(low_cardinality(4000), exec);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out->is<Dict>());
  // The column, then its values and its codes: one integer statistics each.
  EXPECT_EQ(installed.receiver.stats_kinds.size(), 3u);
  EXPECT_EQ(installed.receiver.spans.front(), "compress");
}

TEST(Cascade, StructFieldsEachFromTheirOwnRoot) {
  ExecutionCtx exec(builtin_session());
  const CascadingCompressor compressor({&int_dict_scheme()});
  auto input = StructArray::new_unchecked(FieldNames{"a", "b"}, {low_cardinality(3000), low_cardinality(3000)},
                                          3000, Validity::non_nullable());
  ASSERT_TRUE(input.ok());
  auto out = compressor.compress(*input, exec);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  auto fields = StructArray::from_array(*out)->fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_TRUE(fields[0].is<Dict>());
  EXPECT_TRUE(fields[1].is<Dict>());
}

}  // namespace
}  // namespace tarnel::compressor
