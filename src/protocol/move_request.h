#pragma once
// The common shape of a MOVE request, read without building a JSON value, for the relay's hot
// path: {"type": "MOVE", "room_id": "<text>", "payload": {"action": "<text>", "timestamp": <n>}}
// with the members in any order and any JSON white space between tokens. The texts hold
// printable ASCII without escapes, and the timestamp is a non-negative integer of at most 18
// digits. Anything else (escapes, other members, repeated members, other numbers) is left to
// the full parser, which reads these lines to the same values.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vq {

struct MoveRequest {
  std::string_view room_id;
  std::string_view action;
  std::uint64_t timestamp = 0;
};

std::optional<MoveRequest> scan_move_request(std::string_view text);

}  // namespace vq
