// What a fixture helper reports: made, impossible on this machine (a missing
// tool, no loop devices, no FUSE: the test skips), or failed (the test fails).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qx::test {

struct FixtureStatus {
  enum class Kind { kOk, kUnavailable, kFailed };
  Kind kind = Kind::kOk;
  std::string message;

  static FixtureStatus Ok() { return {}; }
  static FixtureStatus Unavailable(std::string why) { return {Kind::kUnavailable, std::move(why)}; }
  static FixtureStatus Failed(std::string why) { return {Kind::kFailed, std::move(why)}; }
  bool ok() const { return kind == Kind::kOk; }
};

// Skips when `fixture_status` says unavailable, fails the test when it failed.
#define QX_REQUIRE_FIXTURE(expression)                                                  \
  do {                                                                                  \
    ::qx::test::FixtureStatus qx_fixture_status_ = (expression);                        \
    if (qx_fixture_status_.kind == ::qx::test::FixtureStatus::Kind::kUnavailable)       \
      GTEST_SKIP() << "fixture unavailable here: " << qx_fixture_status_.message;       \
    if (qx_fixture_status_.kind == ::qx::test::FixtureStatus::Kind::kFailed)            \
      FAIL() << "fixture could not be made: " << qx_fixture_status_.message;            \
  } while (0)

}  // namespace qx::test
