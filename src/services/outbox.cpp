/*
 * Routes messages to connections. Single sends skip descriptors that are no longer sessions, room
 * sends resolve member names to descriptors, and broadcasts hand one shared encoded buffer to
 * every receiver.
 */
#include "services/outbox.h"

#include "models/room_info.h"
#include "protocol/envelope.h"

namespace vq {

void Outbox::send(int fd, std::string_view type, const Json& payload, const std::optional<std::string>& room_id,
                  SendKind kind) {
  if (!sessions_.contains(fd)) return;
  transport_.send(fd, envelope::encode(type, payload, room_id), kind);
}

void Outbox::send_encoded(int fd, const std::shared_ptr<const std::string>& bytes, SendKind kind) {
  if (!sessions_.contains(fd)) return;
  transport_.send(fd, bytes, kind);
}

void Outbox::to_room(const RoomInfo& room, const std::shared_ptr<const std::string>& bytes, int exclude_fd) {
  for (const auto* names : {&room.players, &room.spectators}) {
    for (const std::string& name : *names) {
      const int fd = sessions_.fd_of(name);
      // A negative descriptor means the member name has no connection; it is skipped like the
      // excluded one.
      if (fd < 0 || fd == exclude_fd) continue;
      send_encoded(fd, bytes);
    }
  }
}

void Outbox::to_logged_in(const std::shared_ptr<const std::string>& bytes, SendKind kind, int exclude_fd) {
  for (const auto& [fd, s] : sessions_) {
    // The loop walks the sessions itself, so it calls the transport directly. Sessions that are
    // not authenticated receive nothing.
    if (fd != exclude_fd && s.is_authenticated) transport_.send(fd, bytes, kind);
  }
}

void Outbox::to_channel(std::string_view type, const Json& payload, int exclude_fd) {
  to_logged_in(envelope::encode(type, payload), SendKind::ordinary, exclude_fd);
}

}  // namespace vq
