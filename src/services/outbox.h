#pragma once
// The outbox: every message leaves the core here. A message is encoded once and the same bytes
// are queued for every receiver.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/interfaces.h"
#include "base/json_text.h"
#include "services/sessions.h"

namespace vq {

struct RoomInfo;

class Outbox {
 public:
  Outbox(Transport& transport, const Sessions& sessions) : transport_(transport), sessions_(sessions) {}

  // To one session (nothing when it is gone). `kind` marks whole snapshots (room list, online
  // list) that a newer one may replace while still unwritten.
  void send(int fd, std::string_view type, const Json& payload = Json::object(),
            const std::optional<std::string>& room_id = std::nullopt, SendKind kind = SendKind::ordinary);
  void send_encoded(int fd, const std::shared_ptr<const std::string>& bytes, SendKind kind = SendKind::ordinary);
  // To every member of a room (players, then spectators) but `exclude_fd`.
  void to_room(const RoomInfo& room, const std::shared_ptr<const std::string>& bytes, int exclude_fd = -1);
  // To every logged-in session, in registry order, but `exclude_fd`.
  void to_logged_in(const std::shared_ptr<const std::string>& bytes, SendKind kind = SendKind::ordinary,
                    int exclude_fd = -1);
  // A chat channel's message: the channel is carried in the payload, and every logged-in session
  // receives every channel.
  void to_channel(std::string_view type, const Json& payload, int exclude_fd);

 private:
  Transport& transport_;
  const Sessions& sessions_;
};

}  // namespace vq
