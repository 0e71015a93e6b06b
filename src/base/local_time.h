#pragma once
// Local calendar times: the one reading of the machine's time zone, and the time elapsed
// since a stored local time.
#include <ctime>
#include <optional>
#include <string_view>

namespace vq {

// A local calendar time: the broken-down time and the microseconds of its second.
struct LocalTime {
  std::tm tm{};
  long micros = 0;
};

// The local time, in the machine's time zone, of a wall-clock time in seconds since the Unix
// epoch. The one place the server reads the time zone.
LocalTime local_time_of(double epoch_s);
// The same in UTC.
LocalTime utc_time_of(double epoch_s);

struct Elapsed {
  long long days;
  long long hours;
};

// The time from a stored local time, YYYY-MM-DD[(T| )HH:MM[:SS[.ffffff]]], to `now`, both read
// as wall-clock times without a zone: whole days, then whole hours of the rest. A time in the
// future gives negative days. Nothing when `stored` is not such a time or no real date.
std::optional<Elapsed> elapsed_since(std::string_view stored, const LocalTime& now);

}  // namespace vq
