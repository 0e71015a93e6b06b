// The time elapsed since a stored local time, as the account listings show it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/local_time.h"

namespace vq::test {
namespace {

TEST(LocalTime, ElapsedSinceAStoredTime) {
  LocalTime now;  // 2025-06-15 12:00:00.25
  now.tm.tm_year = 2025 - 1900;
  now.tm.tm_mon = 5;
  now.tm.tm_mday = 15;
  now.tm.tm_hour = 12;
  now.micros = 250000;

  struct Case {
    std::string stored;
    std::optional<Elapsed> expected;  // nothing: not a stored time
  } cases[] = {
      {"2025-06-15T12:00:00.25", Elapsed{0, 0}},
      {"2025-06-14 09:59:59.5", Elapsed{1, 2}},
      {"2025-06-14T10:00:00.250001", Elapsed{1, 1}},  // a microsecond short of 26 hours
      {"2025-06-12", Elapsed{3, 12}},
      {"2024-02-29T12:00", Elapsed{472, 0}},
      {"1999-12-31 23:59:59.999999", Elapsed{9297, 12}},
      {"2025-06-15T12:00:00.2500009", Elapsed{0, 0}},  // digits past the sixth are dropped
      {"2025-06-15T13:30", Elapsed{-1, 22}},           // in the future
      {"2025-06-15T12:00:00.250001", Elapsed{-1, 23}},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2025-04-31", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"2025-6-15", std::nullopt},
      {"2025-06-15x", std::nullopt},
      {"2025-06-15T24:00", std::nullopt},
      {"2025-06-15T12:60", std::nullopt},
      {"2025-06-15T12", std::nullopt},
      {"2025-06-15T12:00:", std::nullopt},
      {"2025-06-15T12:00:00.", std::nullopt},
      {"2025-06-15T12:00:00+02:00", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = elapsed_since(c.stored, now);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.stored;
    if (!got) continue;
    EXPECT_EQ(got->days, c.expected->days) << c.stored;
    EXPECT_EQ(got->hours, c.expected->hours) << c.stored;
  }
}

}  // namespace
}  // namespace vq::test
