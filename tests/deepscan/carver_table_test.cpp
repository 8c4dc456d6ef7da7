// The registration table: a built row makes an object of its own class, the
// class registry creates that class by the row's name (so a saved scan loads
// the real carver, not a counter-only stand-in), and every built row has a
// sample builder so the generic suites cover it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "deepscan/carver_table.h"
#include "deepscan/deep_scanner.h"
#include "storage/archive/serializable.h"
#include "tests/deepscan/carver_samples.h"

namespace qx::test {
namespace {

TEST(CarverTable, EveryBuiltRowMakesItsOwnClassAndTheRegistryKnowsItByName) {
  CDeepScanner scanner;
  size_t built = 0;
  for (const CarverRegistration& row : TypedCarverTable()) {
    ASSERT_NE(row.runtimeClass, nullptr);
    ASSERT_NE(row.ClassName(), nullptr);
    ASSERT_NE(row.make, nullptr) << row.ClassName();
    ++built;
    const std::unique_ptr<CDeepAbstract> made = row.make(&scanner);
    EXPECT_EQ(&made->GetRuntimeClass(), row.runtimeClass) << row.ClassName();
    EXPECT_EQ(made->owner, &scanner);
    const std::unique_ptr<CAbstract> created =
        class_registry::Create(row.ClassName(), CDeepAbstract::Class());
    ASSERT_NE(created, nullptr) << row.ClassName();
    EXPECT_EQ(&created->GetRuntimeClass(), row.runtimeClass) << row.ClassName();
  }
  EXPECT_GE(built, 1u);
}

TEST(CarverTable, NamesAreUniqueAndEveryBuiltRowHasASampleBuilder) {
  std::set<std::string> names;
  std::set<std::string> withSamples;
  for (const CarverSampleBuilder& builder : CarverSampleBuilders()) withSamples.insert(builder.className);
  for (const CarverRegistration& row : TypedCarverTable()) {
    EXPECT_TRUE(names.insert(row.ClassName()).second) << row.ClassName() << " twice";
    EXPECT_TRUE(withSamples.count(row.ClassName())) << row.ClassName() << " has no samples";
  }
  EXPECT_EQ(names.size(), 104u);
}

}  // namespace
}  // namespace qx::test
