/*
 * Exercises a registry from Id to plugin value: replacement, lookup, listing, debug text, sharing
 * between copies and use from several threads. The stub plugin holds its name through a
 * shared_ptr, so a weak_ptr can tell when the registry has let go of a value. Registration works
 * through a const registry, and its effect is visible in every copy.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tarnel/session/registry.hpp"

namespace tarnel {
namespace {

struct Plugin {
  std::shared_ptr<const std::string> name;
  void fmt_debug(DebugWriter& w) const { w.tuple("Plugin").field(*name).finish(); }
};

Plugin plugin(std::string name) { return Plugin{std::make_shared<const std::string>(std::move(name))}; }

TEST(Registry, RegisteringAgainReplacesAndReleasesTheFirst) {
  const Registry<Plugin> registry;
  const Id id{"tarnel.test.replace"};
  Plugin first = plugin("first");
  // Watches the string without keeping it alive. The plugin is moved into the registry below, so
  // expiry shows that the replacement dropped the last owner.
  std::weak_ptr<const std::string> first_alive = first.name;
  registry.register_plugin(id, std::move(first));
  registry.register_plugin(id, plugin("second"));
  EXPECT_TRUE(first_alive.expired());
  EXPECT_EQ(*registry.find(id)->name, "second");
}

TEST(Registry, UnknownIdFindsNothing) {
  const Registry<Plugin> registry;
  registry.register_plugin(Id("tarnel.test.known"), plugin("known"));
  EXPECT_FALSE(registry.find(Id("tarnel.test.unknown")).has_value());
  EXPECT_EQ(to_debug_string(registry), "Registry({Id(\"tarnel.test.known\"): Plugin(\"known\")})");
  EXPECT_EQ(to_debug_string_pretty(registry),
            "Registry(\n"
            "    {\n"
            "        Id(\"tarnel.test.known\"): Plugin(\n"
            "            \"known\",\n"
            "        ),\n"
            "    },\n"
            ")");
}

TEST(Registry, IdsListsEachRegistrationOnceInNameOrder) {
  const Registry<Plugin> registry;
  EXPECT_TRUE(registry.ids().empty());
  // The names come unsorted and b comes twice, so four calls must yield three ids: a, b, c.
  for (const char* name : {"tarnel.test.ids.b", "tarnel.test.ids.c", "tarnel.test.ids.a", "tarnel.test.ids.b"}) {
    registry.register_plugin(Id(name), plugin(name));
  }
  EXPECT_EQ(registry.ids(),
            (std::vector<Id>{Id("tarnel.test.ids.a"), Id("tarnel.test.ids.b"), Id("tarnel.test.ids.c")}));
}

TEST(Registry, CopiesShareRegistrations) {
  const Registry<Plugin> registry;
  const Registry<Plugin> copy = registry;
  copy.register_plugin(Id("tarnel.test.shared"), plugin("shared"));
  EXPECT_TRUE(registry.find(Id("tarnel.test.shared")).has_value());
}

TEST(Registry, EmptyDebugForm) {
  EXPECT_EQ(to_debug_string(Registry<Plugin>()), "Registry({})");
}

TEST(Registry, ConcurrentRegistrationsAndLookups) {
  const Registry<Plugin> registry;
  constexpr int kThreads = 8, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = fmt::format("reg.{}.{}", t, i);
        registry.register_plugin(Id(name), plugin(name));
        // Each thread must find its own registration at once, while the others are still
        // publishing theirs.
        EXPECT_EQ(*registry.find(Id(name))->name, name);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Names differ by thread and index, so all 8 * 200 = 1600 must still be there after the joins; a
  // registration undone by a racing one would be missing here.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string name = fmt::format("reg.{}.{}", t, i);
      EXPECT_EQ(*registry.find(Id(name))->name, name);
    }
  }
}

}  // namespace
}  // namespace tarnel
