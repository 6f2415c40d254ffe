/*
 * Checks the registry of plug-ins that carry extension types between Tarnel and Arrow. Small test
 * plug-ins are registered on an ArrowSession and looked up again: exporters by Arrow name and by
 * Tarnel name, importers by Arrow name. A lookup gives a snapshot list in registration order, or
 * an empty optional when nothing is filed under the name. Registration works on a const session,
 * also from several threads at once. The tests build their own sessions, so a plug-in registered
 * in one does not show up in another.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/arrow/session.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

// With both names set, one registration makes this exporter reachable through two lookups. Its
// export_field returns an ok result that holds no field, which is not the same as returning an
// error.
struct Tagged {
  static constexpr std::string_view name = "Tagged";
  static Id tarnel_extension_id() { return Id("test.tagged"); }
  static std::optional<Id> arrow_extension_id() { return Id("arrow.tagged"); }
  static TarnelResult<std::optional<arrow::Field>> export_field(std::string_view, const DType&, const ArrowSession&) {
    return std::optional<arrow::Field>();
  }
};

// No Arrow extension name: leaves as a plain Arrow type.
struct Plain {
  static constexpr std::string_view name = "Plain";
  static Id tarnel_extension_id() { return Id("test.plain"); }
  static TarnelResult<std::optional<arrow::DataType>> export_data_type(const ExtDType&) {
    return std::optional<arrow::DataType>(arrow::DataType::int64());
  }
};

// An importer for "arrow.uuid" that declines everything.
struct Declining {
  static constexpr std::string_view name = "Declining";
  static Id arrow_extension_id() { return Id("arrow.uuid"); }
  static TarnelResult<std::optional<DType>> import_dtype(const arrow::Field&) { return std::optional<DType>(); }
  static TarnelResult<std::optional<ArrayRef>> import_array(const arrow::ImportedArray&, const arrow::Field&,
                                                            const DType&) {
    return std::optional<ArrayRef>();
  }
};

TEST(ArrowSession, TheDefaultHoldsOnlyTheUuidPlugin) {
  const ArrowSession session;
  const std::optional<ArrowExporterList> by_arrow = session.exporters_for(Id("arrow.uuid"));
  const std::optional<ArrowExporterList> by_tarnel = session.exporters_for_tarnel(Id("tarnel.uuid"));
  // Has to stop the test on failure: the lines below dereference both optionals, which is
  // undefined when they are empty.
  ASSERT_TRUE(by_arrow && by_tarnel);
  ASSERT_EQ(by_arrow->size(), 1u);
  ASSERT_EQ(by_tarnel->size(), 1u);
  EXPECT_EQ((*by_arrow)[0], (*by_tarnel)[0]);
  ASSERT_TRUE(session.importers_for(Id("arrow.uuid")));
  EXPECT_EQ(session.importers_for(Id("arrow.uuid"))->size(), 1u);
  // Dates, times and timestamps cross through the type conversion itself, not a plug-in.
  for (const char* other : {"tarnel.date", "tarnel.time", "tarnel.timestamp", "arrow.parquet.variant"}) {
    EXPECT_FALSE(session.exporters_for_tarnel(Id(other))) << other;
    EXPECT_FALSE(session.exporters_for(Id(other))) << other;
    EXPECT_FALSE(session.importers_for(Id(other))) << other;
  }
  // A later importer comes after the built-in one.
  session.register_importer(ArrowImporterOf<Declining>::make());
  // Fetched after the registration, since a list taken earlier would not hold the new importer.
  const ArrowImporterList importers = *session.importers_for(Id("arrow.uuid"));
  ASSERT_EQ(importers.size(), 2u);
  EXPECT_EQ(to_debug_string(*importers[0]), "Uuid");
  EXPECT_EQ(to_debug_string(*importers[1]), "Declining");
}

TEST(ArrowSession, ExportersAreFoundUnderBothNames) {
  const ArrowSession session;
  // The name is unknown at first, so the hits further down come from the registration.
  EXPECT_FALSE(session.exporters_for(Id("arrow.tagged")));
  const ArrowExporterRef tagged = ArrowExporterOf<Tagged>::make();
  session.register_exporter(tagged);
  session.register_exporter(ArrowExporterOf<Plain>::make());

  const std::optional<ArrowExporterList> by_arrow = session.exporters_for(Id("arrow.tagged"));
  const std::optional<ArrowExporterList> by_tarnel = session.exporters_for_tarnel(Id("test.tagged"));
  ASSERT_TRUE(by_arrow && by_tarnel);
  ASSERT_EQ(by_arrow->size(), 1u);
  EXPECT_EQ((*by_arrow)[0], tagged);  // one plug-in, shared by both entries
  EXPECT_EQ((*by_tarnel)[0], tagged);

  EXPECT_TRUE(session.exporters_for_tarnel(Id("test.plain")));
  // A lookup by Arrow name does not fall back to the Tarnel name: both ids here are filed under
  // the other key.
  EXPECT_FALSE(session.exporters_for(Id("test.plain")));
  EXPECT_FALSE(session.exporters_for(Id("test.tagged")));
}

TEST(ArrowSession, RegistrationAppendsWithoutDuplicateCheck) {
  const ArrowSession session;
  const ArrowExporterRef first = ArrowExporterOf<Tagged>::make();
  const ArrowExporterRef second = ArrowExporterOf<Tagged>::make();
  session.register_exporter(first);
  // A snapshot taken now does not change under later registrations.
  const ArrowExporterList before = *session.exporters_for(Id("arrow.tagged"));
  session.register_exporter(second);
  // The same reference again is kept as a third entry, giving first, second, first.
  session.register_exporter(first);
  const ArrowExporterList after = *session.exporters_for_tarnel(Id("test.tagged"));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], first);
  EXPECT_EQ(after[1], second);
  EXPECT_EQ(after[2], first);
  EXPECT_EQ(before.size(), 1u);
  EXPECT_EQ(session.exporters_for(Id("arrow.tagged"))->size(), 3u);
}

TEST(ArrowSession, ConcurrentRegistrationsAllLand) {
  const ArrowSession session;
  std::vector<std::thread> threads;
  // Four threads with 25 registrations each make 100. An append that lost a concurrent update
  // would leave a count lower.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&session] {
      for (int i = 0; i < 25; ++i) session.register_exporter(ArrowExporterOf<Tagged>::make());
    });
  }
  // The threads hold the session by reference, so they must end before it is read and before it
  // goes out of scope.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(session.exporters_for(Id("arrow.tagged"))->size(), 100u);
  EXPECT_EQ(session.exporters_for_tarnel(Id("test.tagged"))->size(), 100u);
}

TEST(ArrowSession, DebugFormAndSessionVariable) {
  const TarnelSession s = TarnelSession::empty();
  // This call creates the ArrowSession inside the session; the next one must return the same
  // object, or Plain would be missing from the text.
  s.get_or_insert_default<ArrowSession>()->register_exporter(ArrowExporterOf<Plain>::make());
  // The built-in exporters sit beside it, in hash order.
  const std::string text = to_debug_string(*s.get_or_insert_default<ArrowSession>());
  EXPECT_TRUE(text.starts_with("ArrowSession { exporters: SwapMap({")) << text;
  // Searched for rather than compared as a whole, because hash order gives the entries no fixed
  // position.
  EXPECT_NE(text.find("exporters_by_tarnel: SwapMap({"), std::string::npos) << text;
  EXPECT_NE(text.find("Id(\"test.plain\"): [Plain]"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarnel
