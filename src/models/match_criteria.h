#pragma once
// Whether two players waiting in the same matchmaking queue may be paired.
#include <optional>
#include <utility>

#include "base/json_text.h"

namespace vq {

struct MatchmakingEntry {
  int fd = -1;
  Json avg_time_ms = 0.0;  // as the client sent it; 0 or less means no average
  double join_time = 0.0;  // seconds since the Unix epoch
  Json stages = nullptr;   // array of stage objects, or null
  bool require_mutual = false;
};

// Returned by get_matchmaking_tolerance when the stage in force is a manual range.
inline constexpr double MANUAL_RANGE_MARKER = -2.0;

// The accepted distance from the player's own average, as a fraction of it, after waiting
// `wait_s` seconds: +infinity when anyone is accepted, MANUAL_RANGE_MARKER when the stage in
// force is a manual range. Without stages (null or empty) the default widening curve applies.
double get_matchmaking_tolerance(double wait_s, const Json& stages);

// The accepted opponent averages in milliseconds (min, max) when the stage in force is a manual
// range; nothing otherwise, and nothing without stages.
std::optional<std::pair<double, double>> get_manual_range(double wait_s, const Json& stages);

// Whether two queued players may be paired at time `now` (seconds since the Unix epoch).
// Symmetric in its two entries.
bool can_match(const MatchmakingEntry& a, const MatchmakingEntry& b, double now);

// Throws std::runtime_error unless `stages` is null or an array of objects whose until_sec,
// tolerance_pct, manual_min and manual_max are numbers wherever present.
void validate_matchmaking_stages(const Json& stages);

}  // namespace vq
