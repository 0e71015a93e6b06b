/*
 * Parses stored local times into microsecond counts that ignore time zones, splits epoch seconds
 * into broken-down local or UTC times, and subtracts the two kinds to get whole days and hours.
 * Both sides become plain counts of microseconds from 1970-01-01 00:00 on the same proleptic
 * calendar, so the difference follows the written dates even across daylight-saving changes. The
 * time zone is read only through localtime_r, and only when local_time_of is called.
 */
#include "base/local_time.h"

#include <cmath>
#include <cstddef>

namespace vq {
namespace {

// Wall-clock times without a zone, in microseconds on a proleptic calendar, so that two of
// them subtract the way local dates and times read.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // March becomes the first month, so a leap day falls at the end of the shifted year. For
  // 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4·146097 + 135080 −
  // 719468 gives day 0.
  y -= m <= 2;
  // Rounds the division down for negative years, so each era covers exactly 400 years.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long naive_micros(long long y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, long long us) {
  return ((days_from_civil(y, mo, d) * 24 + h) * 60 + mi) * 60 * 1000000LL + s * 1000000LL + us;
}

long long local_micros(const LocalTime& t) {
  const std::tm& tm = t.tm;
  return naive_micros(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                      static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                      static_cast<unsigned>(tm.tm_sec), t.micros);
}

// Needs exactly `count` ASCII digits; pos only moves forward on success.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t count, unsigned& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return true;
}

// A stored local time, YYYY-MM-DD[(T| )HH:MM[:SS[.ffffff]]], as naive microseconds.
std::optional<long long> parse_local_time(std::string_view s) {
  std::size_t pos = 0;
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  long long us = 0;
  if (!read_digits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !read_digits(s, pos, 2, mo) ||
      pos >= s.size() || s[pos++] != '-' || !read_digits(s, pos, 2, d))
    return std::nullopt;
  if (pos < s.size()) {
    const char sep = s[pos++];
    if (sep != 'T' && sep != ' ') return std::nullopt;
    if (!read_digits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !read_digits(s, pos, 2, mi))
      return std::nullopt;
    if (pos < s.size()) {
      if (s[pos++] != ':' || !read_digits(s, pos, 2, sec)) return std::nullopt;
      if (pos < s.size()) {
        if (s[pos++] != '.') return std::nullopt;
        std::size_t digits = 0;
        // The first fraction digit counts hundreds of thousands of microseconds, so ".5" gives
        // 500000. Digits after the sixth are still consumed but add nothing, which truncates
        // rather than rounds.
        long long scale = 100000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          if (digits < 6) us += (s[pos] - '0') * scale;
          scale /= 10;
          ++digits;
          ++pos;
        }
        // A dot with no digits after it, or any trailing text, rejects the whole string.
        if (digits == 0 || pos != s.size()) return std::nullopt;
      }
    }
  }
  // February allows 29 here; the leap-year rule below rejects Feb 29 in other years. Year 0 is
  // rejected.
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return std::nullopt;
  return naive_micros(y, mo, d, h, mi, sec, us);
}

}  // namespace

namespace {

// Whole seconds and microseconds of an epoch time, the seconds broken down by `breakdown`.
LocalTime split_epoch(double epoch_s, struct tm* (*breakdown)(const std::time_t*, struct tm*)) {
  // Rounds to whole microseconds first, so a value such as 0.9999999 carries into the next second.
  const long long total = std::llround(epoch_s * 1e6);
  long long secs = total / 1000000;
  long long micros = total % 1000000;
  // Moves the remainder into [0, 1000000). For -1.5 s, total is -1500000, which gives secs -1 and
  // micros -500000, and then secs -2 and micros 500000.
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  LocalTime out;
  const auto t = static_cast<std::time_t>(secs);
  breakdown(&t, &out.tm);
  out.micros = static_cast<long>(micros);
  return out;
}

}  // namespace

LocalTime local_time_of(double epoch_s) { return split_epoch(epoch_s, localtime_r); }

LocalTime utc_time_of(double epoch_s) { return split_epoch(epoch_s, gmtime_r); }

std::optional<Elapsed> elapsed_since(std::string_view stored, const LocalTime& now) {
  auto then = parse_local_time(stored);
  if (!then) return std::nullopt;
  constexpr long long kDay = 86400LL * 1000000LL;
  const long long diff = local_micros(now) - *then;
  long long days = diff / kDay;
  // Floor division keeps rest in [0, one day). One hour in the future gives diff -3600000000, days
  // -1 and a rest of 23 hours.
  if (diff % kDay < 0) --days;
  const long long rest = diff - days * kDay;
  return Elapsed{days, rest / (3600LL * 1000000LL)};
}

}  // namespace vq
