#pragma once
// Whether two players waiting in the same matchmaking queue may be paired.
#include "server/json_text.h"

namespace vq {

struct MatchmakingEntry {
  int fd = -1;
  Json avg_time_ms = 0.0;  // as the client sent it; 0 or less means no average
  double join_time = 0.0;  // seconds since the Unix epoch
  Json stages = nullptr;   // array of stage objects, or null
  bool require_mutual = false;
};

}  // namespace vq
