/*
 * Turns message types and payloads into finished envelope lines and queues them with the
 * transport, for one connection, the members of a room, or every logged-in session. Each line is
 * encoded once into a shared immutable string, so a broadcast hands the same bytes to every
 * receiver instead of encoding per member. Sends go only to descriptors the session registry
 * knows.
 */
#include "server/outbox.h"

#include "room/room_info.h"
#include "server/framing.h"

namespace vq {

std::shared_ptr<const std::string> Outbox::encode(std::string_view type, const Json& payload,
                                                  const std::optional<std::string>& room_id) {
  // The envelope is written around the payload: {"type": ..., "room_id": ..., "payload": ...}.
  auto line = std::make_shared<std::string>();
  line->reserve(64);
  *line += "{\"type\": ";
  append_string(type, *line);
  *line += ", \"room_id\": ";
  if (room_id) {
    append_string(*room_id, *line);
  } else {
    *line += "null";
  }
  *line += ", \"payload\": ";
  // An empty array also counts as empty here, so Json::array() is written as {} just like a null
  // or an empty object.
  if (payload.is_null() || payload.empty()) {
    *line += "{}";
  } else {
    append_line(payload, *line);
  }
  *line += '}';
  // The delimiter closes the line; receivers cut the stream into messages at it.
  line->push_back(PACKET_DELIMITER);
  return line;
}

void Outbox::send(int fd, std::string_view type, const Json& payload, const std::optional<std::string>& room_id,
                  SendKind kind) {
  if (!sessions_.contains(fd)) return;
  transport_.send(fd, encode(type, payload, room_id), kind);
}

void Outbox::send_encoded(int fd, const std::shared_ptr<const std::string>& bytes, SendKind kind) {
  if (!sessions_.contains(fd)) return;
  transport_.send(fd, bytes, kind);
}

void Outbox::to_room(const RoomInfo& room, const std::shared_ptr<const std::string>& bytes, int exclude_fd) {
  // Players are served before spectators, each group in its stored order.
  for (const auto* names : {&room.players, &room.spectators}) {
    for (const std::string& name : *names) {
      const int fd = sessions_.fd_of(name);
      // A member whose name resolves to a negative descriptor is skipped.
      if (fd < 0 || fd == exclude_fd) continue;
      send_encoded(fd, bytes);
    }
  }
}

void Outbox::to_logged_in(const std::shared_ptr<const std::string>& bytes, SendKind kind, int exclude_fd) {
  for (const auto& [fd, s] : sessions_) {
    if (fd != exclude_fd && s.is_authenticated) transport_.send(fd, bytes, kind);
  }
}

void Outbox::to_channel(std::string_view type, const Json& payload, int exclude_fd) {
  // Channel messages carry a null room_id.
  to_logged_in(encode(type, payload, std::nullopt), SendKind::ordinary, exclude_fd);
}

}  // namespace vq
