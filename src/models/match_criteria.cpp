// Acceptance criteria of two waiting players: per-player stages or the default widening curve.
#include "models/match_criteria.h"

#include "protocol/bad_request.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace vq {
namespace {

constexpr double UNLIMITED = std::numeric_limits<double>::infinity();
constexpr const char* STAGE_KEYS[] = {"until_sec", "tolerance_pct", "manual_min", "manual_max"};

// A numeric member of a stage object, or the fallback when it is absent.
double stage_number(const Json& stage, const char* key, double fallback) {
  auto it = stage.find(key);
  if (it == stage.end()) return fallback;
  if (!it->is_number()) throw BadRequest(std::string("stage member '") + key + "' is not a number");
  return it->get<double>();
}

bool is_manual(const Json& stage) {
  return stage_number(stage, "manual_min", 0.0) > 0 || stage_number(stage, "manual_max", 0.0) > 0;
}

bool has_stages(const Json& stages) { return stages.is_array() && !stages.empty(); }

// The stage in force after waiting `wait_s` seconds, or nullptr when none is (anyone accepted).
// Timed stages (until_sec above 0) apply in ascending order of until_sec while the wait is below
// it; after them the first stage without a time limit (until_sec -1 or absent) applies.
const Json* stage_in_force(double wait_s, const Json& stages) {
  std::vector<const Json*> timed;
  for (const Json& stage : stages) {
    if (stage_number(stage, "until_sec", -1.0) > 0) timed.push_back(&stage);
  }
  std::stable_sort(timed.begin(), timed.end(), [](const Json* x, const Json* y) {
    return stage_number(*x, "until_sec", -1.0) < stage_number(*y, "until_sec", -1.0);
  });
  for (const Json* stage : timed) {
    if (stage_number(*stage, "until_sec", -1.0) > wait_s) return stage;
  }
  for (const Json& stage : stages) {
    if (stage_number(stage, "until_sec", -1.0) == -1.0) return &stage;
  }
  return nullptr;
}

double default_tolerance(double wait_s) {
  if (wait_s >= 50) return UNLIMITED;
  if (wait_s < 10) return 0.2;
  const double steps = std::floor((wait_s - 10) / 10) + 1;
  return 0.2 + steps * 0.15;
}

// Whether the player of `own` accepts an opponent whose average is `other_avg`.
bool side_accepts(const MatchmakingEntry& own, double own_avg, double other_avg, double now) {
  const double wait_s = now - own.join_time;
  if (auto range = get_manual_range(wait_s, own.stages)) {
    return range->first <= other_avg && other_avg <= range->second;
  }
  const double t = get_matchmaking_tolerance(wait_s, own.stages);
  if (std::isinf(t)) return true;
  return own_avg * (1 - t) <= other_avg && other_avg <= own_avg * (1 + t);
}

double average_of(const MatchmakingEntry& e) {
  if (!e.avg_time_ms.is_number()) throw BadRequest("avg_time_ms is not a number");
  return e.avg_time_ms.get<double>();
}

}  // namespace

double get_matchmaking_tolerance(double wait_s, const Json& stages) {
  if (!has_stages(stages)) return default_tolerance(wait_s);
  const Json* stage = stage_in_force(wait_s, stages);
  if (!stage) return UNLIMITED;
  if (is_manual(*stage)) return MANUAL_RANGE_MARKER;
  // A stage that gives no tolerance sets no limit on this player's side.
  if (!stage->contains("tolerance_pct")) return UNLIMITED;
  const double pct = stage_number(*stage, "tolerance_pct", -1.0);
  if (pct < 0) return UNLIMITED;
  return pct / 100;
}

std::optional<std::pair<double, double>> get_manual_range(double wait_s, const Json& stages) {
  if (!has_stages(stages)) return std::nullopt;
  const Json* stage = stage_in_force(wait_s, stages);
  if (!stage || !is_manual(*stage)) return std::nullopt;
  return std::make_pair(stage_number(*stage, "manual_min", 0.0) * 1000, stage_number(*stage, "manual_max", 0.0) * 1000);
}

bool can_match(const MatchmakingEntry& a, const MatchmakingEntry& b, double now) {
  const double avg_a = average_of(a);
  const double avg_b = average_of(b);
  // A player without an average fits anyone.
  if (avg_a <= 0 || avg_b <= 0) return true;
  const bool a_accepts = side_accepts(a, avg_a, avg_b, now);
  const bool b_accepts = side_accepts(b, avg_b, avg_a, now);
  if (a.require_mutual || b.require_mutual) return a_accepts && b_accepts;
  return a_accepts || b_accepts;
}

void validate_matchmaking_stages(const Json& stages) {
  if (stages.is_null()) return;
  if (!stages.is_array()) throw BadRequest("stages is neither null nor an array");
  for (const Json& stage : stages) {
    if (!stage.is_object()) throw BadRequest("a stage is not an object");
    for (const char* key : STAGE_KEYS) stage_number(stage, key, 0.0);
  }
}

}  // namespace vq
